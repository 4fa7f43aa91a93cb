#pragma once
// Text values (ReplayGain's) put into a finished file without moving a byte
// of anything else: the room a writer left for them (a FLAC PADDING block,
// padding after an Ogg comment list, ID3v2 padding) takes them. What changes
// is one range of the file, planned here from the file as it is and written
// by the caller, so a file that has the room is never copied.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tags/UserTexts.h"

namespace vac {

// One range of the file: the bytes at `offset` become `bytes`; the file keeps its size.
struct TInPlaceEdit {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// The edits that set each of `values` in the file open at `fd` (replacing one
// of the same name, as SetUserTexts does), in the order they are to be written:
// each one leaves a file every reader reads, the last one the file with all
// the values. None, with `why`, when the file has no room for them or is not
// laid out as this program writes it: then a copy takes them.
std::optional<std::vector<TInPlaceEdit>> PlanInPlaceTexts(int fd, TTaggedFormat format, const TUserTexts& values,
                                                          std::string& why);

// By format; PlanInPlaceTexts picks one.
std::optional<std::vector<TInPlaceEdit>> PlanFlacTexts(int fd, const TUserTexts& values, std::string& why);
std::optional<std::vector<TInPlaceEdit>> PlanId3v2Texts(int fd, const TUserTexts& values, std::string& why);
std::optional<std::vector<TInPlaceEdit>> PlanOggTexts(int fd, bool opus, const TUserTexts& values, std::string& why);
// Freeform atoms of an M4A file's tag list, taken from the free atom after it.
std::optional<std::vector<TInPlaceEdit>> PlanMp4Texts(int fd, const TUserTexts& values, std::string& why);

// The size of the file open at `fd`; none, with `why`, when it is not a regular file.
std::optional<std::uint64_t> RegularFileSize(int fd, std::string& why);

// True when the edit lies within one aligned block of `block` bytes: a single
// write of it is whole or not at all, even when the program is killed in it.
inline bool WithinOneBlock(const TInPlaceEdit& edit, std::uint64_t block = 4096) {
    return !edit.bytes.empty() && edit.offset / block == (edit.offset + edit.bytes.size() - 1) / block;
}

}  // namespace vac
