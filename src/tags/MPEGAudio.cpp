#include "tags/MPEGAudio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "format/Bytes.h"
#include "format/FdIo.h"
#include "format/MpegHeader.h"
#include "format/XingHeader.h"
#include "platform/FileSystem.h"
#include "support/StringFunc.h"
#include "tags/TagText.h"

namespace vac {
namespace {

constexpr std::uint16_t faReadOnly = 0x01;
constexpr std::uint16_t faHidden = 0x02;

constexpr int TagSize = 128;
constexpr std::size_t kMaxId3v2Read = 16u << 20;  // text frames come first; a huge picture need not be read

const char* const kVersionNames[] = {"Unknown", "1.0", "2.0", "2.5"};
const char* const kLayerNames[] = {"Unknown", "I", "II", "III"};
const char* const kModeNames[] = {"Stereo", "Joint-Stereo", "Dual-Channel", "Single-Channel"};

// Cuts `s` to at most `n` bytes without leaving a partial UTF-8 sequence at
// the end. Bytes that are not UTF-8 are cut as plain bytes.
std::string CutText(const std::string& s, std::size_t n) {
    if (s.size() <= n) return s;
    auto continuation = [&s](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    std::size_t start = n;
    while (start > 0 && n - start < 3 && continuation(start)) --start;
    // s[n] continues a character that began at `start`: drop that character whole.
    if (start < n && static_cast<unsigned char>(s[start]) >= 0xC0) return s.substr(0, start);
    return s.substr(0, n);
}

std::uint32_t ClampU32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// A tag text field: cut at its first zero byte, trailing blanks dropped.
std::string TagText(const unsigned char* p, std::size_t size, bool stripBlanks = true) {
    std::size_t len = 0;
    while (len < size && p[len] != 0) ++len;
    if (stripBlanks)
        while (len > 0 && p[len - 1] == ' ') --len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// 0 on success, else the errno of the failure.
int WriteExactAt(int fd, std::int64_t offset, const void* src, std::size_t n) {
    return format::WriteAllAt(fd, src, n, offset) ? 0 : errno;
}

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return fd_; }
    // Closes now; the errno of a failed close, else 0.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// Runs `change(fd, size)` on the regular file `name` opened for writing; the
// errno of the first failure (the open, the change, the close), else 0.
template <typename Change>
int ChangeFile(const std::string& name, Change change) {
    FileHandle file(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) return errno;
    int result = 0;
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        result = errno;
    else if (!S_ISREG(st.st_mode))
        result = EINVAL;
    else
        result = change(file.Get(), static_cast<std::int64_t>(st.st_size));
    if (const int closeError = file.Close(); result == 0) result = closeError;
    return result;
}

}  // namespace

// Sequential reads through a buffer, so the byte-by-byte frame search costs no
// system call per byte.
class TMPEGFileReader {
public:
    TMPEGFileReader(int fd, std::int64_t size) : fd_(fd), size_(size), buffer_(64 * 1024) {}

    std::int64_t Position() const { return pos_; }
    bool AtEnd() const { return pos_ >= size_; }
    void Seek(std::int64_t pos) { pos_ = pos; }

    bool ReadByte(unsigned char& b) {
        if (pos_ < bufStart_ || pos_ >= bufStart_ + static_cast<std::int64_t>(bufLen_)) {
            if (!Fill()) return false;
        }
        b = buffer_[static_cast<std::size_t>(pos_ - bufStart_)];
        ++pos_;
        return true;
    }

    bool Read32(std::uint32_t& value) {
        unsigned char b[4];
        for (unsigned char& c : b)
            if (!ReadByte(c)) return false;
        value = format::Be32(b);
        return true;
    }

    // Reads at `offset` without moving the position; served from the buffer
    // when it holds the bytes.
    std::size_t ReadAt(std::int64_t offset, void* dst, std::size_t n) {
        if (offset < 0 || offset >= size_) return 0;
        n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - offset));
        if (offset >= bufStart_ && offset + static_cast<std::int64_t>(n) <= bufStart_ + static_cast<std::int64_t>(bufLen_)) {
            std::memcpy(dst, buffer_.data() + (offset - bufStart_), n);
            return n;
        }
        return format::ReadAllAt(fd_, dst, n, offset) ? n : 0;
    }

private:
    bool Fill() {
        if (pos_ >= size_) return false;
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t r = ::pread(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(pos_ + done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw std::system_error(errno, std::generic_category());
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        bufStart_ = pos_;
        bufLen_ = done;
        return done > 0;
    }

    int fd_;
    std::int64_t size_;
    std::vector<unsigned char> buffer_;
    std::int64_t bufStart_ = 0;
    std::size_t bufLen_ = 0;
    std::int64_t pos_ = 0;
};

namespace {

// A header word a player would take: every field usable (random bytes that
// carry the reserved emphasis are no header), free format left out.
bool IsFrameHeader(std::uint32_t h) {
    if (!format::HasMpegSync(h)) return false;
    const format::MpegHeader m = format::DecodeMpegHeader(h);
    return m.Usable() && m.frameLength > 0;
}

// The frame at `first` counts only when the stream goes on as its length
// says, as players check: the next two headers sit where the lengths put
// them and agree with it in version, layer and sample rate, or the frames end
// exactly where the audio does (at the end of the file or at an ID3v1 tag).
// `second` is the header of the next frame, 0 when there is none.
bool FramesLineUp(TMPEGFileReader& in, std::int64_t first, std::uint32_t header, std::int64_t audioEnd,
                  std::uint32_t& second) {
    constexpr std::uint32_t kStreamBits = 0xFFFE0C00u;  // sync, version, layer, sample rate
    second = 0;
    std::int64_t pos = first;
    std::uint32_t current = header;
    for (int confirmed = 0; confirmed < 2; ++confirmed) {
        TMPEGHeader hd;
        DecodeMPEGHeader(current, hd);
        const std::int64_t next = pos + hd.FrameLength;
        if (next == audioEnd) return true;
        unsigned char b[4];
        if (next + 4 > audioEnd || in.ReadAt(next, b, 4) != 4) return false;
        const std::uint32_t h = format::Be32(b);
        if (!IsFrameHeader(h) || (h & kStreamBits) != (header & kStreamBits)) return false;
        if (confirmed == 0) second = h;
        pos = next;
        current = h;
    }
    return true;
}

// What the "Xing" (VBR) or "Info" (CBR) frame at the start of the audio
// says: frame count, and with a LAME extension the encoder's delay and padding.
struct HeaderFrameInfo {
    std::string id;  // empty: none
    std::uint32_t frames = 0;  // 0: not given
    std::string encoder;
    int delay = -1, padding = -1;
};

HeaderFrameInfo ReadHeaderFrame(TMPEGFileReader& in, std::int64_t first, const TMPEGHeader& hd) {
    HeaderFrameInfo info;
    // Room for any layer III frame.
    std::uint8_t frame[2881];
    const auto size = in.ReadAt(first, frame, std::min<std::size_t>(sizeof frame, hd.FrameLength));
    format::XingHeader x;
    if (!format::ReadXingHeader(frame, size, x)) return info;
    info.id = x.vbr ? "Xing" : "Info";
    info.frames = x.frames > 0 ? static_cast<std::uint32_t>(x.frames) : 0;
    info.encoder = x.encoder;
    info.delay = x.delay;
    info.padding = x.padding;
    return info;
}

}  // namespace

bool DecodeMPEGHeader(std::uint32_t h, TMPEGHeader& out) {
    out = TMPEGHeader{};
    if (!format::HasMpegSync(h)) return false;
    const format::MpegHeader m = format::DecodeMpegHeader(h);
    if (m.version == 0) return true;
    out.Version = static_cast<std::uint8_t>(m.version);
    out.Layer = static_cast<std::uint8_t>(m.layer);
    out.SampleRate = m.sampleRate;
    out.BitRate = m.bitRate;
    out.ErrorProtection = m.protection;
    out.Copyright = m.copyright;
    out.Original = m.original;
    out.Mode = static_cast<std::uint8_t>(m.mode);
    out.Padding = m.padding;
    out.FrameLength = m.frameLength;
    return true;
}

int SamplesPerFrame(int version, int layer) { return format::MpegSamplesPerFrame(version, layer); }

std::string TDurationTime::Text() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", Hours, Minutes, Seconds);
    return buf;
}

TMPEGAudio::TMPEGAudio() = default;

void TMPEGAudio::SetFileName(const std::string& fileName) {
    fileName_ = fileName;
    ReadData();
}

void TMPEGAudio::ClearHeaderFields() {
    version_ = 0;
    layer_ = 0;
    sampleRate_ = 0;
    bitRate_ = 0;
    averageBitRate_ = 0;
    mode_ = 0;
    copyright_ = false;
    original_ = false;
    errorProtection_ = false;
    padding_ = false;
    frameLength_ = 0;
}

void TMPEGAudio::ResetData() {
    header_ = "BAD";
    title_ = artist_ = album_ = comment_ = "[notag]";
    year_ = "    ";
    genre_ = 255;
    track_ = 0;
    duration_ = 0;
    fileLength_ = 0;
    ClearHeaderFields();
    fileName_.clear();
    fileDateTime_ = 0;
    fileAttr_ = 0;
    volumeLabel_.clear();
    selected_ = 0;
    firstValidHeader_ = 0;
    audioFound_ = false;
    headerFrame_.clear();
    encoderName_.clear();
    encoderDelay_ = encoderPadding_ = -1;
    samples_ = -1;
    id3v2_.reset();
}

void TMPEGAudio::ResetKeepingFile() {
    const std::string name = fileName_;
    const std::int32_t date = fileDateTime_;
    const std::uint16_t attr = fileAttr_;
    const std::int64_t length = fileLength_;
    std::optional<TId3v2Tag> id3v2 = std::move(id3v2_);
    ResetData();
    id3v2_ = std::move(id3v2);
    fileName_ = name;
    fileDateTime_ = date;
    fileAttr_ = attr;
    fileLength_ = length;
    firstValidHeader_ = length + 1;
}

bool TMPEGAudio::IsValid() const {
    return fileLength_ > 5 && version_ != 0 && layer_ != 0 && sampleRate_ > 0 && bitRate_ != 0 && bitRate_ >= -1 &&
           fileDateTime_ != 0;
}

bool TMPEGAudio::DecodeHeader(std::uint32_t h) {
    TMPEGHeader hd;
    DecodeMPEGHeader(h, hd);
    version_ = hd.Version;
    layer_ = hd.Layer;
    sampleRate_ = hd.SampleRate;
    bitRate_ = hd.BitRate;
    mode_ = hd.Mode;
    copyright_ = hd.Copyright;
    original_ = hd.Original;
    errorProtection_ = hd.ErrorProtection;
    padding_ = hd.Padding;
    frameLength_ = hd.FrameLength;
    duration_ = bitRate_ > 0 ? ClampU32(fileLength_ * 8 / (std::int64_t{bitRate_} * 1000)) : 0;
    return IsValid();
}

int TMPEGAudio::ReadData() {
    const std::string name = fileName_.empty() ? fileName_ : AbsolutePath(fileName_);
    ResetData();
    fileName_ = name;
    if (!FileExists(name)) {
        title_ = CutText("[not found: " + TFileInfo::FileNameOf(name) + "]", TextLength);
        return -1;
    }
    // Non-blocking, so a FIFO cannot stall the open; only regular files are examined.
    FileHandle file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) return errno;
    try {
        struct stat st {};
        if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        const std::int64_t size = st.st_size;
        if (size <= 5) return -1;
        TakeFileFacts(name, size, (st.st_mode & S_IWUSR) != 0);

        // The search stays out of an ID3v1 tag: its bytes are no audio.
        unsigned char tag[TagSize];
        const bool hasTag = size >= TagSize && format::ReadAllAt(file.Get(), tag, TagSize, size - TagSize) &&
                            std::memcmp(tag, "TAG", 3) == 0;
        const std::int64_t audioEnd = hasTag ? size - TagSize : size;

        TMPEGFileReader in(file.Get(), audioEnd);
        in.Seek(ReadId3v2Tags(in, audioEnd));
        const int result = FindAudio(in, audioEnd);
        if (result != 0) ResetKeepingFile();
        // A file without MPEG audio still shows its tag.
        if (hasTag)
            TakeId3v1Tag(tag);
        else if (result == 0)
            title_ = CutText(TFileInfo::FileNameOf(name), TextLength);
        return result;
    } catch (const std::exception&) {
        return -1;
    }
}

void TMPEGAudio::TakeFileFacts(const std::string& name, std::int64_t size, bool writable) {
    fileDateTime_ = FileAge(name);
    fileAttr_ = 0;
    if (!writable) fileAttr_ |= faReadOnly;
    if (TFileInfo::FileNameOf(name).starts_with('.')) fileAttr_ |= faHidden;
    volumeLabel_ = CutText(vac::VolumeLabel(name), 20);
    fileLength_ = size;
}

std::int64_t TMPEGAudio::ReadId3v2Tags(TMPEGFileReader& in, std::int64_t audioEnd) {
    // An ID3v2 tag opens the file; the audio starts behind it (and behind any
    // more that follow it).
    std::int64_t audioStart = 0;
    for (;;) {
        unsigned char head[10];
        if (in.ReadAt(audioStart, head, sizeof head) != sizeof head) break;
        const std::size_t tagSize = Id3v2TagSize(head);
        if (tagSize == 0) break;
        if (!id3v2_) {  // a tag cut short by the end of the file is read as far as it goes
            std::vector<unsigned char> tagBytes(std::min<std::size_t>(tagSize, kMaxId3v2Read));
            tagBytes.resize(in.ReadAt(audioStart, tagBytes.data(), tagBytes.size()));
            id3v2_ = ParseId3v2(tagBytes.data(), tagBytes.size());
        }
        audioStart = std::min(audioStart + static_cast<std::int64_t>(tagSize), audioEnd);
    }
    return audioStart;
}

bool TMPEGAudio::NextFrameHeader(TMPEGFileReader& in, std::uint32_t& h) {
    if (!in.Read32(h)) return false;
    bool valid = IsFrameHeader(h) && DecodeHeader(h);
    while (!valid && !in.AtEnd()) {
        unsigned char b = 0;
        if (!in.ReadByte(b)) break;
        h = (h << 8) | b;
        // Most words lack the sync bits; a failed search resets the fields anyway.
        valid = format::HasMpegSync(h) && IsFrameHeader(h) && DecodeHeader(h);
    }
    return valid;
}

int TMPEGAudio::FindAudio(TMPEGFileReader& in, std::int64_t audioEnd) {
    while (!in.AtEnd()) {
        std::uint32_t h = 0;
        if (!NextFrameHeader(in, h)) break;
        const std::int64_t first = in.Position() - 4;
        std::uint32_t second = 0;
        if (!FramesLineUp(in, first, h, audioEnd, second)) {
            ResetKeepingFile();
            in.Seek(first + 1);
            continue;
        }
        audioFound_ = true;
        firstValidHeader_ = first;
        if (second != 0) DecodeHeader(second);  // the fields describe the second frame
        TakeHeaderFrame(in, first, h, audioEnd);
        return 0;
    }
    return -1;
}

void TMPEGAudio::TakeHeaderFrame(TMPEGFileReader& in, std::int64_t first, std::uint32_t h, std::int64_t audioEnd) {
    TMPEGHeader firstHeader;
    DecodeMPEGHeader(h, firstHeader);
    const HeaderFrameInfo info = ReadHeaderFrame(in, first, firstHeader);
    if (info.id.empty()) return;
    headerFrame_ = info.id;
    encoderName_ = info.encoder;
    encoderDelay_ = info.delay;
    encoderPadding_ = info.padding;
    if (info.id == "Xing") bitRate_ = -1;
    // Without a frame count the header's own estimates stay.
    if (info.frames > 0) {
        const std::int64_t spf = SamplesPerFrame(version_, layer_);
        const std::int64_t trimmed = info.delay >= 0 ? info.delay + info.padding : 0;
        samples_ = std::max<std::int64_t>(0, spf * info.frames - trimmed);
        const double seconds = static_cast<double>(samples_) / sampleRate_;
        duration_ = ClampU32(static_cast<std::int64_t>(std::nearbyint(seconds)));
        if (info.id == "Xing") frameLength_ = ClampU32(fileLength_ / info.frames);
        // The frames' own time, not the trimmed length: the delay and padding
        // are coded too.
        const std::int64_t audioBytes = audioEnd - first - firstHeader.FrameLength;
        const double frameSeconds = static_cast<double>(spf * info.frames) / sampleRate_;
        if (audioBytes > 0 && frameSeconds > 0)
            averageBitRate_ = static_cast<std::int32_t>(std::min(std::round(audioBytes * 8 / frameSeconds / 1000), 1e6));
    }
}

void TMPEGAudio::TakeId3v1Tag(const unsigned char* tag) {
    header_ = "TAG";
    title_ = Id3v1TextToUtf8(TagText(tag + 3, 30));
    artist_ = Id3v1TextToUtf8(TagText(tag + 33, 30));
    album_ = Id3v1TextToUtf8(TagText(tag + 63, 30));
    year_ = Id3v1TextToUtf8(TagText(tag + 93, 4, false));
    // ID3v1.1 keeps a track number in byte 126 behind a zero byte 125;
    // otherwise the comment has all 30 bytes.
    if (tag[125] == 0 && tag[126] != 0) {
        comment_ = Id3v1TextToUtf8(TagText(tag + 97, 28));
        track_ = tag[126];
    } else {
        comment_ = Id3v1TextToUtf8(TagText(tag + 97, 30));
        track_ = 0;
    }
    genre_ = tag[127];
}

void TMPEGAudio::SetTitle(const std::string& value) { title_ = FitLatin1(value, TextLength); }
void TMPEGAudio::SetArtist(const std::string& value) { artist_ = FitLatin1(value, TextLength); }
void TMPEGAudio::SetAlbum(const std::string& value) { album_ = FitLatin1(value, TextLength); }
void TMPEGAudio::SetComment(const std::string& value) { comment_ = FitLatin1(value, TextLength); }
void TMPEGAudio::SetYear(const std::string& value) { year_ = FitLatin1(value, YearLength); }
void TMPEGAudio::SetDefaultArtist(const std::string& value) { defaultArtist_ = CutText(value, TextLength); }
void TMPEGAudio::SetDefaultTitle(const std::string& value) { defaultTitle_ = CutText(value, TextLength); }

std::string TMPEGAudio::GetArtist() const {
    return !HasTag() && !defaultArtist_.empty() ? defaultArtist_ : artist_;
}

std::string TMPEGAudio::GetTitle() const {
    return !HasTag() && !defaultTitle_.empty() ? defaultTitle_ : title_;
}

std::array<unsigned char, 128> TMPEGAudio::TagBytes() const {
    std::array<unsigned char, TagSize> block{};
    std::memcpy(block.data(), "TAG", 3);
    // ID3v1 readers take the bytes as Latin-1.
    auto put = [&block](int offset, const std::string& text, std::size_t width) {
        const std::string latin1 = ToLatin1(text, width);
        std::memcpy(block.data() + offset, latin1.data(), latin1.size());
    };
    put(3, title_, 30);
    put(33, artist_, 30);
    put(63, album_, 30);
    put(93, year_, 4);
    // ID3v1.1 when there is a track number (the comment gives up its last two
    // bytes), else ID3v1.0 with the whole comment.
    if (track_ != 0) {
        put(97, comment_, 28);
        block[126] = track_;
    } else {
        put(97, comment_, 30);
    }
    block[127] = genre_;
    return block;
}

int TMPEGAudio::WriteTag() {
    if (!FileExists(fileName_)) return -1;

    const std::array<unsigned char, TagSize> block = TagBytes();
    const int result = ChangeFile(fileName_, [&block](int fd, std::int64_t size) {
        unsigned char old[TagSize];
        const bool hasTag =
            size > TagSize && format::ReadAllAt(fd, old, TagSize, size - TagSize) && std::memcmp(old, "TAG", 3) == 0;
        if (hasTag) {
            // Replaced in place: the file never loses its audio or its old tag halfway.
            const int error = WriteExactAt(fd, size - TagSize, block.data(), TagSize);
            if (error != 0) WriteExactAt(fd, size - TagSize, old, TagSize);
            return error;
        }
        const int error = WriteExactAt(fd, size, block.data(), TagSize);
        if (error != 0)  // no half-written tag stays behind
            while (::ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
            }
        return error;
    });
    ReadData();
    return result;
}

int TMPEGAudio::RemoveTag() {
    if (!FileExists(fileName_)) return -1;
    const int result = ChangeFile(fileName_, [](int fd, std::int64_t size) {
        unsigned char head[3];
        if (size > TagSize && format::ReadAllAt(fd, head, 3, size - TagSize) && std::memcmp(head, "TAG", 3) == 0 &&
            ::ftruncate(fd, static_cast<off_t>(size - TagSize)) != 0)
            return errno;
        return 0;
    });
    ReadData();
    return result;
}

std::string TMPEGAudio::GenreText() const { return genre_ < GenreCount ? GenreNames[genre_] : "Unknown"; }
std::string TMPEGAudio::VersionText() const { return version_ <= 3 ? kVersionNames[version_] : "Unknown"; }
std::string TMPEGAudio::LayerText() const { return layer_ <= 3 ? kLayerNames[layer_] : "Unknown"; }
std::string TMPEGAudio::ModeText() const { return kModeNames[mode_ & 3]; }

TDurationTime TMPEGAudio::DurationTime() const {
    return TDurationTime{duration_ / 3600, duration_ % 3600 / 60, duration_ % 60};
}

double TMPEGAudio::FileDateTime() const {
    if (fileDateTime_ == 0) return 0.0;
    const auto packed = static_cast<std::uint32_t>(fileDateTime_);
    const unsigned date = packed >> 16, time = packed & 0xFFFF;
    using namespace std::chrono;
    const year_month_day ymd{year{1980 + static_cast<int>(date >> 9)}, month{(date >> 5) & 15}, day{date & 31}};
    const unsigned h = time >> 11, m = (time >> 5) & 63, s = (time & 31) * 2;
    if (!ymd.ok() || h > 23 || m > 59 || s > 59) return 0.0;
    const auto days = (sys_days{ymd} - sys_days{year{1899} / December / 30}).count();
    return static_cast<double>(days) + (h * 3600.0 + m * 60.0 + s) / 86400.0;
}

}  // namespace vac
