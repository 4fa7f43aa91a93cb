/*
 * Decides whether a lossy source is copied instead of converted, and performs the copy. The
 * setting is stored as a text key, and CopiesLossySource weighs it against the source's kind and
 * the output's. In the sink, BeginCodec finds the source's audio and leaves it as the range pos_
 * to end_, for Ogg after writing new header pages. EncodeFrames and EndCodec then advance pos_
 * through CopySome, so BeginCodec has to run before them. The decoded samples set the pace of the
 * copy but never supply its bytes.
 */
#include "encoders/LossyCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "encoders/OggComments.h"
#include "engine/StreamCheck.h"
#include "format/Bytes.h"
#include "format/FdIo.h"
#include "support/ConfigStore.h"

namespace vac {

const char* LossySourcesKey(TLossySources mode) {
    switch (mode) {
        case TLossySources::Convert: return "convert";
        case TLossySources::Copy: return "copy";
        case TLossySources::SameFormat: break;
    }
    // Reached through the break of SameFormat and by a value outside the enum, so the result is
    // never null.
    return "same-format";
}

std::optional<TLossySources> ParseLossySourcesKey(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Compares against the very keys that are written, so a changed key needs no change here.
    for (const TLossySources m : {TLossySources::Convert, TLossySources::Copy, TLossySources::SameFormat})
        if (lower == LossySourcesKey(m)) return m;
    return std::nullopt;
}

TLossySources ReadLossySources(const std::string& key) {
    const std::string text =
        ReadRegValue(HKEY_CURRENT_USER, key, "LossySources", Variant(std::string("same-format"))).AsString();
    // A misspelt or unknown text reads as the default; it raises no error.
    return ParseLossySourcesKey(text).value_or(TLossySources::SameFormat);
}

void WriteLossySources(const std::string& key, TLossySources mode) {
    WriteRegValue(HKEY_CURRENT_USER, key, "LossySources", Variant(std::string(LossySourcesKey(mode))));
}

std::optional<TOutputKind> OutputKindOf(TLossyKind kind) {
    switch (kind) {
        case TLossyKind::Mp3: return TOutputKind::Mp3;
        case TLossyKind::Opus: return TOutputKind::Opus;
        case TLossyKind::Vorbis: return TOutputKind::Vorbis;
        case TLossyKind::None: break;
    }
    return std::nullopt;
}

// An Opus source with Vorbis output, for example, is copied under Copy and converted under
// SameFormat.
bool CopiesLossySource(TLossyKind kind, TLossySources mode, TOutputKind output, bool wavContainer) {
    const std::optional<TOutputKind> own = OutputKindOf(kind);
    // A source without a lossy kind is refused before the mode is looked at, so even Copy does not
    // let it through.
    if (!own || mode == TLossySources::Convert) return false;
    if (mode == TLossySources::Copy) return true;
    return *own == output && !(output == TOutputKind::Mp3 && wavContainer);
}

// ---------------------------------------------------------------- the sink

namespace {

// An Ogg stream's header packets, read from the start of the file.
struct OggHeaders {
    std::uint32_t serial = 0;
    std::vector<std::uint8_t> firstPage;          // the identification header's page, as it is
    std::vector<std::vector<std::uint8_t>> rest;  // the comment packet, then (Vorbis) the setup packet
    std::uint32_t pages = 0;                      // header pages of the stream
    std::int64_t audioAt = 0;                     // the first page after them
};

// Returns the exception for the caller to throw, which keeps the throw visible where control ends.
Exception CopyError(const std::string& source, const std::string& why) {
    return Exception("cannot copy " + source + " as it is: " + why);
}

// Walks whole pages from offset 0 until `packets` packets are complete. On return `rest` holds one
// packet fewer than that, since the first stays in `firstPage`; BeginOgg indexes `rest` on that
// strength.
OggHeaders ReadOggHeaders(int fd, std::size_t packets, const std::string& source) {
    OggHeaders h;
    std::vector<std::uint8_t> packet;
    std::size_t done = 0;
    std::int64_t pos = 0;
    // The fixed part of a page header and the largest segment table: head[26] is one byte, so the
    // table never outgrows the buffer.
    std::uint8_t head[27 + 255];
    while (done < packets) {
        if (!format::ReadAllAt(fd, head, 27, static_cast<std::uint64_t>(pos)) || std::memcmp(head, "OggS", 4) != 0 ||
            !format::ReadAllAt(fd, head + 27, head[26], static_cast<std::uint64_t>(pos) + 27))
            throw CopyError(source, "its Ogg headers cannot be read");
        const std::uint32_t serial = format::Le32(head + 14);
        if (pos == 0) h.serial = serial;
        else if (serial != h.serial) throw CopyError(source, "its headers are interleaved with another stream");
        std::size_t body = 0;
        // The body's length is the sum of the table's entries, at most 255 * 255 = 65025 bytes.
        for (unsigned s = 0; s < head[26]; ++s) body += head[27 + s];
        std::vector<std::uint8_t> data(body);
        if (!format::ReadAllAt(fd, data.data(), body, static_cast<std::uint64_t>(pos) + 27 + head[26]))
            throw CopyError(source, "its Ogg headers cannot be read");
        // Only the first page has pos 0, as each page moves pos on by 27 or more.
        if (pos == 0) {
            // The identification header is alone on the first page, which stays as it is.
            if (head[26] == 0 || head[27 + head[26] - 1] == 255) throw CopyError(source, "its first Ogg page is not whole");
            h.firstPage.assign(head, head + 27 + head[26]);
            h.firstPage.insert(h.firstPage.end(), data.begin(), data.end());
            done = 1;
        } else {
            std::size_t at = 0;
            for (unsigned s = 0; s < head[26]; ++s) {
                // A segment after the last header would be audio, and audioAt can only point at
                // the start of a page.
                if (done == packets) throw CopyError(source, "its last header shares a page with its audio");
                const unsigned n = head[27 + s];
                packet.insert(packet.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                              data.begin() + static_cast<std::ptrdiff_t>(at + n));
                at += n;
                // An entry below 255 ends a packet: 600 bytes are stored as 255, 255, 90, and 510
                // as 255, 255, 0. A page that ends on 255 leaves `packet` partly filled for the
                // next page to continue.
                if (n < 255) {
                    h.rest.push_back(std::move(packet));
                    packet = {};
                    ++done;
                }
            }
        }
        ++h.pages;
        pos += static_cast<std::int64_t>(27 + head[26] + body);
    }
    h.audioAt = pos;
    return h;
}

// The comment packet of `magic` with the source's vendor and the track's comments.
std::vector<std::uint8_t> CommentPacket(const std::vector<std::uint8_t>& source, const std::string& magic,
                                        const std::optional<TTrackTags>& tags, const std::string& name) {
    // The 4 bytes are the vendor's length field; having them here also keeps the subtraction below
    // from wrapping.
    if (source.size() < magic.size() + 4 || std::memcmp(source.data(), magic.data(), magic.size()) != 0)
        throw CopyError(name, "its comment header is not one");
    const std::size_t vendor = format::Le32(&source[magic.size()]);
    // Compared with what remains, not by adding to the length, so a huge length cannot overflow
    // the check.
    if (vendor > source.size() - magic.size() - 4) throw CopyError(name, "its comment header is not one");
    // Keeps the magic, the vendor length and the vendor text; the source's own comments after them
    // are dropped.
    std::vector<std::uint8_t> out(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(magic.size() + 4 + vendor));
    const auto put32 = [&out](std::size_t v) {
        std::uint8_t b[4];
        format::PutLe32(b, static_cast<std::uint32_t>(v));
        out.insert(out.end(), b, b + 4);
    };
    // Without tags the list is empty, but its count of 0 is still written, as the format requires
    // one.
    const auto comments = tags ? TrackVorbisComments(*tags) : std::vector<std::pair<std::string, std::string>>{};
    put32(comments.size());
    for (const auto& [key, value] : comments) {
        // The length covers the key, the '=' and the value: TITLE=Abc gives 5 + 1 + 3 = 9.
        put32(key.size() + 1 + value.size());
        out.insert(out.end(), key.begin(), key.end());
        out.push_back('=');
        out.insert(out.end(), value.begin(), value.end());
    }
    if (magic[0] == 3) out.push_back(1);  // Vorbis's framing bit
    return out;
}

// Enough of the source's audio per block of decoded samples that the copy
// ends long before the decoding does, whatever the source's bit rate.
constexpr std::size_t kCopiedPerBlock = 1 << 16;

}  // namespace

// The base's format checks are an encoder's limits: a copy has none, so it
// runs under MP3's, which ask nothing of the samples.
TMMCopySink::TMMCopySink(TOutputKind kind, std::string source)
    : TMMCodecSink(TOutputKind::Mp3), kind_(kind), source_(std::move(source)) {}

TMMCopySink::~TMMCopySink() {
    try {
        // Closed here because the virtual hooks no longer reach this class once its destructor is
        // done. An exception must not leave a destructor, hence the catch.
        ChainClose();
    } catch (...) {
    }
    ReleaseCodec();
}

void TMMCopySink::RenderTags(const TTrackTags& tags, std::vector<std::uint8_t>& head,
                             std::vector<std::uint8_t>& tail) const {
    // An Ogg copy's comments go into its header packets (BeginOgg).
    if (kind_ != TOutputKind::Mp3) return;
    // The ID3v2 tag in front depends on the setting, while the ID3v1 tag at the end is rendered
    // for every MP3 copy.
    if (tags.Id3v2) head = TrackId3v2Bytes(tags);
    const auto v1 = TrackId3v1Bytes(tags);
    tail.assign(v1.begin(), v1.end());
}

void TMMCopySink::BeginCodec(unsigned /*channels*/, std::uint32_t /*rate*/, const std::optional<TTrackTags>& tags) {
    // Copies from memory only if the known span lies within the held bytes; offsets into them are
    // then the file's offsets, and no file is opened.
    if (kind_ == TOutputKind::Mp3 && span_ && whole_ && span_->end <= static_cast<std::int64_t>(whole_->size())) {
        if (span_->end <= span_->begin) throw CopyError(source_, "it holds no MPEG audio frames");
        pos_ = span_->begin;
        end_ = span_->end;
        return;
    }
    // CopySome takes the held bytes whenever whole_ is set, so it must be empty before the file is
    // used.
    whole_.reset();
    // On the encoding thread: the walk and the header reads keep off the window's.
    fd_ = ::open(source_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw CopyError(source_, std::strerror(errno));
    if (kind_ != TOutputKind::Mp3) {
        BeginOgg(tags);
        return;
    }
    // From the first frame (the source's own header frame) to the end of the
    // last; its tags before and after are the track's now.
    // The open walked them already; walked here only for a sink used alone.
    MpegAudioSpan span;
    if (span_) span = *span_;
    else if (const std::string problem = CheckMpegStream(fd_, nullptr, &span); !problem.empty())
        throw CopyError(source_, problem);
    if (span.end <= span.begin) throw CopyError(source_, "it holds no MPEG audio frames");
    pos_ = span.begin;
    end_ = span.end;
}

// Writes the identification page, the comments and, for Vorbis, the setup header, in the order a
// decoder expects them, then sets the range of audio pages for CopySome.
void TMMCopySink::BeginOgg(const std::optional<TTrackTags>& tags) {
    const bool opus = kind_ == TOutputKind::Opus;
    const OggHeaders h = ReadOggHeaders(fd_, opus ? 2 : 3, source_);
    serial_ = h.serial;
    const auto emit = [this](const std::uint8_t* p, std::size_t n) { Emit(p, n); };
    Emit(h.firstPage.data(), h.firstPage.size());
    const std::string magic = opus ? std::string("OpusTags") : std::string("\x03vorbis", 7);
    std::vector<std::uint8_t> comments = CommentPacket(h.rest[0], magic, tags, source_);
    // The identification page just emitted is page 0. Each call below returns how many pages it
    // wrote, so `next` ends as the number of the first audio page.
    std::uint32_t next = 1;
    if (tags && tags->Cover) {
        const TOggCommentPacket packet(std::move(comments), magic.size(), *tags->Cover);
        next += EmitCommentPages(packet, serial_, next, emit);
    } else {
        next += EmitPacketPages(comments, serial_, next, emit);
    }
    if (!opus) next += EmitPacketPages(h.rest[1], serial_, next, emit);  // the setup header, byte for byte
    // If the source had 3 header pages and the new ones take 5, the shift is 2 and audio page 3
    // becomes 5. It is negative when the new headers need fewer pages.
    shift_ = static_cast<std::int64_t>(next) - static_cast<std::int64_t>(h.pages);
    pos_ = h.audioAt;
    struct stat st {};
    end_ = ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

void TMMCopySink::CopySome(std::size_t bytes) {
    std::size_t copied = 0;
    // The limit is tested between chunks or pages, so the last one may overshoot `bytes`, and an
    // Ogg page is never split.
    while (pos_ < end_ && copied < bytes) {
        if (kind_ == TOutputKind::Mp3) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(end_ - pos_, kCopiedPerBlock));
            if (whole_) {
                Emit(whole_->data() + pos_, n);
                pos_ += static_cast<std::int64_t>(n);
                copied += n;
                continue;
            }
            page_.resize(n);
            if (!format::ReadAllAt(fd_, page_.data(), n, static_cast<std::uint64_t>(pos_)))
                throw CopyError(source_, "it could not be read");
            Emit(page_.data(), n);
            pos_ += static_cast<std::int64_t>(n);
            copied += n;
            continue;
        }
        // Page by page: the stream's own are renumbered behind the new headers.
        std::uint8_t head[27 + 255];
        // Too few bytes for a page header, or no capture pattern, ends the copy without an error.
        // A page that starts properly but is incomplete throws below.
        if (end_ - pos_ < 27 || !format::ReadAllAt(fd_, head, 27, static_cast<std::uint64_t>(pos_)) ||
            std::memcmp(head, "OggS", 4) != 0) {
            pos_ = end_;  // bytes after the last page are no audio
            break;
        }
        if (!format::ReadAllAt(fd_, head + 27, head[26], static_cast<std::uint64_t>(pos_) + 27))
            throw CopyError(source_, "its last Ogg page is cut short");
        // With two segments of 255 and 90 bytes the page is 27 + 2 + 345 = 374 bytes.
        std::size_t size = 27 + head[26];
        for (unsigned s = 0; s < head[26]; ++s) size += head[27 + s];
        page_.resize(size);
        if (!format::ReadAllAt(fd_, page_.data(), size, static_cast<std::uint64_t>(pos_)))
            throw CopyError(source_, "its last Ogg page is cut short");
        // Pages of another stream in the file pass unchanged, as do all pages when the headers
        // take as many pages as before. The cast wraps the sum to the field's 32 bits.
        if (format::Le32(head + 14) == serial_ && shift_ != 0)
            RenumberOggPage(page_.data(), size, static_cast<std::uint32_t>(format::Le32(head + 18) + shift_));
        Emit(page_.data(), size);
        pos_ += static_cast<std::int64_t>(size);
        copied += size;
    }
}

void TMMCopySink::EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) {
    AsFloats(pcm, frames);  // measured, nothing more
    // The amount does not depend on `frames`: 10 MiB of MP3 audio is gone after 160 calls, and
    // later calls find nothing left to copy.
    CopySome(kCopiedPerBlock);
}

// Asks for everything left, so a short track whose few blocks did not cover the source is still
// copied whole. The max keeps a negative remainder from turning into a huge size.
void TMMCopySink::EndCodec() { CopySome(static_cast<std::size_t>(std::max<std::int64_t>(end_ - pos_, 0))); }

// May run more than once, as the destructor calls it again: fd_ is -1 after the first close. span_
// is kept, so a new BeginCodec would read the file without walking its frames again.
void TMMCopySink::ReleaseCodec() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    page_ = {};
    whole_.reset();
}

void TMMCopySink::WriteTrackGain(const TReplayGain& gain) {
    // An MP3 copy without an ID3v2 tag has no place for these texts, as ID3v1 has only fixed
    // fields. Ogg copies carry a comment header in any case.
    if (kind_ == TOutputKind::Mp3 && !(Tags() && Tags()->Id3v2)) return;
    SetOutputTexts(TaggedFormatOf(kind_), ReplayGainTexts(kind_, gain));
}

}  // namespace vac
