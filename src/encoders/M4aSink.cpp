/*
 * Encodes PCM to AAC or Apple Lossless with libavcodec and builds the M4A container in memory, so
 * nothing is emitted until the stream ends. BeginCodec opens the encoder, then the muxer, whose
 * output lands in Codec::file through the Write and Seek callbacks. EncodeFrames gathers
 * interleaved samples, SendFrames cuts them into codec frames and TakePackets hands the packets to
 * the muxer. EndCodec drains all of this, moves the moov atom to the front, writes the tags into a
 * copy of the leading atoms and emits that copy, then the media data. The atom helpers keep sizes
 * and chunk offsets in step with each move.
 */
#include "encoders/M4aSink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

#include "engine/ChannelMix.h"
#include "tags/Mp4Tags.h"

namespace vac {

namespace {

// Each kind but Alac gets the AAC encoder. Null when the linked libavcodec has no such encoder, so
// callers check.
const AVCodec* EncoderOf(TOutputKind kind) { return avcodec_find_encoder_by_name(kind == TOutputKind::Alac ? "alac" : "aac"); }

// A codec without a list sets no limit, so any layout passes. The list ends at an entry of zero
// channels.
bool LayoutOffered(const AVCodec* codec, const AVChannelLayout& layout) {
    if (!codec->ch_layouts) return true;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
        if (av_channel_layout_compare(l, &layout) == 0) return true;
    return false;
}

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign.
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// An atom by position, not by pointer, so it outlives a reallocation of the bytes. `size` counts
// the header too, `head` is 8 or, with a 64-bit size, 16, and the fifth byte of `type` stays zero
// to end the string.
struct TAtom {
    std::size_t at = 0, size = 0, head = 8;
    char type[5] = {};
};

// The atoms in bytes [from, to) of `b`; false when they do not add up.
bool Atoms(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to, std::vector<TAtom>& out) {
    for (std::size_t at = from; at < to;) {
        if (to - at < 8) return false;
        TAtom a;
        a.at = at;
        std::uint64_t size = Be32(&b[at]);
        std::memcpy(a.type, &b[at + 4], 4);
        // A size of 1 means that the real size follows the type as 64 bits; a size of 0 means that
        // the atom runs to the end of the range.
        if (size == 1) {
            if (to - at < 16) return false;
            size = std::uint64_t{Be32(&b[at + 8])} << 32 | Be32(&b[at + 12]);
            a.head = 16;
        } else if (size == 0) {
            size = to - at;
        }
        // A size below the header's would let the walk stall or step into the header. The check is
        // made in 64 bits, before the size is narrowed.
        if (size < a.head || size > to - at) return false;
        a.size = static_cast<std::size_t>(size);
        out.push_back(a);
        at += a.size;
    }
    return true;
}

// Adds `shift` to every chunk offset (stco, co64) under the atom at `a`.
bool ShiftChunkOffsets(std::vector<std::uint8_t>& b, const TAtom& a, std::uint64_t shift) {
    // The path down to the chunk tables. Other atoms are passed over unread, since their contents
    // need not be atoms at all.
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl"};
    std::vector<TAtom> kids;
    if (!Atoms(b, a.at + a.head, a.at + a.size, kids)) return false;
    for (const TAtom& k : kids) {
        const std::string type(k.type, 4);
        if (std::any_of(std::begin(kContainers), std::end(kContainers), [&](const char* c) { return type == c; })) {
            if (!ShiftChunkOffsets(b, k, shift)) return false;
        } else if (type == "stco" || type == "co64") {
            // Four bytes of version and flags and a four-byte count come before the entries: an
            // stco of 3 entries takes 8 + 8 + 12 = 28 bytes.
            const std::size_t entry = type == "stco" ? 4 : 8, first = k.at + k.head + 8;
            if (k.size < k.head + 8) return false;
            const std::uint32_t count = Be32(&b[k.at + k.head + 4]);
            // The count is widened first, so a huge one cannot wrap round and pass the check.
            if (first + std::uint64_t{count} * entry > k.at + k.size) return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint8_t* p = &b[first + i * entry];
                if (entry == 4) {
                    const std::uint64_t v = Be32(p) + shift;
                    // A 32-bit table cannot hold the new offset. Entries before this one are
                    // already shifted, so after false the buffer is of no more use; EndCodec
                    // raises on it.
                    if (v > UINT32_MAX) return false;
                    PutBe32(p, static_cast<std::uint32_t>(v));
                } else {
                    const std::uint64_t v = (std::uint64_t{Be32(p)} << 32 | Be32(p + 4)) + shift;
                    PutBe32(p, static_cast<std::uint32_t>(v >> 32));
                    PutBe32(p + 4, static_cast<std::uint32_t>(v));
                }
            }
        }
    }
    return true;
}

// Puts the moov atom in front of the media data, so that a player can start
// a file it streams; false when the file's atoms do not add up.
bool MoovFirst(std::vector<std::uint8_t>& b) {
    std::vector<TAtom> top;
    if (!Atoms(b, 0, b.size(), top)) return false;
    const auto find = [&](const char* t) {
        return std::find_if(top.begin(), top.end(), [&](const TAtom& a) { return std::memcmp(a.type, t, 4) == 0; });
    };
    const auto moov = find("moov"), mdat = find("mdat");
    if (moov == top.end() || mdat == top.end()) return false;
    if (moov < mdat) return true;
    // Everything from the media data on moves behind the moov atom.
    if (!ShiftChunkOffsets(b, *moov, moov->size)) return false;
    // With mdat at 32 (1000 bytes) and moov at 1032 (200 bytes), moov lands at 32, mdat at 232,
    // and each chunk offset has gained 200. The offsets are patched before the move because `moov`
    // holds the old position; patching changes no size.
    std::rotate(b.begin() + static_cast<std::ptrdiff_t>(mdat->at), b.begin() + static_cast<std::ptrdiff_t>(moov->at),
                b.begin() + static_cast<std::ptrdiff_t>(moov->at + moov->size));
    return true;
}

// Room after the tag list of `b` (the file's atoms up to an empty mdat): a
// free atom of at least this many bytes, so the album's values go in later
// without moving a byte. False when the atoms are not as the tagger leaves them.
constexpr std::size_t kTagRoom = 512;

// Walks moov, udta, meta and ilst, then widens or inserts the free atom right behind ilst. Each
// enclosing atom must have an 8-byte header, as its size is rewritten as 32 bits.
bool LeaveRoomAfterTags(std::vector<std::uint8_t>& b) {
    // The atom returned points into `kids`, so it holds only until that vector is filled again.
    // `skip` passes over bytes between the header and the first child: 4 for meta, its version and
    // flags.
    const auto child = [&](const TAtom& parent, std::size_t skip, const char* type, std::vector<TAtom>& kids) -> const TAtom* {
        kids.clear();
        if (parent.head != 8 || !Atoms(b, parent.at + 8 + skip, parent.at + parent.size, kids)) return nullptr;
        for (const TAtom& k : kids)
            if (std::memcmp(k.type, type, 4) == 0) return &k;
        return nullptr;
    };
    std::vector<TAtom> top, inMoov, inUdta, inMeta;
    if (!Atoms(b, 0, b.size(), top)) return false;
    const auto moovIt = std::find_if(top.begin(), top.end(), [](const TAtom& a) { return std::memcmp(a.type, "moov", 4) == 0; });
    if (moovIt == top.end() || moovIt->head != 8) return false;
    const TAtom moov = *moovIt;
    const TAtom* udta = child(moov, 0, "udta", inMoov);
    if (!udta) return false;
    const TAtom udtaAtom = *udta;
    const TAtom* meta = child(udtaAtom, 0, "meta", inUdta);
    if (!meta) return false;
    const TAtom metaAtom = *meta;
    if (!child(metaAtom, 4, "ilst", inMeta)) return false;
    // Only the index tells which atom comes next. The loop ends because `child` has just found an
    // ilst in this list.
    std::size_t i = 0;
    while (std::memcmp(inMeta[i].type, "ilst", 4) != 0) ++i;
    const TAtom ilst = inMeta[i];
    const bool hasFree = i + 1 < inMeta.size() && std::memcmp(inMeta[i + 1].type, "free", 4) == 0 && inMeta[i + 1].head == 8;
    const std::size_t freeSize = hasFree ? inMeta[i + 1].size : 0;
    if (freeSize >= kTagRoom) return true;
    // A free atom of 100 bytes grows by 412, with none the whole 512 are inserted. The new bytes
    // go in behind the old free atom, so the positions of all the atoms patched below still hold.
    const std::size_t grow = kTagRoom - freeSize, end = ilst.at + ilst.size + freeSize;
    if (moov.size + grow > UINT32_MAX) return false;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(end), grow, 0);
    PutBe32(&b[ilst.at + ilst.size], static_cast<std::uint32_t>(kTagRoom));
    std::memcpy(&b[ilst.at + ilst.size + 4], "free", 4);
    // Only the atoms around the insertion grow; ilst keeps its size, as the room lies behind it.
    for (const TAtom* a : {&moov, &udtaAtom, &metaAtom}) PutBe32(&b[a->at], static_cast<std::uint32_t>(a->size + grow));
    // The walk must cover the grown moov: with the old size its last children would run past the
    // end and be refused.
    TAtom grown = moov;
    grown.size += grow;
    // The media data behind the moov atom moves on by what it grew.
    return ShiftChunkOffsets(b, grown, grow);
}

// Where the mdat atom begins (the file's atoms add up: MoovFirst has walked them).
std::size_t MdatAt(const std::vector<std::uint8_t>& b) {
    std::vector<TAtom> top;
    Atoms(b, 0, b.size(), top);
    for (const TAtom& a : top)
        if (std::memcmp(a.type, "mdat", 4) == 0) return a.at;
    // Without an mdat all of the bytes count as lying in front of it.
    return b.size();
}

}  // namespace

// The encoder's list of rates ends with a zero. No encoder or no list gives false, not "any rate".
bool AacTakesRate(std::uint32_t rate) {
    const AVCodec* codec = EncoderOf(TOutputKind::Aac);
    if (!codec || !codec->supported_samplerates) return false;
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (static_cast<std::uint32_t>(*r) == rate) return true;
    return false;
}

// Owns the libraries' objects for one stream. The muxer's I/O context keeps a plain pointer to it,
// so it must stay at one address while `fmt` lives; the sink holds it by unique_ptr.
struct TMMM4aSink::Codec {
    AVCodecContext* ctx = nullptr;
    AVFormatContext* fmt = nullptr;
    AVStream* st = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    // The container as the muxer writes it, and its place in it.
    std::vector<std::uint8_t> file;
    std::size_t pos = 0;
    // Samples gathered into whole codec frames, interleaved, from `taken` on.
    std::vector<float> floats;
    std::vector<std::int32_t> ints;
    std::size_t taken = 0;
    // Sample frames sent to the encoder so far: the next frame's timestamp and, at the end, the
    // length of the track.
    std::int64_t pts = 0;
    // Times the codec's frame size, this is the coded length from which EndCodec gets the padding.
    std::uint64_t packets = 0;
    std::optional<TTrackTags> tags;

    // Copes with a set-up that stopped half way, as each pointer may still be null. With custom
    // I/O, freeing the format context leaves `pb` alone, so it goes first, and its buffer before
    // it, read from `pb` because the library may have replaced the one it was given.
    ~Codec() {
        if (fmt) {
            if (fmt->pb) {
                av_freep(&fmt->pb->buffer);
                avio_context_free(&fmt->pb);
            }
            avformat_free_context(fmt);
        }
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }

    // The muxer goes back to fill in sizes, so this overwrites at `pos` and grows the file only
    // past its end. A gap left by a seek beyond the end is filled with zeros by the resize.
    static int Write(void* self, std::uint8_t* data, int count) {
        auto* c = static_cast<Codec*>(self);
        if (c->pos + count > c->file.size()) c->file.resize(c->pos + count);
        std::memcpy(c->file.data() + c->pos, data, static_cast<std::size_t>(count));
        c->pos += static_cast<std::size_t>(count);
        return count;
    }
    static std::int64_t Seek(void* self, std::int64_t offset, int whence) {
        auto* c = static_cast<Codec*>(self);
        // A question for the length, not a move: `pos` stays as it is.
        if (whence & AVSEEK_SIZE) return static_cast<std::int64_t>(c->file.size());
        whence &= ~AVSEEK_FORCE;
        std::int64_t to = offset;
        if (whence == SEEK_CUR) to += static_cast<std::int64_t>(c->pos);
        else if (whence == SEEK_END) to += static_cast<std::int64_t>(c->file.size());
        else if (whence != SEEK_SET) return AVERROR(EINVAL);
        if (to < 0) return AVERROR(EINVAL);
        c->pos = static_cast<std::size_t>(to);
        return to;
    }
};

TMMM4aSink::TMMM4aSink(TOutputKind kind) : TMMCodecSink(kind) {}

TMMM4aSink::~TMMM4aSink() {
    // An exception leaving a destructor would end the program, so a failed close is dropped here;
    // the codec is released either way.
    try {
        ChainClose();
    } catch (...) {
    }
    ReleaseCodec();
}

// What Apple Lossless is written at: 8 and 16 bits give 16; 20, 24, 32 and floats give 24.
unsigned TMMM4aSink::OutputBits(unsigned sourceBits, bool sourceFloat) {
    if (sourceFloat || sourceBits > 16) return 24;
    return 16;
}

// Does not return. The library's text for the error goes in brackets after `what`.
void TMMM4aSink::Fail(const char* what, int error) const {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    throw Exception(std::string(what) + " (" + text + ")");
}

// The order matters: the encoder is opened before the stream copies its parameters, and the
// container's header comes last, as it needs both. When a step raises, `codec_` keeps what was
// made until it is released.
void TMMM4aSink::BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) {
    const bool alac = settings_.Kind == TOutputKind::Alac;
    const char* name = alac ? "Apple Lossless" : "AAC";
    // The libraries' notes go nowhere: what fails is raised.
    av_log_set_level(AV_LOG_QUIET);
    // libavcodec's AAC VBR mode is marked experimental: not offered (the
    // settings refuse it first; this is the last guard).
    if (!alac && settings_.AacVbr != 0) throw Exception("AAC is written at a constant bit rate, not in a VBR mode");
    const AVCodec* encoder = EncoderOf(settings_.Kind);
    if (!encoder) throw Exception(std::string("No ") + name + " encoder");
    codec_ = std::make_unique<Codec>();
    Codec& c = *codec_;
    c.tags = tags;
    c.ctx = avcodec_alloc_context3(encoder);
    c.frame = av_frame_alloc();
    c.pkt = av_packet_alloc();
    if (!c.ctx || !c.frame || !c.pkt) throw Exception(std::string("Unable to start the ") + name + " encoder");
    AVCodecContext* ctx = c.ctx;
    ctx->sample_rate = static_cast<int>(rate);
    // One tick is one sample frame, so timestamps are plain sample counts.
    ctx->time_base = AVRational{1, static_cast<int>(rate)};
    // The speakers as the source has them, when the encoder knows that layout;
    // else the encoder's own layout for the count (ALAC has one a count).
    const std::uint32_t mask = ChannelMask() ? ChannelMask() : DefaultChannelMask(channels);
    // A mask can name another number of speakers than there are channels; such a layout is dropped
    // as well as one the encoder lacks.
    if (av_channel_layout_from_mask(&ctx->ch_layout, mask) < 0 || ctx->ch_layout.nb_channels != static_cast<int>(channels) ||
        !LayoutOffered(encoder, ctx->ch_layout)) {
        av_channel_layout_uninit(&ctx->ch_layout);
        const AVChannelLayout* own = encoder->ch_layouts;
        while (own && own->nb_channels && own->nb_channels != static_cast<int>(channels)) ++own;
        if (own && own->nb_channels) av_channel_layout_copy(&ctx->ch_layout, own);
        else av_channel_layout_default(&ctx->ch_layout, static_cast<int>(channels));
    }
    if (alac) {
        // 24-bit samples travel in 32-bit ones, so the encoder is told separately how many bits
        // count.
        bits_ = OutputBits(SourceBits(), SourceFloat());
        ctx->sample_fmt = bits_ == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
        ctx->bits_per_raw_sample = static_cast<int>(bits_);
    } else {
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx->bit_rate = static_cast<std::int64_t>(AacBitrateFor(settings_, channels)) * 1000;
        ctx->profile = FF_PROFILE_AAC_LOW;
    }
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the decoder's set-up goes into the container
    if (const int r = avcodec_open2(ctx, encoder, nullptr); r < 0)
        Fail((std::string("Unable to start the ") + name + " encoder").c_str(), r);

    if (const int r = avformat_alloc_output_context2(&c.fmt, nullptr, "ipod", nullptr); r < 0 || !c.fmt)
        Fail("Unable to start the M4A container", r);
    // Custom I/O leaves `pb` to Codec's destructor; the bit-exact flag keeps the library's version
    // out of the file.
    c.fmt->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    // Must come from av_malloc, since the library may free or replace it. It belongs to `pb` once
    // that exists; until then it is freed here.
    auto* buffer = static_cast<unsigned char*>(av_malloc(65536));
    if (!buffer) throw Exception("Unable to start the M4A container");
    c.fmt->pb = avio_alloc_context(buffer, 65536, 1, &c, nullptr, &Codec::Write, &Codec::Seek);
    if (!c.fmt->pb) {
        av_free(buffer);
        throw Exception("Unable to start the M4A container");
    }
    c.st = avformat_new_stream(c.fmt, nullptr);
    if (!c.st) throw Exception("Unable to start the M4A container");
    c.st->time_base = ctx->time_base;
    if (const int r = avcodec_parameters_from_context(c.st->codecpar, ctx); r < 0) Fail("Unable to start the M4A container", r);
    // The edit list's length counts in the movie's time scale: the sample
    // rate keeps it exact (the muxer's own, milliseconds, rounds it off).
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", rate, 0);
    // The dictionary is freed before the result is looked at, so a failure does not leak it.
    const int written = avformat_write_header(c.fmt, &options);
    av_dict_free(&options);
    if (written < 0) Fail("Unable to start the M4A container", written);
    // Known only once the encoder is open: the samples it puts in front of the audio.
    delay_ = static_cast<std::uint32_t>(std::max(ctx->initial_padding, 0));
    padding_ = 0;
}

void TMMM4aSink::EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) {
    Codec& c = *codec_;
    // Samples of all channels together, not frames.
    const std::size_t n = static_cast<std::size_t>(frames) * channels_;
    if (settings_.Kind == TOutputKind::Aac) {
        const float* f = AsFloats(pcm, frames);
        c.floats.insert(c.floats.end(), f, f + n);
    } else {
        const std::int32_t* v = AsInts(pcm, frames, bits_);
        c.ints.insert(c.ints.end(), v, v + n);
    }
    SendFrames(false);
}

// Sends whole codec frames and keeps the rest for the next call; `all` sends the rest too, as a
// short last frame. With a frame size of 1024 and 2500 frames held, two go out and 452 stay, or
// follow as a third.
void TMMM4aSink::SendFrames(bool all) {
    Codec& c = *codec_;
    AVCodecContext* ctx = c.ctx;
    const bool aac = settings_.Kind == TOutputKind::Aac;
    const std::size_t held = (aac ? c.floats.size() : c.ints.size()) / channels_;
    // An encoder that states no frame size gets blocks of 4096.
    const auto frameSize = static_cast<std::size_t>(ctx->frame_size > 0 ? ctx->frame_size : 4096);
    std::size_t at = 0;  // in frames
    while (held - at >= frameSize || (all && held > at)) {
        const std::size_t n = std::min(frameSize, held - at);
        AVFrame* f = c.frame;
        // The encoder may still hold the last frame's buffer, so each round lets go of it and
        // takes a new one instead of writing over it.
        av_frame_unref(f);
        f->nb_samples = static_cast<int>(n);
        f->format = ctx->sample_fmt;
        f->sample_rate = ctx->sample_rate;
        if (av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout) < 0) throw Exception("Unable to encode data");
        if (const int r = av_frame_get_buffer(f, 0); r < 0) Fail("Unable to encode data", r);
        for (unsigned ch = 0; ch < channels_; ++ch) {
            if (aac) {
                // From interleaved to one plane a channel: start at this channel's sample of frame
                // `at` and step by the channel count.
                const float* src = c.floats.data() + at * channels_ + ch;
                auto* dst = reinterpret_cast<float*>(f->data[ch]);
                for (std::size_t i = 0; i < n; ++i) dst[i] = src[i * channels_];
            } else if (bits_ == 16) {
                const std::int32_t* src = c.ints.data() + at * channels_ + ch;
                auto* dst = reinterpret_cast<std::int16_t*>(f->data[ch]);
                for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<std::int16_t>(src[i * channels_]);
            } else {
                // 24 bits at the top of 32, as the encoder reads them.
                const std::int32_t* src = c.ints.data() + at * channels_ + ch;
                auto* dst = reinterpret_cast<std::int32_t*>(f->data[ch]);
                // Shifted as unsigned so that negative samples are well defined: -1 becomes
                // 0xFFFFFF00, which is -256.
                for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(src[i * channels_]) << 8);
            }
        }
        f->pts = c.pts;
        c.pts += static_cast<std::int64_t>(n);
        if (const int r = avcodec_send_frame(ctx, f); r < 0) Fail("Unable to encode data", r);
        // Emptied after each frame: an encoder whose output is full refuses the next one, and that
        // would be raised as an error.
        TakePackets();
        at += n;
    }
    // Erased once after the loop, so the remainder is moved only once a call.
    if (aac) c.floats.erase(c.floats.begin(), c.floats.begin() + static_cast<std::ptrdiff_t>(at * channels_));
    else c.ints.erase(c.ints.begin(), c.ints.begin() + static_cast<std::ptrdiff_t>(at * channels_));
}

void TMMM4aSink::TakePackets() {
    Codec& c = *codec_;
    int r;
    while ((r = avcodec_receive_packet(c.ctx, c.pkt)) == 0) {
        ++c.packets;
        // The muxer may have changed the stream's time base when it wrote the header.
        av_packet_rescale_ts(c.pkt, c.ctx->time_base, c.st->time_base);
        c.pkt->stream_index = c.st->index;
        r = av_write_frame(c.fmt, c.pkt);
        // av_write_frame leaves the packet to the caller, so it is released before the result is
        // checked.
        av_packet_unref(c.pkt);
        if (r < 0) Fail("Unable to write the M4A container", r);
    }
    // EAGAIN means that the encoder wants more input, EOF that it is drained; both are normal ends
    // of the loop.
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) Fail("Unable to encode data", r);
}

// Drains the encoder before the trailer, and the trailer before the atoms are touched, since only
// then are the container's sizes and offsets final.
void TMMM4aSink::EndCodec() {
    Codec& c = *codec_;
    SendFrames(true);
    // A null frame tells the encoder that no more input comes, so that it gives out what it still
    // holds.
    if (const int r = avcodec_send_frame(c.ctx, nullptr); r < 0) Fail("Unable to end the stream", r);
    TakePackets();
    if (const int r = av_write_trailer(c.fmt); r < 0) Fail("Unable to end the M4A container", r);
    avio_flush(c.fmt->pb);
    if (!MoovFirst(c.file)) throw Exception("Unable to end the M4A container (its atoms do not add up)");
    TUserTexts texts;
    if (settings_.Kind == TOutputKind::Aac) {
        const auto frameSize = static_cast<std::uint64_t>(c.ctx->frame_size);
        const std::uint64_t coded = c.packets * frameSize, samples = static_cast<std::uint64_t>(c.pts);
        // 99 packets of 1024 are 101376 samples; less 100000 of audio and a delay of 1024, 352 are
        // padding. When the packets cover less than that, it is 0 instead of an unsigned wrap.
        padding_ = coded > samples + delay_ ? static_cast<std::uint32_t>(coded - samples - delay_) : 0;
        texts.emplace_back("iTunSMPB", ITunSmpbText(delay_, padding_, samples));
    }
    // The track's ReplayGain goes in with the tags: written later it would
    // grow the moov atom in place, and every byte behind it would move.
    if (TLoudnessMeter* meter = Meter()) {
        // The meter has no loudness until it is ended, and the gain would be missing.
        meter->End();
        for (auto& text : ReplayGainTexts(settings_.Kind, TReplayGain::OfTrack(*meter))) texts.push_back(std::move(text));
    }
    // TagLib is given the atoms in front of the media data and an empty mdat
    // for it: the tags live in moov, the chunk offsets it shifts point past
    // it, and the audio is not copied for it.
    const std::size_t mdat = MdatAt(c.file);
    std::vector<std::uint8_t> head(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(mdat));
    static const std::uint8_t kEmptyMdat[8] = {0, 0, 0, 8, 'm', 'd', 'a', 't'};
    head.insert(head.end(), std::begin(kEmptyMdat), std::end(kEmptyMdat));
    if (c.tags || !texts.empty())
        if (const std::string problem = WriteMp4Tags(head, c.tags ? &*c.tags : nullptr, texts); !problem.empty())
            throw Exception("Unable to write the tags of " + FileName() + ": " + problem);
    // The last 8 bytes are cut off below and the real mdat put in their place, which works only
    // while the empty one is still the last atom.
    if (head.size() < 8 || !std::equal(std::begin(kEmptyMdat), std::end(kEmptyMdat), head.end() - 8))
        throw Exception("Unable to write the tags of " + FileName() + ": the media data moved");
    // Only after tags were written: without them there need be no ilst to leave room behind.
    if ((c.tags || !texts.empty()) && !LeaveRoomAfterTags(head))
        throw Exception("Unable to write the tags of " + FileName() + ": its atoms do not add up");
    // The offsets in `head` already count the tags and the free room, so the media data must
    // follow directly.
    Emit(head.data(), head.size() - 8);
    Emit(c.file.data() + mdat, c.file.size() - mdat);
    // Swapping with an empty vector gives the memory back; clear() would keep it.
    std::vector<std::uint8_t>().swap(c.file);
}

// Nothing left to do: EndCodec has put the track's gain in with the tags.
void TMMM4aSink::WriteTrackGain(const TReplayGain&) {}

void TMMM4aSink::ReleaseCodec() { codec_.reset(); }

}  // namespace vac
