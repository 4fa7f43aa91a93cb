#pragma once
// Reading the ID3v2 tag at the start of an MP3 file (versions 2.2, 2.3 and
// 2.4): the text fields the program shows. Writing is in Id3v2Write.
#include <cstddef>
#include <optional>
#include <string>

namespace vac {

struct TId3v2Tag {
    int Version = 0;  // 2, 3 or 4
    // UTF-8; empty when the tag has no such frame.
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Year;     // as written: "2004" or a date such as "2004-05-01"
    std::string Genre;    // a name; a reference to the ID3v1 genre table is given as its name
    std::string Comment;  // the comment without a description, else the first one
    std::string Track;    // as written: "3" or "3/12"
};

// Bytes of the tag (header, body and footer) when `header` (at least 10
// bytes) is an ID3v2 header, else 0.
std::size_t Id3v2TagSize(const unsigned char* header);

// The tag at the start of `data`, or nothing when `data` does not start with
// an ID3v2 header. A tag cut short by the end of `data` is read as far as it
// goes; frames that are compressed, encrypted or malformed are passed over.
std::optional<TId3v2Tag> ParseId3v2(const unsigned char* data, std::size_t size);

}  // namespace vac
