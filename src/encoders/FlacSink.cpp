#include "encoders/FlacSink.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cstdio>
#include <cstring>

#include "engine/ChannelMix.h"
#include "tags/CoverArt.h"

namespace vac {

struct TMMFlacSink::Codec {
    FLAC__StreamEncoder* enc = nullptr;
    FLAC__StreamMetadata* comments = nullptr;
    FLAC__StreamMetadata* padding = nullptr;
    FLAC__StreamMetadata* picture = nullptr;
    TCoverBytes image;  // the picture block's data points into it
    ~Codec() {
        // Deleting an unfinished encoder finishes it: its callbacks still find the sink.
        if (enc) FLAC__stream_encoder_delete(enc);
        if (comments) FLAC__metadata_object_delete(comments);
        if (padding) FLAC__metadata_object_delete(padding);
        if (picture) {
            picture->data.picture.data = nullptr;  // the cover's own, not the block's
            FLAC__metadata_object_delete(picture);
        }
    }
};

TMMFlacSink::TMMFlacSink() : TMMCodecSink(TOutputKind::Flac) {}

TMMFlacSink::~TMMFlacSink() {
    // A destructor must not throw, so an error from the close is dropped. The codec is released
    // here, while streamInfo_ still exists, because deleting an unfinished encoder runs the
    // callbacks that use it.
    try {
        ChainClose();
    } catch (...) {
    }
    ReleaseCodec();
}

unsigned TMMFlacSink::OutputBits(unsigned sourceBits, bool sourceFloat) {
    if (sourceFloat || sourceBits > 16) return 24;
    return 16;
}

void TMMFlacSink::Fail(const char* what) const {
    // Needs the encoder to exist still. The resolved text gives the verify decoder's state when
    // the error lies there.
    const char* state = codec_ && codec_->enc ? FLAC__stream_encoder_get_resolved_state_string(codec_->enc) : "no encoder";
    throw Exception(std::string(what) + " (" + state + ")");
}

std::uint32_t FlacPaddingLength(std::uint64_t commentsLength) {
    // "fLaC", STREAMINFO, then the comments' header and body, the padding's header.
    const std::uint64_t before = 4 + 4 + 34 + 4 + commentsLength + 4;
    if (before + kFlacValuesRoom <= kFlacHeadBlock) return static_cast<std::uint32_t>(kFlacHeadBlock - before);
    return kFlacFixedRoom;
}

namespace {

// The 34 bytes of a STREAMINFO block's body.
std::array<std::uint8_t, 34> StreamInfoBody(const FLAC__StreamMetadata_StreamInfo& si) {
    std::array<std::uint8_t, 34> b{};
    // Writes big-endian, as FLAC stores these numbers: 4096 in two bytes becomes 0x10 0x00.
    auto put = [&b](std::size_t at, std::uint64_t value, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
    };
    put(0, si.min_blocksize, 2);
    put(2, si.max_blocksize, 2);
    put(4, si.min_framesize, 3);
    put(7, si.max_framesize, 3);
    // Eight bytes hold four fields: 20 bits of sample rate, 3 of channels less one, 5 of bits per
    // sample less one and 36 of total samples. For 44100 Hz, 2 channels and 16 bits the first 28
    // bits are 0xAC442F.
    const std::uint64_t packed = static_cast<std::uint64_t>(si.sample_rate) << 44 |
                                 static_cast<std::uint64_t>(si.channels - 1) << 41 |
                                 static_cast<std::uint64_t>(si.bits_per_sample - 1) << 36 |
                                 (si.total_samples & 0xFFFFFFFFFull);
    put(10, packed, 8);
    for (unsigned i = 0; i < 16; ++i) b[18 + i] = si.md5sum[i];
    return b;
}

// The cover as a PICTURE block (front cover), its data the cover's own
// buffer (held in `kept`, not copied); null when the library refuses it.
FLAC__StreamMetadata* PictureBlock(const TCoverArt& cover, TCoverBytes& kept) {
    FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
    if (!block) return nullptr;
    const TCoverShape shape = CoverShapeOf(cover).value_or(TCoverShape{});
    FLAC__StreamMetadata_Picture& p = block->data.picture;
    p.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    p.width = shape.Width;
    p.height = shape.Height;
    p.depth = shape.Depth;
    std::string mime = cover.Mime;
    std::string description = FlacPictureDescription(cover);
    // The texts are copied; the image is lent, and taken back before the block is deleted.
    kept = cover.Data;
    if (!FLAC__metadata_object_picture_set_mime_type(block, mime.data(), true) ||
        !FLAC__metadata_object_picture_set_description(block, reinterpret_cast<FLAC__byte*>(description.data()), true) ||
        !FLAC__metadata_object_picture_set_data(block, const_cast<FLAC__byte*>(kept.data()),
                                                static_cast<FLAC__uint32>(kept.size()), false)) {
        block->data.picture.data = nullptr;
        FLAC__metadata_object_delete(block);
        return nullptr;
    }
    return block;
}

}  // namespace

void TMMFlacSink::BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) {
    streamInfo_.reset();
    bits_ = OutputBits(SourceBits(), SourceFloat());
    codec_ = std::make_unique<Codec>();
    FLAC__StreamEncoder* enc = codec_->enc = FLAC__stream_encoder_new();
    if (!enc) throw Exception("Unable to start the FLAC encoder");
    // Every frame is decoded again and compared with its source as it is written.
    bool ok = FLAC__stream_encoder_set_verify(enc, true) &&
              FLAC__stream_encoder_set_compression_level(enc, static_cast<unsigned>(settings_.FlacLevel)) &&
              FLAC__stream_encoder_set_channels(enc, channels) &&
              FLAC__stream_encoder_set_bits_per_sample(enc, bits_) &&
              FLAC__stream_encoder_set_sample_rate(enc, rate);
    // A layout other than FLAC's own for the count is named as the flac tools name it.
    std::vector<std::pair<std::string, std::string>> fields;
    if (const std::uint32_t mask = ChannelMask(); mask != 0 && mask != DefaultChannelMask(channels)) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(mask));
        fields.emplace_back("WAVEFORMATEXTENSIBLE_CHANNEL_MASK", text);
    }
    if (ok) {
        // Always a comment block, with padding right behind it: the ReplayGain
        // values go into that room once the stream is written, in place.
        FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        codec_->comments = block;
        ok = block != nullptr;
        if (tags)
            for (auto& field : TrackVorbisComments(*tags)) fields.push_back(std::move(field));
        for (const auto& [name, value] : fields) {
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            ok = ok && FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str()) &&
                 FLAC__metadata_object_vorbiscomment_append_comment(block, entry, false);
        }
        if (ok) codec_->padding = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
        ok = ok && codec_->padding;
        if (ok) {
            // The encoder writes its own vendor string in place of the block's.
            const std::uint64_t commentsLength =
                block->length - block->data.vorbis_comment.vendor_string.length + std::strlen(FLAC__VENDOR_STRING);
            codec_->padding->length = FlacPaddingLength(commentsLength);
        }
        FLAC__StreamMetadata* blocks[3] = {block, codec_->padding, nullptr};
        const bool cover = tags && tags->Cover;
        if (ok && cover) blocks[2] = codec_->picture = PictureBlock(*tags->Cover, codec_->image);
        ok = ok && (!cover || blocks[2]) && FLAC__stream_encoder_set_metadata(enc, blocks, blocks[2] ? 3 : 2);
    }
    if (!ok) Fail("Unable to set up the FLAC encoder");
    const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte data[], size_t count, uint32_t, uint32_t,
                          void* self) {
        static_cast<TMMFlacSink*>(self)->Emit(data, count);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    // No seek callback: the output is not seekable while it is written, so
    // the final STREAMINFO comes to this callback and goes in at the close.
    const auto metadata = [](const FLAC__StreamEncoder*, const FLAC__StreamMetadata* m, void* self) {
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<TMMFlacSink*>(self)->streamInfo_ = StreamInfoBody(m->data.stream_info);
    };
    if (FLAC__stream_encoder_init_stream(enc, write, nullptr, nullptr, metadata, this) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        Fail("Unable to start the FLAC encoder");
}

void TMMFlacSink::EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) {
    if (!FLAC__stream_encoder_process_interleaved(codec_->enc, AsInts(pcm, frames, bits_), frames))
        Fail("Unable to encode data");
}

void TMMFlacSink::EndCodec() {
    // Also where a verification failure of the last frames shows.
    const bool ok = FLAC__stream_encoder_finish(codec_->enc);
    // Finishing flushes the last partial block and then calls the metadata callback, so
    // streamInfo_ is filled by now if the library sent the block.
    if (!ok || !streamInfo_) Fail("Unable to end the FLAC stream");
}

void TMMFlacSink::OutputClosed() {
    if (!streamInfo_) throw Exception("Unable to end the FLAC stream");
    // Behind "fLaC" and the block's four-byte header.
    RewriteOutput(8, streamInfo_->data(), streamInfo_->size());
}

void TMMFlacSink::ReleaseCodec() {
    codec_.reset();
}

}  // namespace vac
