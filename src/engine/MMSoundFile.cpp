#include "engine/MMSoundFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#define MPG123_NO_LARGENAME  // the names libsndfile calls, whatever this build's file offsets
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/AudioFiles.h"
#include "engine/StreamCheck.h"
#include "format/FdIo.h"
#include "platform/FileSystem.h"
#include "platform/StringTable.h"

namespace vac {

namespace {

// Samples travel as a WAV file of the same samples would hand them on, so
// the chain (and the one rule that narrows them to 16 bits) treats the audio
// alike whatever its container: integers of more than 16 bits as 24 or 32-bit
// PCM, float and double as they are, what a decoder makes as float.
TSampleLayout LayoutOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_DWVW_24:
            return TSampleLayout::Int24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_ALAC_32:
            return TSampleLayout::Int32;
        case SF_FORMAT_DOUBLE:
            return TSampleLayout::Double;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
        case SF_FORMAT_DWVW_N:
            return TSampleLayout::Float;
        default:
            return TSampleLayout::Short;
    }
}

WAVEFORMATEX StreamFormatOf(TSampleLayout layout, unsigned channels, std::uint32_t rate) {
    switch (layout) {
        case TSampleLayout::Short: return PcmFormat(16, channels, rate);
        case TSampleLayout::Int24: return PcmFormat(24, channels, rate);
        case TSampleLayout::Int32: return PcmFormat(32, channels, rate);
        case TSampleLayout::Float:
        case TSampleLayout::Double: break;
    }
    WAVEFORMATEX f = PcmFormat(layout == TSampleLayout::Double ? 64 : 32, channels, rate);
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    return f;
}

}  // namespace

// libsndfile's MPEG decoder, libmpg123, writes its notes on damaged or cut
// streams ("Note: Trying to resync...") to standard error unless its handle is
// made quiet, and libsndfile has no switch for that. The program defines the
// call that opens the handle, so the dynamic linker binds libsndfile to this
// one (the executable's symbol comes first), which makes the handle quiet
// and goes on to libmpg123's own.
extern "C" int mpg123_open_handle(mpg123_handle* mh, void* iohandle) {
    using Open = int (*)(mpg123_handle*, void*);
    using Param = int (*)(mpg123_handle*, enum mpg123_parms, long, double);
    static const auto libraryOpen = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "mpg123_open_handle"));
    static const auto libraryParam = reinterpret_cast<Param>(::dlsym(RTLD_NEXT, "mpg123_param"));
    if (!libraryOpen) return MPG123_ERR;
    if (libraryParam) libraryParam(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    return libraryOpen(mh, iohandle);
}

std::string SoundFileKindName(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_OGG:
            switch (format & SF_FORMAT_SUBMASK) {
                case SF_FORMAT_VORBIS: return "Ogg Vorbis";
                case SF_FORMAT_OPUS: return "Opus";
                case SF_FORMAT_FLAC: return "FLAC";
                default: return {};
            }
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_MPEG: return "MP3";
        case SF_FORMAT_W64: return "W64";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_AU: return "AU";
        default: return {};
    }
}

TLossyKind LossyKindOfFormat(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_MPEG: return sub == SF_FORMAT_MPEG_LAYER_III ? TLossyKind::Mp3 : TLossyKind::None;
        case SF_FORMAT_OGG:
            return sub == SF_FORMAT_OPUS ? TLossyKind::Opus : sub == SF_FORMAT_VORBIS ? TLossyKind::Vorbis : TLossyKind::None;
        default: return TLossyKind::None;
    }
}

// An MP3 up to this size is held whole while its track is open; a larger one
// is read by each (the walk, the decoder, a copy) rather than held.
constexpr sf_count_t kWholeMpeg = sf_count_t{32} << 20;

constexpr sf_count_t kHeaderStep = 4096;

// libsndfile reads through this: the bytes from the start are kept while the
// header is read, so the tags' look that follows, and libsndfile's own going
// back, cost no second read.
struct TSoundFileIo {
    int fd = -1;
    sf_count_t pos = 0, size = 0;
    std::shared_ptr<std::vector<std::uint8_t>> head = std::make_shared<std::vector<std::uint8_t>>();
    bool capturing = true;

    explicit TSoundFileIo(int f) : fd(f) {
        struct stat st {};
        size = ::fstat(f, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : 0;
    }
    sf_count_t Read(void* out, sf_count_t count) {
        if (count <= 0) return 0;  // an empty block's read may come with no buffer at all
        auto* to = static_cast<std::uint8_t*>(out);
        sf_count_t done = 0;
        const auto held = static_cast<sf_count_t>(head->size());
        if (pos < held) {
            done = std::min(count, held - pos);
            std::memcpy(to, head->data() + pos, static_cast<std::size_t>(done));
        }
        while (done < count) {
            const ssize_t n = ::pread(fd, to + done, static_cast<std::size_t>(count - done), pos + done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (capturing && pos + done == static_cast<sf_count_t>(head->size()))
                head->insert(head->end(), to + done, to + done + n);
            done += n;
        }
        pos += done;
        return done;
    }
    // The head made to hold the first `upTo` bytes; false when the file gives fewer.
    bool Capture(sf_count_t upTo) {
        const sf_count_t keep = pos;
        std::vector<std::uint8_t> rest;
        pos = static_cast<sf_count_t>(head->size());
        rest.resize(static_cast<std::size_t>(std::max<sf_count_t>(upTo - pos, 0)));
        const bool whole = Read(rest.data(), static_cast<sf_count_t>(rest.size())) == static_cast<sf_count_t>(rest.size());
        pos = keep;
        return whole && static_cast<sf_count_t>(head->size()) >= upTo;
    }
    bool IsFlac() const { return head->size() >= 4 && std::memcmp(head->data(), "fLaC", 4) == 0; }
    static SF_VIRTUAL_IO Calls() {
        SF_VIRTUAL_IO v{};
        v.get_filelen = [](void* u) { return static_cast<TSoundFileIo*>(u)->size; };
        v.seek = [](sf_count_t offset, int whence, void* u) {
            auto* io = static_cast<TSoundFileIo*>(u);
            const sf_count_t base = whence == SEEK_CUR ? io->pos : whence == SEEK_END ? io->size : 0;
            if (base + offset < 0) return static_cast<sf_count_t>(-1);
            io->pos = base + offset;
            return io->pos;
        };
        v.read = [](void* out, sf_count_t count, void* u) {
            auto* io = static_cast<TSoundFileIo*>(u);
            // While FLAC's metadata is read, new bytes come a page at a time:
            // libFLAC asks for a whole buffer, most of it audio a look does not
            // need, and takes a short read as it comes.
            if (io->capturing && io->IsFlac() && io->pos >= static_cast<sf_count_t>(io->head->size()))
                count = std::min<sf_count_t>(count, kHeaderStep);
            return io->Read(out, count);
        };
        v.write = [](const void*, sf_count_t, void*) { return static_cast<sf_count_t>(0); };
        v.tell = [](void* u) { return static_cast<TSoundFileIo*>(u)->pos; };
        return v;
    }
};

namespace {

// The bytes of an Ogg file's pages that hold its stream headers, and more.
constexpr std::int64_t kOggHead = 1 << 16;

// Opens `name` read-only for libsndfile. Without blocking, so a FIFO or a
// device cannot stall the open; only regular files are taken. -1 with the reason.
int OpenSoundFd(const std::string& name, std::string& reason) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = errno == EISDIR ? "is a folder" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file (a FIFO, socket or device)";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// libsndfile's handle on `fd` with the header read into `h`, and with `frame`
// the framing walked; null with the reason. `atStart` false: the handle was
// read and could not go back (a run must open the file again).
// The file's speaker map (CAF, W64, ...) as a WAV channel mask, and the order
// that puts its channels in the mask's (`order` empty when they are); 0 when
// it has none or names a speaker twice or one the mask lacks.
std::uint32_t SpeakerMask(SNDFILE* sf, unsigned channels, std::vector<unsigned>& order) {
    order.clear();
    if (channels < 1 || channels > 18) return 0;
    std::vector<int> map(channels);
    if (sf_command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(sizeof(int) * channels)) != SF_TRUE)
        return 0;
    std::uint32_t mask = 0;
    std::vector<std::uint32_t> bits;
    for (const int speaker : map) {
        std::uint32_t bit = 0;
        switch (speaker) {
            case SF_CHANNEL_MAP_MONO: case SF_CHANNEL_MAP_CENTER: case SF_CHANNEL_MAP_FRONT_CENTER: bit = 0x4; break;
            case SF_CHANNEL_MAP_LEFT: case SF_CHANNEL_MAP_FRONT_LEFT: bit = 0x1; break;
            case SF_CHANNEL_MAP_RIGHT: case SF_CHANNEL_MAP_FRONT_RIGHT: bit = 0x2; break;
            case SF_CHANNEL_MAP_LFE: bit = 0x8; break;
            case SF_CHANNEL_MAP_REAR_LEFT: bit = 0x10; break;
            case SF_CHANNEL_MAP_REAR_RIGHT: bit = 0x20; break;
            case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: bit = 0x40; break;
            case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: bit = 0x80; break;
            case SF_CHANNEL_MAP_REAR_CENTER: bit = 0x100; break;
            case SF_CHANNEL_MAP_SIDE_LEFT: bit = 0x200; break;
            case SF_CHANNEL_MAP_SIDE_RIGHT: bit = 0x400; break;
            case SF_CHANNEL_MAP_TOP_CENTER: bit = 0x800; break;
            case SF_CHANNEL_MAP_TOP_FRONT_LEFT: bit = 0x1000; break;
            case SF_CHANNEL_MAP_TOP_FRONT_CENTER: bit = 0x2000; break;
            case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: bit = 0x4000; break;
            case SF_CHANNEL_MAP_TOP_REAR_LEFT: bit = 0x8000; break;
            case SF_CHANNEL_MAP_TOP_REAR_CENTER: bit = 0x10000; break;
            case SF_CHANNEL_MAP_TOP_REAR_RIGHT: bit = 0x20000; break;
            default: return 0;
        }
        if (mask & bit) return 0;
        mask |= bit;
        bits.push_back(bit);
    }
    if (!std::is_sorted(bits.begin(), bits.end())) {
        order.resize(channels);
        for (unsigned i = 0; i < channels; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&bits](unsigned a, unsigned b) { return bits[a] < bits[b]; });
    }
    return mask;
}

// A FLAC file's WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment, as the flac tools
// write it for a layout other than FLAC's own (libsndfile does not read it);
// 0 when there is none. Only the metadata blocks are read, at most 1 MiB of comments.
std::uint32_t FlacCommentMask(TSoundFileIo& io, unsigned channels) {
    // libsndfile's place in the file stays where it was.
    const struct Keep {
        TSoundFileIo& io;
        sf_count_t pos;
        ~Keep() { io.pos = pos; }
    } keep{io, io.pos};
    const auto ReadAllAt = [&io](std::uint8_t* out, std::size_t n, std::uint64_t at) {
        io.pos = static_cast<sf_count_t>(at);
        return io.Read(out, static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n);
    };
    std::uint8_t head[4];
    if (!ReadAllAt(head, 4, 0) || std::memcmp(head, "fLaC", 4) != 0) return 0;
    std::uint64_t at = 4;
    for (int block = 0; block < 64; ++block) {
        if (!ReadAllAt(head, 4, at)) return 0;
        const std::uint32_t size = static_cast<std::uint32_t>(head[1]) << 16 | head[2] << 8 | head[3];
        if ((head[0] & 0x7F) == 4 && size <= (1u << 20)) {
            std::vector<std::uint8_t> body(size);
            if (!ReadAllAt(body.data(), size, at + 4)) return 0;
            const auto le32 = [&body](std::size_t p) {
                return p + 4 <= body.size() ? static_cast<std::uint32_t>(body[p] | body[p + 1] << 8 | body[p + 2] << 16 |
                                                                         static_cast<std::uint32_t>(body[p + 3]) << 24)
                                            : 0xFFFFFFFFu;
            };
            std::size_t p = 4 + static_cast<std::size_t>(le32(0));
            const std::uint32_t count = le32(p);
            p += 4;
            static const char kKey[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
            for (std::uint32_t i = 0; i < count && p < body.size(); ++i) {
                const std::uint32_t length = le32(p);
                p += 4;
                if (length > body.size() - std::min(p, body.size())) return 0;
                const std::string text(reinterpret_cast<const char*>(body.data() + p), length);
                p += length;
                if (text.size() <= sizeof kKey - 1 || strncasecmp(text.c_str(), kKey, sizeof kKey - 1) != 0) continue;
                char* end = nullptr;
                const unsigned long mask = std::strtoul(text.c_str() + sizeof kKey - 1, &end, 0);
                // Only a mask that names each channel once.
                if (*end == 0 && mask <= 0x3FFFF && static_cast<unsigned>(__builtin_popcountl(mask)) == channels)
                    return static_cast<std::uint32_t>(mask);
                return 0;
            }
            return 0;
        }
        if (head[0] & 0x80) return 0;
        at += 4 + size;
    }
    return 0;
}

SNDFILE* OpenVirtual(TSoundFileIo& io, SF_INFO& info) {
    SF_VIRTUAL_IO calls = TSoundFileIo::Calls();
    return sf_open_virtual(&calls, SFM_READ, &info, &io);
}

SNDFILE* OpenHeader(TSoundFileIo& io, bool frame, TSoundFileHeader& h, std::string& reason, bool& atStart) {
    const int fd = io.fd;
    atStart = true;
    h = TSoundFileHeader{};
    h.stamp = FileStampOf(fd);
    // libsndfile leaks what it made of broken Vorbis headers: the pages are
    // checked before it sees them, all of them when the framing is wanted.
    char magic[4];
    if (::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "OggS", 4) == 0) {
        reason = frame ? CheckOggStream(fd) : CheckOggStream(fd, kOggHead);
        h.framed = frame;
        h.damage = frame ? reason : std::string();
        if (!reason.empty()) return nullptr;
    }
    SF_INFO info{};
    SNDFILE* sf = OpenVirtual(io, info);
    if (!sf) {
        reason = NotAudioReason();
        return nullptr;
    }
    if (SoundFileKindName(info.format).empty()) {
        SF_FORMAT_INFO major{};
        major.format = info.format & SF_FORMAT_TYPEMASK;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
        reason = std::string("a ") + (major.name ? major.name : "sound") + " file, which is not among the kinds converted";
        sf_close(sf);
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        reason = "the file's header names no channels or no sample rate";
        sf_close(sf);
        return nullptr;
    }
    h.format = info.format;
    h.channels = static_cast<unsigned>(info.channels);
    h.channelMask = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? FlacCommentMask(io, h.channels)
                                                                         : SpeakerMask(sf, h.channels, h.channelOrder);
    h.rate = static_cast<std::uint32_t>(info.samplerate);
    h.frames = info.frames == SF_COUNT_MAX || info.frames < 0 ? -1 : info.frames;
    // Float data fills the range -1..1 whatever the file's own scale.
    sf_command(sf, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    if (frame) {
        // The decoders step over damage and stop quietly where a file is cut
        // short: the framing tells what they do not.
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
            // The walk, the decoder and a copy of the frames all go over the
            // whole file: it is read once and they take it from memory.
            if (io.size <= kWholeMpeg && io.Capture(io.size))
                h.damage = CheckMpegStream(io.head->data(), io.head->size(), &h.mpegLength, &h.mpegSpan);
            else
                h.damage = CheckMpegStream(fd, &h.mpegLength, &h.mpegSpan);
        }
        h.framed = true;
        if (!h.damage.empty()) {
            reason = h.damage;
            sf_close(sf);
            return nullptr;
        }
    }
    // The header ends here: what follows is audio, read once and not held.
    io.capturing = false;
    if (!io.head->empty()) h.head = io.head;
    // A FLAC file may leave its length unsaid (0 in its header): one read
    // tells whether there is any audio, which a file without is refused for.
    if (h.frames < 0) {
        std::vector<float> one(h.channels);
        if (sf_readf_float(sf, one.data(), 1) == 0 && sf_error(sf) == SF_ERR_NO_ERROR) h.frames = 0;
        atStart = sf_seek(sf, 0, SEEK_SET) == 0;
    }
    return sf;
}

}  // namespace

bool ReadSoundFileHeader(int fd, bool frame, TSoundFileHeader& header, std::string& reason) {
    reason.clear();
    bool atStart = true;
    TSoundFileIo io(fd);
    SNDFILE* sf = OpenHeader(io, frame, header, reason, atStart);
    if (sf) sf_close(sf);
    return sf != nullptr;
}

WAVEFORMATEX SoundStreamFormat(const TSoundFileHeader& header) {
    return StreamFormatOf(LayoutOf(header.format), header.channels, header.rate);
}

// ---------------------------------------------------------------- TMMSoundFile

TMMSoundFile::TMMSoundFile() = default;

TMMSoundFile::~TMMSoundFile() {
    ChainClose();
    CloseFile();
    BeginDestroy();
}

void TMMSoundFile::Fail(const std::string& reason) const { throw EMMSoundFileError(reason); }

void TMMSoundFile::CloseFile() {
    if (sf_) sf_close(sf_);
    sf_ = nullptr;
    io_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    kept_ = false;
}

void TMMSoundFile::Open() {
    CloseFile();
    std::string reason;
    fd_ = OpenSoundFd(fileName_, reason);
    if (fd_ < 0) Fail(reason);
    if (header_.framed && FileStampOf(fd_) == header_.stamp) {
        // The file that was framed: its verdict holds.
        SF_INFO info{};
        sf_ = sf_open_fd(fd_, SFM_READ, &info, SF_FALSE);
        if (!sf_) {
            CloseFile();
            Fail(NotAudioReason());
        }
        sf_command(sf_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    } else {
        // Changed since it was looked at: framed again, and it must still
        // hand on what the chain was set up for.
        TSoundFileHeader fresh;
        bool atStart = true;
        io_ = std::make_unique<TSoundFileIo>(fd_);
        sf_ = OpenHeader(*io_, true, fresh, reason, atStart);
        if (!sf_) {
            CloseFile();
            Fail(reason);
        }
        if (fresh.format != header_.format || fresh.channels != header_.channels || fresh.rate != header_.rate) {
            CloseFile();
            Fail("the file changed since it was looked at: it is no longer the audio it was");
        }
        header_ = fresh;
        frames_ = header_.frames;
        mpegLength_ = header_.mpegLength;
        if (!atStart) {
            Open();  // framed now: the verdict holds for a fresh handle
            return;
        }
    }
    kept_ = false;
}

void TMMSoundFile::SetFileName(const std::string& name) { Use(name, nullptr); }

void TMMSoundFile::SetFileName(const std::string& name, const TSoundFileHeader& known) { Use(name, &known); }

void TMMSoundFile::Use(const std::string& name, const TSoundFileHeader* known) {
    if (Opened()) throw EMMDSPError(LoadResString(28060));
    CloseFile();
    fileName_.clear();
    kind_.clear();
    header_ = TSoundFileHeader{};
    frames_ = -1;
    mpegLength_ = MpegHeaderLength{};
    framesRead_ = 0;
    primed_ = false;
    aheadFrames_ = 0;
    if (name.empty()) {
        SetStreamFormat(nullptr);
        return;
    }
    fileName_ = AbsolutePath(name);
    try {
        if (known && known->framed && FileStampOf(fileName_) == known->stamp) {
            // Framed before and not changed since: nothing to open yet.
            if (!known->damage.empty()) Fail(known->damage);
            header_ = *known;
        } else {
            // Read and framed here; the handle stays for the first run.
            std::string reason;
            fd_ = OpenSoundFd(fileName_, reason);
            if (fd_ < 0) Fail(reason);
            bool atStart = true;
            io_ = std::make_unique<TSoundFileIo>(fd_);
            sf_ = OpenHeader(*io_, true, header_, reason, atStart);
            if (!sf_) Fail(reason);
            kept_ = atStart;
            if (!atStart) CloseFile();  // the run opens it again
        }
    } catch (...) {
        CloseFile();
        fileName_.clear();
        header_ = TSoundFileHeader{};
        SetStreamFormat(nullptr);
        throw;
    }
    format_ = header_.format;
    channels_ = header_.channels;
    rate_ = header_.rate;
    frames_ = header_.frames;
    mpegLength_ = header_.mpegLength;
    order_ = header_.channelOrder;
    layout_ = LayoutOf(format_);
    kind_ = SoundFileKindName(format_);
    const WAVEFORMATEX f = StreamFormatOf(layout_, channels_, rate_);
    SetStreamFormat(&f);
}

void TMMSoundFile::ChainOpen() {
    TMMDSPComponent::ChainOpen();
    if (fileName_.empty() || !StreamFormat() || (sf_ && !kept_)) return;
    if (!sf_) Open();
    kept_ = false;
    framesRead_ = 0;
    primed_ = false;
    aheadFrames_ = 0;
}

void TMMSoundFile::ChainStart() {
    TMMDSPComponent::ChainStart();
    if (!sf_ || running_) return;
    running_ = true;
    // A new run replays the file from its start.
    if (framesRead_ > 0 || primed_) {
        if (sf_seek(sf_, 0, SEEK_SET) < 0) {
            CloseFile();
            Open();
        }
        framesRead_ = 0;
        primed_ = false;
        aheadFrames_ = 0;
    }
}

void TMMSoundFile::ChainStop() {
    running_ = false;
    TMMDSPComponent::ChainStop();
}

void TMMSoundFile::ChainClose() {
    if (sf_) {
        ChainStop();
        CloseFile();
    }
    ahead_.clear();
    ahead_.shrink_to_fit();
    TMMDSPComponent::ChainClose();
}

std::string TMMSoundFile::DecoderLog() const {
    char log[4096] = {};
    sf_command(sf_, SFC_GET_LOG_INFO, log, sizeof log - 1);
    return log;
}

std::int64_t TMMSoundFile::ReadFrames(char* out, std::int64_t frames) {
    switch (layout_) {
        case TSampleLayout::Short: return sf_readf_short(sf_, reinterpret_cast<short*>(out), frames);
        case TSampleLayout::Int32: return sf_readf_int(sf_, reinterpret_cast<int*>(out), frames);
        case TSampleLayout::Float: return sf_readf_float(sf_, reinterpret_cast<float*>(out), frames);
        case TSampleLayout::Double: return sf_readf_double(sf_, reinterpret_cast<double*>(out), frames);
        case TSampleLayout::Int24: break;
    }
    // libsndfile gives 24 bits in the top of an int: its upper three bytes are the sample.
    wide_.resize(static_cast<std::size_t>(frames) * channels_);
    const sf_count_t n = sf_readf_int(sf_, wide_.data(), frames);
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<sf_count_t>(n, 0)) * channels_; ++i) {
        const auto v = static_cast<std::uint32_t>(wide_[i]);
        out[3 * i] = static_cast<char>(v >> 8);
        out[3 * i + 1] = static_cast<char>(v >> 16);
        out[3 * i + 2] = static_cast<char>(v >> 24);
    }
    return n;
}

std::int64_t TMMSoundFile::Read(char* out, std::int64_t frames) {
    const std::uint32_t block = StreamFormat()->nBlockAlign;
    std::int64_t got = 0;
    while (got < frames) {
        const sf_count_t n = ReadFrames(out + got * block, frames - got);
        if (n <= 0) break;
        got += n;
    }
    framesRead_ += got;
    if (!order_.empty() && order_.size() == channels_) {
        // Into the WAV order the rest of the chain takes.
        const std::size_t bytes = block / channels_;
        frame_.resize(block);
        for (std::int64_t f = 0; f < got; ++f) {
            char* at = out + f * block;
            std::memcpy(frame_.data(), at, block);
            for (unsigned c = 0; c < channels_; ++c) std::memcpy(at + c * bytes, frame_.data() + order_[c] * bytes, bytes);
        }
    }
    if (got < frames) {
        // The end of the audio: say so if it came early or through an error.
        if (sf_error(sf_) != SF_ERR_NO_ERROR) Fail(std::string("the file is damaged: ") + sf_strerror(sf_));
        // The FLAC decoder loses sync or gives up at damage and at a cut
        // alike, and tells only libsndfile's log.
        const std::string log = DecoderLog();
        const bool broken = log.find("DECODER_ABORTED") != std::string::npos ||
                            log.find("FRAME_CRC_MISMATCH") != std::string::npos ||
                            log.find("UNPARSEABLE_STREAM") != std::string::npos;
        const char* what = broken || log.find("LOST_SYNC") != std::string::npos ? "damaged or cut short" : "cut short";
        const double rate = SampleRate();
        char text[160];
        // An MP3's own length is in its header frame, when it has one.
        const bool mpeg = (format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
        const std::int64_t promised = mpeg ? mpegLength_.samples : frames_;
        if (promised > 0 && framesRead_ + (mpeg ? mpegLength_.slack : 0) < promised) {
            std::snprintf(text, sizeof text, "the file is %s: its audio ends after %.1f s of the %.1f s %s",
                          mpeg ? "damaged or cut short" : what, framesRead_ / rate, promised / rate,
                          mpeg ? "its header frame gives" : "it promises");
            Fail(text);
        }
        if (broken) {
            std::snprintf(text, sizeof text, "the file is damaged: its audio breaks off after %.1f s", framesRead_ / rate);
            Fail(text);
        }
    }
    return got;
}

void TMMSoundFile::FillBuffer(PWaveHdr lpWaveHdr, bool& moreBuffers) {
    lpWaveHdr->dwBytesRecorded = 0;
    if (!sf_ || !running_ || !StreamFormat()) return;
    const std::uint32_t block = StreamFormat()->nBlockAlign;
    const std::int64_t frames = lpWaveHdr->dwBufferLength / block;
    if (frames <= 0) return;
    // One buffer is read ahead: the pump must learn at a buffer that it is the
    // last, and an MP3 or a stream does not say how long it is.
    const std::size_t bytes = static_cast<std::size_t>(frames) * block;
    if (ahead_.size() < bytes) ahead_.resize(bytes);
    if (!primed_) {
        aheadFrames_ = Read(ahead_.data(), frames);
        primed_ = true;
    }
    const std::int64_t n = std::min(aheadFrames_, frames);
    std::memcpy(lpWaveHdr->lpData, ahead_.data(), static_cast<std::size_t>(n) * block);
    lpWaveHdr->dwBytesRecorded = static_cast<std::uint32_t>(n * block);
    aheadFrames_ = n < frames ? 0 : Read(ahead_.data(), frames);
    moreBuffers = aheadFrames_ > 0;
}

}  // namespace vac
