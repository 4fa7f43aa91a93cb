#include "encoders/VorbisSink.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <random>

#include "encoders/OggComments.h"
#include "engine/ChannelMix.h"

namespace vac {

// Each library struct has a flag that is set only after its init call, so a throw halfway through
// BeginCodec clears just what was set up. Clearing runs in reverse because the block refers to the
// dsp state and that to the info; these inner pointers also mean a State must not be copied or
// moved.
struct TMMVorbisSink::State {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    bool infoInit = false, commentInit = false, dspInit = false, blockInit = false, streamInit = false;

    ~State() {
        if (streamInit) ogg_stream_clear(&stream);
        if (blockInit) vorbis_block_clear(&block);
        if (dspInit) vorbis_dsp_clear(&dsp);
        if (commentInit) vorbis_comment_clear(&comment);
        if (infoInit) vorbis_info_clear(&info);
    }
};

TMMVorbisSink::TMMVorbisSink() : TMMCodecSink(TOutputKind::Vorbis) {}

// Closing needs this class's overrides, which a base destructor can no longer reach. The release
// stands after the catch so that it runs even when closing throws.
TMMVorbisSink::~TMMVorbisSink() {
    try {
        ChainClose();
    } catch (...) {
    }
    ReleaseCodec();
}

void TMMVorbisSink::BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    vorbis_info_init(&s.info);
    s.infoInit = true;
    if (vorbis_encode_init_vbr(&s.info, static_cast<long>(channels), static_cast<long>(rate),
                               static_cast<float>(settings_.VorbisQuality) / 10.0f) != 0)
        throw Exception("Unable to start the Vorbis encoder");
    vorbis_comment_init(&s.comment);
    s.commentInit = true;
    if (vorbis_analysis_init(&s.dsp, &s.info) != 0) throw Exception("Unable to start the Vorbis encoder");
    s.dspInit = true;
    vorbis_block_init(&s.dsp, &s.block);
    s.blockInit = true;
    // Streams chained into one file need serial numbers of their own.
    const auto serial = static_cast<std::uint32_t>(std::random_device{}());
    ogg_stream_init(&s.stream, static_cast<int>(serial));
    s.streamInit = true;
    // The cover is not given to the library, which would hold its comment
    // packet for as long as the stream: it goes in as the packet is paged.
    if (tags)
        for (const auto& [name, value] : TrackVorbisComments(*tags))
            vorbis_comment_add_tag(&s.comment, name.c_str(), value.c_str());
    ogg_packet id, comments, codebooks;
    if (vorbis_analysis_headerout(&s.dsp, &s.comment, &id, &comments, &codebooks) != 0)
        throw Exception("Unable to start the Vorbis encoder");
    const auto emit = [this](const std::uint8_t* p, std::size_t n) { Emit(p, n); };
    ogg_page page;
    const auto flush = [&] {
        while (ogg_stream_flush(&s.stream, &page) != 0) {
            Emit(page.header, static_cast<std::size_t>(page.header_len));
            Emit(page.body, static_cast<std::size_t>(page.body_len));
        }
    };
    // The comment header is paged here, on pages of its own: the cover goes
    // in, and the room for the ReplayGain values.
    ogg_stream_packetin(&s.stream, &id);
    std::uint64_t at = 0;
    while (ogg_stream_flush(&s.stream, &page) != 0) {
        Emit(page.header, static_cast<std::size_t>(page.header_len));
        Emit(page.body, static_cast<std::size_t>(page.body_len));
        at += static_cast<std::uint64_t>(page.header_len + page.body_len);
    }
    const TOggCommentPacket packet(std::vector<std::uint8_t>(comments.packet, comments.packet + comments.bytes), 7,
                                   tags && tags->Cover ? &*tags->Cover : nullptr);
    const std::uint32_t pages = EmitCommentPages(packet, serial, static_cast<std::uint32_t>(s.stream.pageno), emit, at);
    s.stream.pageno += static_cast<long>(pages);
    s.stream.packetno += 1;
    ogg_stream_packetin(&s.stream, &codebooks);
    // The audio starts on a page of its own, as the format asks.
    flush();
}

void TMMVorbisSink::EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) {
    State& s = *state_;
    const float* floats = AsFloats(pcm, frames);
    float** planes = vorbis_analysis_buffer(&s.dsp, static_cast<int>(frames));
    // The Vorbis order of the channels (L C R, ..., LFE last) from the WAV order.
    const std::vector<unsigned> order = VorbisChannelOrder(channels_);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels_; ++c)
            planes[c][i] = floats[static_cast<std::size_t>(i) * channels_ + order[c]];
    if (vorbis_analysis_wrote(&s.dsp, static_cast<int>(frames)) != 0) throw Exception("Unable to encode data");
    Pump();
}

void TMMVorbisSink::EndCodec() {
    // No samples marks the end: the last packet's granule is the sample count.
    if (vorbis_analysis_wrote(&state_->dsp, 0) != 0) throw Exception("Unable to end the Vorbis stream");
    Pump();
    ogg_page page;
    while (ogg_stream_flush(&state_->stream, &page) != 0) {
        Emit(page.header, static_cast<std::size_t>(page.header_len));
        Emit(page.body, static_cast<std::size_t>(page.body_len));
    }
}

// One block may give several packets, and a packet may complete a page or none. ogg_stream_pageout
// returns 0 until enough has gathered, so the remainder waits in the stream for the next call or
// for the flush in EndCodec.
void TMMVorbisSink::Pump() {
    State& s = *state_;
    ogg_packet packet;
    ogg_page page;
    while (vorbis_analysis_blockout(&s.dsp, &s.block) == 1) {
        if (vorbis_analysis(&s.block, nullptr) != 0 || vorbis_bitrate_addblock(&s.block) != 0)
            throw Exception("Unable to encode data");
        while (vorbis_bitrate_flushpacket(&s.dsp, &packet) == 1) {
            ogg_stream_packetin(&s.stream, &packet);
            while (ogg_stream_pageout(&s.stream, &page) != 0) {
                Emit(page.header, static_cast<std::size_t>(page.header_len));
                Emit(page.body, static_cast<std::size_t>(page.body_len));
            }
        }
    }
}

void TMMVorbisSink::ReleaseCodec() {
    state_.reset();
}

}  // namespace vac
