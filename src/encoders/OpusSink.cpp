#include "encoders/OpusSink.h"

#include <opus/opusenc.h>

#include <algorithm>
#include <exception>
#include <random>
#include <utility>

#include "encoders/OggComments.h"
#include "engine/ChannelMix.h"
#include "format/Bytes.h"

namespace vac {

TMMOpusSink::TMMOpusSink() : TMMCodecSink(TOutputKind::Opus) {}

// A base destructor could no longer reach this class's overrides, so closing is done here. An
// exception must not leave a destructor, and the codec is released whether or not closing threw.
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
    if (tags)
        for (const auto& [name, value] : TrackVorbisComments(*tags))
            if (ope_comments_add(comments, name.c_str(), value.c_str()) != OPE_OK) {
                ope_comments_destroy(comments);
                throw Exception("Unable to start the Opus encoder");
            }
    // The comment header is paged again (Page): the cover goes in, and the
    // room for the ReplayGain values.
    cover_ = tags ? tags->Cover : std::nullopt;
    tagsAt_ = 0;
    tagsDone_ = false;
    tagsPacket_.clear();
    pageShift_ = 0;
    OpusEncCallbacks callbacks{};
    callbacks.write = [](void* self, const unsigned char* data, opus_int32 count) {
        // Nothing may be raised through the library: the error is raised after its call.
        auto* sink = static_cast<TMMOpusSink*>(self);
        try {
            sink->Page(data, static_cast<std::size_t>(count));
        } catch (...) {
            if (!sink->pageError_) sink->pageError_ = std::current_exception();
        }
        return 0;
    };
    callbacks.close = [](void*) { return 0; };
    int rc = OPE_OK;
    // Family 0: one or two channels, no mapping table; family 1 up to 8 in
    // the Vorbis order (EncodeFrames reorders).
    sourceRate_ = rate;
    resampler_.reset();
    if (rate != 48000) {
        try {
            // Flat to 94 % of the lower Nyquist frequency, the library's own
            // resampler's cut-off: nothing of the band is given up.
            resampler_ = std::make_unique<TResampler>(channels, rate, 48000, 0.94);
        } catch (...) {
            ope_comments_destroy(comments);
            throw;
        }
    }
    enc_ = ope_encoder_create_callbacks(&callbacks, this, comments, 48000, static_cast<int>(channels),
                                        channels > 2 ? 1 : 0, &rc);
    order_ = channels > 2 ? VorbisChannelOrder(channels) : std::vector<unsigned>{};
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

void TMMOpusSink::Page(const std::uint8_t* page, std::size_t size) {
    // The library hands over one whole page a call.
    if (size < 27 || size < 27u + page[26]) {
        Emit(page, size);
        return;
    }
    const std::uint32_t sequence = format::Le32(page + 18);
    if (sequence == 0) {
        // The identification header: the library was given 48 kHz, the
        // source's own rate goes in (a player may resample back to it).
        const std::size_t head = 27u + page[26];
        pageCopy_.assign(page, page + size);
        if (size >= head + 16 && std::equal(page + head, page + head + 8, "OpusHead")) {
            format::PutLe32(pageCopy_.data() + head + 12, sourceRate_);
            RenumberOggPage(pageCopy_.data(), size, 0);
        }
        Emit(pageCopy_.data(), size);
        tagsAt_ += size;
        return;
    }
    if (!tagsDone_) {
        // The comment header's pages: its packet is gathered, then paged again.
        const std::size_t header = 27u + page[26];
        tagsPacket_.insert(tagsPacket_.end(), page + header, page + size);
        if (page[26] > 0 && page[26 + page[26]] == 255) return;  // the packet goes on
        const TOggCommentPacket packet(std::move(tagsPacket_), 8, cover_ ? &*cover_ : nullptr);
        tagsPacket_ = {};
        const std::uint32_t pages = EmitCommentPages(
            packet, format::Le32(page + 14), 1, [this](const std::uint8_t* p, std::size_t n) { Emit(p, n); }, tagsAt_);
        pageShift_ = pages - sequence;
        tagsDone_ = true;
        cover_.reset();  // paged: the track no longer holds the image
        return;
    }
    pageCopy_.assign(page, page + size);
    RenumberOggPage(pageCopy_.data(), size, sequence + pageShift_);
    Emit(pageCopy_.data(), size);
}

void TMMOpusSink::EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) {
    const float* floats = AsFloats(pcm, frames);
    if (!order_.empty()) {
        const std::size_t n = order_.size();
        ordered_.resize(static_cast<std::size_t>(frames) * n);
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < n; ++c) ordered_[i * n + c] = floats[i * n + order_[c]];
        floats = ordered_.data();
    }
    if (resampler_) {
        std::size_t made = 0;
        floats = resampler_->Process(floats, frames, made);
        Write(floats, made);
    } else {
        Write(floats, frames);
    }
}

void TMMOpusSink::Write(const float* floats, std::size_t frames) {
    if (frames == 0) return;
    const int rc = ope_encoder_write_float(enc_, floats, static_cast<int>(frames));
    if (pageError_) std::rethrow_exception(std::exchange(pageError_, nullptr));
    if (rc != OPE_OK) throw OpusError("Unable to encode data", rc);
}

void TMMOpusSink::EndCodec() {
    if (resampler_) {
        std::size_t made = 0;
        const float* floats = resampler_->Flush(made);
        Write(floats, made);
    }
    const int rc = ope_encoder_drain(enc_);
    if (pageError_) std::rethrow_exception(std::exchange(pageError_, nullptr));
    if (rc != OPE_OK) throw OpusError("Unable to end the Opus stream", rc);
}

void TMMOpusSink::ReleaseCodec() {
    if (enc_) ope_encoder_destroy(enc_);
    enc_ = nullptr;
    resampler_.reset();
    cover_.reset();
    pageCopy_ = {};
    ordered_ = {};
}

}  // namespace vac
