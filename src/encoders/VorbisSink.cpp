#include "encoders/VorbisSink.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <random>

namespace vac {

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
    const int serial = static_cast<int>(std::random_device{}());
    ogg_stream_init(&s.stream, serial);
    s.streamInit = true;
    // The library keeps a copy of the comment packet it makes for as long
    // as the stream: it makes one of no comments, and the real one (which
    // may hold a cover of megabytes) is made apart and let go once paged.
    ogg_packet id, none, codebooks;
    if (vorbis_analysis_headerout(&s.dsp, &s.comment, &id, &none, &codebooks) != 0)
        throw Exception("Unable to start the Vorbis encoder");
    if (tags)
        for (const auto& [name, value] : TrackVorbisComments(*tags, true))
            vorbis_comment_add_tag(&s.comment, name.c_str(), value.c_str());
    ogg_packet comments;
    if (vorbis_commentheader_out(&s.comment, &comments) != 0) throw Exception("Unable to start the Vorbis encoder");
    vorbis_comment_clear(&s.comment);
    s.commentInit = false;
    ogg_stream_packetin(&s.stream, &id);
    ogg_stream_packetin(&s.stream, &comments);
    ogg_packet_clear(&comments);
    ogg_stream_packetin(&s.stream, &codebooks);
    // The audio starts on a page of its own, as the format asks.
    ogg_page page;
    while (ogg_stream_flush(&s.stream, &page) != 0) {
        Emit(page.header, static_cast<std::size_t>(page.header_len));
        Emit(page.body, static_cast<std::size_t>(page.body_len));
    }
    // The stream's buffer keeps the size of its largest page: the audio goes
    // on in a fresh one that carries the count on.
    ogg_stream_state audio;
    ogg_stream_init(&audio, serial);
    audio.b_o_s = s.stream.b_o_s;
    audio.pageno = s.stream.pageno;
    audio.packetno = s.stream.packetno;
    audio.granulepos = s.stream.granulepos;
    ogg_stream_clear(&s.stream);
    s.stream = audio;
}

void TMMVorbisSink::EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) {
    State& s = *state_;
    const float* floats = AsFloats(pcm, frames);
    float** planes = vorbis_analysis_buffer(&s.dsp, static_cast<int>(frames));
    for (std::uint32_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels_; ++c) planes[c][i] = floats[static_cast<std::size_t>(i) * channels_ + c];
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
