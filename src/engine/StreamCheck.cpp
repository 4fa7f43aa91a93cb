/*
 * Steps through Ogg pages or MPEG frames by their headers, decoding no audio, and returns an empty
 * string or the first reason to refuse the stream. Both walks read through FileWindow, which
 * serves a descriptor or bytes in memory alike and gives null past the end. The MPEG walk first
 * takes the tags off both ends, then finds a confirmed first frame and goes on from frame length
 * to frame length. A process-wide counter records walks over whole streams, and the stamps tell
 * whether a file is still the one a verdict was made for.
 */
#include "engine/StreamCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "format/Bytes.h"
#include "format/OggCrc.h"
#include "format/FdIo.h"
#include "format/Id3v2Size.h"
#include "format/MpegHeader.h"
#include "format/XingHeader.h"

namespace vac {
namespace {

// Reads a file through a window that moves forward, so a walk costs one
// read per window rather than one per frame.
class FileWindow {
public:
    explicit FileWindow(int fd) : fd_(fd) {
        struct stat st {};
        // A failed fstat leaves size 0, so the file reads as empty.
        size_ = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    }
    // Over bytes in memory: the whole file, nothing read.
    FileWindow(const std::uint8_t* data, std::size_t size)
        : fd_(-1), size_(static_cast<std::int64_t>(size)), bytes_(data) {}
    std::int64_t Size() const { return size_; }
    // `n` bytes at `pos`, or null when the file ends before them or cannot be read.
    const std::uint8_t* At(std::int64_t pos, std::size_t n) {
        // Negative positions are expected: the tag probes subtract from the end, and in a file
        // shorter than the tag they land before byte 0.
        if (pos < 0 || pos + static_cast<std::int64_t>(n) > size_) return nullptr;
        if (bytes_) return bytes_ + pos;
        if (pos < start_ || pos + static_cast<std::int64_t>(n) > start_ + static_cast<std::int64_t>(data_.size())) {
            // A window never reaches past the end, so the read must fill it.
            const auto left = static_cast<std::uint64_t>(size_ - pos);
            // The refill starts at `pos` and overwrites the buffer, so pointers handed out earlier
            // no longer hold. Callers take the fields they need from a header before asking for
            // more bytes.
            data_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kWindow), left)));
            start_ = pos;
            if (!format::ReadAllAt(fd_, data_.data(), data_.size(), static_cast<std::uint64_t>(pos))) {
                // An empty window makes the next request read again instead of taking a
                // half-filled buffer for file contents.
                data_.clear();
                return nullptr;
            }
        }
        return data_.data() + (pos - start_);
    }

private:
    static constexpr std::size_t kWindow = 1 << 16;
    int fd_;
    std::int64_t size_ = 0;
    std::int64_t start_ = 0;
    std::vector<std::uint8_t> data_;
    const std::uint8_t* bytes_ = nullptr;
};

std::string At(std::int64_t pos) { return " at byte " + std::to_string(pos); }

// ---------------------------------------------------------------- Ogg

std::atomic<std::uint64_t> g_walks{0};

TFileStamp StampOfStat(const struct stat& st) {
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

TFileStamp FileStampOf(const std::string& path) {
    struct stat st {};
    // On failure the default stamp comes back. Two of those compare equal, so only `there` tells a
    // missing file from an unchanged one.
    return ::stat(path.c_str(), &st) == 0 ? StampOfStat(st) : TFileStamp{};
}

TFileStamp FileStampOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? StampOfStat(st) : TFileStamp{};
}

std::uint64_t StreamWalks() { return g_walks.load(); }

std::string CheckOggStream(int fd, std::int64_t limit) {
    // A check with a limit covers just the start of the file and is not counted as a walk.
    if (limit < 0) ++g_walks;
    FileWindow file(fd);
    // Pages of several streams may be interleaved, so numbering and end are tracked per serial.
    std::map<std::uint32_t, std::uint32_t> lastPage;  // serial -> page number
    std::set<std::uint32_t> ended;
    const std::string cut = "the file is cut short: it ends inside an Ogg page";
    std::int64_t pos = 0;
    while (pos < file.Size()) {
        if (limit >= 0 && pos >= limit) return {};
        const std::uint8_t* h = file.At(pos, 27);
        if (!h) return cut + At(pos);
        if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) {
            // Bytes after the end of every stream are not part of it.
            if (!lastPage.empty() && ended.size() == lastPage.size()) break;
            return "the file is damaged: no Ogg page" + At(pos);
        }
        const std::uint8_t flags = h[5];
        const std::uint32_t serial = format::Le32(h + 14);
        const std::uint32_t number = format::Le32(h + 18);
        const std::uint32_t crc = format::Le32(h + 22);
        const std::size_t segments = h[26];
        const std::uint8_t* table = file.At(pos + 27, segments);
        if (!table) return cut + At(pos);
        std::size_t body = 0;
        // The segment table gives the body length as a sum: entries 255, 255 and 10 make 520
        // bytes, and the page is 27 + 3 + 520 = 550 long.
        for (std::size_t i = 0; i < segments; ++i) body += table[i];
        const std::size_t length = 27 + segments + body;
        const std::uint8_t* page = file.At(pos, length);
        if (!page) return cut + At(pos);
        if (format::OggPageCrc(page, length) != crc) return "the file is damaged: the Ogg page" + At(pos) + " fails its checksum";
        const auto seen = lastPage.find(serial);
        // A stream may begin at any page number, but each later page must be exactly one higher; a
        // repeated page fails too. The unsigned sum wraps to 0 after the largest number.
        if (seen != lastPage.end() && number != seen->second + 1)
            return "the file is damaged: an Ogg page is missing before byte " + std::to_string(pos);
        if (ended.count(serial)) return "the file is damaged: an Ogg page follows the end of its stream" + At(pos);
        lastPage[serial] = number;
        // Flag 0x04 marks the last page of a stream. It is noted after the checks above, so that
        // page passes and a later one with its serial does not.
        if (flags & 0x04) ended.insert(serial);
        pos += static_cast<std::int64_t>(length);
    }
    if (lastPage.empty()) return "the file holds no Ogg page";
    // A limited check gets here as well when the pages run out before the limit is reached.
    if (ended.size() != lastPage.size()) return "the file is cut short: its last Ogg page is missing";
    return {};
}

// ---------------------------------------------------------------- MPEG audio

namespace {

using MpegFrame = format::MpegHeader;

// Bit rate is left out of the comparison because it may change from frame to frame.
bool SameStream(const MpegFrame& a, const MpegFrame& b) {
    return a.version == b.version && a.layer == b.layer && a.rateIndex == b.rateIndex;
}

// A header with frameLength 0 can pass here; callers that step by the length must test for it.
bool DecodeFrame(const std::uint8_t* p, MpegFrame& f) {
    const std::uint32_t word = format::Be32(p);
    if (!format::HasMpegSync(word)) return false;
    f = format::DecodeMpegHeader(word);
    return f.Usable();
}

// A frame at `pos` that the next frame (or the end of the audio) confirms.
bool ConfirmedFrame(FileWindow& file, std::int64_t pos, std::int64_t end, MpegFrame& f) {
    const std::uint8_t* p = file.At(pos, 4);
    if (!p || !DecodeFrame(p, f) || f.frameLength == 0) return false;
    // Audio data can look like a header by chance, so one match is not enough. A frame at 1000 of
    // length 417 needs a matching header at 1417, or the audio must end exactly there.
    const std::int64_t next = pos + f.frameLength;
    if (next == end) return true;
    const std::uint8_t* q = next + 4 <= end ? file.At(next, 4) : nullptr;
    MpegFrame g;
    return q && DecodeFrame(q, g) && SameStream(g, f);
}

// The length the header frame of the stream gives, if it opens with one.
MpegHeaderLength ReadHeaderFrame(FileWindow& file, std::int64_t pos, const MpegFrame& f) {
    MpegHeaderLength length;
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(f.frameLength, file.Size() - pos));
    const std::uint8_t* frame = file.At(pos, size);
    format::XingHeader x;
    // Without a frame count `samples` stays -1, which callers must not take for a length.
    if (!frame || !format::ReadXingHeader(frame, size, x) || x.frames < 0) return length;
    const std::int64_t spf = f.samplesPerFrame;
    // With 1152 samples per frame, 1000 frames give 1152000 and a slack of 1152. A LAME tag with
    // delay 576 and padding 1000 brings that to 1150424 with no slack.
    length.samples = spf * x.frames;
    length.slack = spf;
    if (x.HasLameTag()) {
        length.samples = std::max<std::int64_t>(length.samples - x.delay - x.padding, 0);
        length.slack = 0;
    }
    return length;
}

std::int64_t FindFrame(FileWindow& file, std::int64_t from, std::int64_t end, MpegFrame& f) {
    for (std::int64_t pos = from; pos + 4 <= end; ++pos) {
        const std::uint8_t* p = file.At(pos, 1);
        // The first byte of the sync is tested alone, which spares most positions the header
        // decoding.
        if (p && *p == 0xFF && ConfirmedFrame(file, pos, end, f)) return pos;
    }
    return -1;
}

std::string WalkMpeg(FileWindow& file, MpegHeaderLength* length, MpegAudioSpan* span);

}  // namespace

std::string CheckMpegStream(int fd, MpegHeaderLength* length, MpegAudioSpan* span) {
    FileWindow file(fd);
    return WalkMpeg(file, length, span);
}

std::string CheckMpegStream(const std::uint8_t* data, std::size_t size, MpegHeaderLength* length, MpegAudioSpan* span) {
    FileWindow file(data, size);
    return WalkMpeg(file, length, span);
}

namespace {

// `length` is reset at once and may be filled even if the walk then fails; `span` is written only
// with an empty result.
std::string WalkMpeg(FileWindow& file, MpegHeaderLength* length, MpegAudioSpan* span) {
    if (length) *length = MpegHeaderLength{};
    ++g_walks;
    std::int64_t begin = 0;
    // ID3v2 tags in front.
    while (const std::uint8_t* h = file.At(begin, format::kId3v2HeaderSize)) {
        const std::uint64_t size = format::Id3v2TagSize(h);
        if (size == 0) break;
        begin += static_cast<std::int64_t>(size);
    }
    std::int64_t end = file.Size();
    // ID3v1 comes off first, since an APE tag stands in front of it and its footer is looked for
    // at the new end.
    if (const std::uint8_t* t = file.At(end - 128, 3); t && std::memcmp(t, "TAG", 3) == 0) end -= 128;
    if (const std::uint8_t* a = file.At(end - 32, 32); a && std::memcmp(a, "APETAGEX", 8) == 0) {
        // The size in the footer leaves out the 32-byte header, whose presence the top flag bit
        // tells: 200 with the bit set means 232 bytes to drop.
        const std::int64_t size = format::Le32(a + 12) + ((format::Le32(a + 20) & 0x80000000u) ? 32 : 0);
        // A size larger than what is left is ignored, so `end` cannot fall below `begin`.
        if (size <= end - begin) end -= size;
    }
    MpegFrame first;
    std::int64_t pos = FindFrame(file, begin, end, first);
    if (pos < 0) {
        // A free-format header gives no length, so no next frame can confirm it. It is accepted
        // only directly after the leading tags.
        const std::uint8_t* p = file.At(begin, 4);
        if (p && DecodeFrame(p, first) && first.frameLength == 0) {
            if (span) *span = {begin, end};
            return {};
        }
        return "the file holds no MPEG audio frames";
    }
    const std::int64_t firstFrame = pos;
    if (length) *length = ReadHeaderFrame(file, pos, first);
    while (pos + 4 <= end) {
        const std::uint8_t* p = file.At(pos, 4);
        MpegFrame f;
        if (p && DecodeFrame(p, f) && SameStream(f, first) && f.frameLength != 0) {
            // A frame at 5000 of length 417 with the audio ending at 5300 lacks 117 bytes.
            if (pos + f.frameLength > end)
                return "the file is cut short: its last MPEG frame" + At(pos) + " lacks " +
                       std::to_string(pos + f.frameLength - end) + " bytes";
            pos += f.frameLength;
            continue;
        }
        MpegFrame next;
        // What follows decides the meaning of the bad bytes: a confirmed frame further on makes
        // them a gap in the audio, none makes them a harmless tail.
        const std::int64_t resumed = FindFrame(file, pos + 1, end, next);
        if (resumed < 0) break;  // trailing bytes that are no audio
        return "the file is damaged: no MPEG frame" + At(pos) + " (the audio goes on at byte " +
               std::to_string(resumed) + ")";
    }
    if (span) *span = {firstFrame, std::min(pos, end)};
    return {};
}

}  // namespace

}  // namespace vac
