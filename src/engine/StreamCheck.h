#pragma once
// Walks over the framing of an Ogg or MPEG audio file before it is decoded.
// The decoders behind the sound file component step over a damaged page or
// frame, and end quietly where a file is cut short; the walk finds both, so
// such a file is refused before anything is written.
#include <cstdint>
#include <string>

namespace vac {

// A file as it was when it was looked at. A verdict on its framing holds only
// while the stamp stays the same: a file cut, rewritten or replaced since
// differs in size, modification time or inode.
struct TFileStamp {
    bool there = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const TFileStamp&) const = default;
};
TFileStamp FileStampOf(const std::string& path);
TFileStamp FileStampOf(int fd);

// How many walks over a whole stream (Ogg or MPEG) this process has made; a
// test reads the difference to see that a source is framed once.
std::uint64_t StreamWalks();

// Empty when the Ogg pages of the file run back to back with good checksums,
// no page is missing and every stream has its last page; otherwise the reason.
// With a `limit` only the pages that start before it are walked, and the
// stream's end is not looked for.
std::string CheckOggStream(int fd, std::int64_t limit = -1);

// The length of MPEG audio that its header frame ("Xing" or "Info") gives, in
// sample frames as a gapless decoder gives them (less the encoder's delay and
// padding when the LAME extension names them); -1 without a frame count.
// `slack`: how many fewer still make the whole stream: without the LAME
// extension the decoder trims a delay of its own guess, and the header frame
// may have counted itself.
struct MpegHeaderLength {
    std::int64_t samples = -1;
    std::int64_t slack = 0;
};

// Empty when the MPEG audio frames of the file (after ID3v2 tags, before an
// APE or ID3v1 tag) follow each other and the last one is whole; otherwise
// the reason. Bytes after the last frame that start no frame are not audio
// and are let be; a free-format stream cannot be walked and passes. `length`
// receives what the stream's header frame says, if it has one: a cut at a
// frame boundary leaves whole frames behind, and only that length tells.
// `span`, when given, receives where the frames are: from the first frame's
// header to the end of the last frame (a free-format stream: all between the tags).
struct MpegAudioSpan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};
std::string CheckMpegStream(int fd, MpegHeaderLength* length = nullptr, MpegAudioSpan* span = nullptr);
// The same over the whole file's bytes, read already.
std::string CheckMpegStream(const std::uint8_t* data, std::size_t size, MpegHeaderLength* length = nullptr,
                            MpegAudioSpan* span = nullptr);

}  // namespace vac
