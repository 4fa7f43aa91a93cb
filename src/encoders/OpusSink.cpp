#include "encoders/OpusSink.h"

#include <opus/opusenc.h>

#include <random>

namespace vac {

TMMOpusSink::TMMOpusSink() : TMMCodecSink(TOutputKind::Opus) {}

TMMOpusSink::~TMMOpusSink() {
    try {
        ChainClose();
    } catch (...) {
    }
    ReleaseCodec();
}

namespace {

Exception OpusError(const char* what, int rc) { return Exception(std::string(what) + ": " + ope_strerror(rc)); }

}  // namespace

void TMMOpusSink::BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) {
    OggOpusComments* comments = ope_comments_create();
    if (!comments) throw Exception("Unable to start the Opus encoder");
    if (tags) {
        // The list (the cover's base64 in it) goes before the encoder takes
        // its own copy of the comments.
        for (const auto& [name, value] : TrackVorbisComments(*tags, true))
            if (ope_comments_add(comments, name.c_str(), value.c_str()) != OPE_OK) {
                ope_comments_destroy(comments);
                throw Exception("Unable to start the Opus encoder");
            }
    }
    OpusEncCallbacks callbacks{};
    callbacks.write = [](void* self, const unsigned char* data, opus_int32 count) {
        static_cast<TMMOpusSink*>(self)->Emit(data, static_cast<std::size_t>(count));
        return 0;
    };
    callbacks.close = [](void*) { return 0; };
    int rc = OPE_OK;
    // Family 0: one or two channels, no mapping table.
    enc_ = ope_encoder_create_callbacks(&callbacks, this, comments, static_cast<opus_int32>(rate),
                                        static_cast<int>(channels), 0, &rc);
    ope_comments_destroy(comments);  // the encoder keeps its own copy
    if (!enc_) throw OpusError("Unable to start the Opus encoder", rc);
    const int vbr = settings_.OpusMode == TOpusMode::Cbr ? 0 : 1;
    const int constrained = settings_.OpusMode == TOpusMode::ConstrainedVbr ? 1 : 0;
    // Streams chained into one file (or played as one) need serial numbers
    // of their own: the library's own pick is the same in every process.
    const auto serial = static_cast<opus_int32>(std::random_device{}());
    if ((rc = ope_encoder_ctl(enc_, OPE_SET_SERIALNO(serial))) != OPE_OK ||
        (rc = ope_encoder_ctl(enc_, OPUS_SET_BITRATE(OpusBitrateFor(settings_, channels) * 1000))) != OPE_OK ||
        (rc = ope_encoder_ctl(enc_, OPUS_SET_VBR(vbr))) != OPE_OK ||
        (rc = ope_encoder_ctl(enc_, OPUS_SET_VBR_CONSTRAINT(constrained))) != OPE_OK ||
        (rc = ope_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(settings_.OpusComplexity))) != OPE_OK)
        throw OpusError("Unable to set up the Opus encoder", rc);
}

void TMMOpusSink::EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) {
    if (const int rc = ope_encoder_write_float(enc_, AsFloats(pcm, frames), static_cast<int>(frames)); rc != OPE_OK)
        throw OpusError("Unable to encode data", rc);
}

void TMMOpusSink::EndCodec() {
    if (const int rc = ope_encoder_drain(enc_); rc != OPE_OK) throw OpusError("Unable to end the Opus stream", rc);
}

void TMMOpusSink::ReleaseCodec() {
    if (enc_) ope_encoder_destroy(enc_);
    enc_ = nullptr;
}

}  // namespace vac
