#pragma once
// Lossy sources copied as they are: the setting, which sources it copies,
// and the sink that writes such a copy. A copy keeps the source's audio
// bytes (MP3 frames with its own header frame; Ogg packets, the pages
// renumbered behind a new comment header) and gets the tags a converted
// file would; it is fed the decoded audio only to measure its loudness.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoders/CodecSink.h"
#include "engine/MMSoundFile.h"

namespace vac {

enum class TLossySources {
    Convert,     // every source is converted
    Copy,        // an MP3, Opus or Vorbis source is copied in its own kind, whatever the output format
    SameFormat,  // copied only when its kind is the output's (an MP3 in a RIFF/WAVE container is not)
};

// "convert", "copy", "same-format"; the parser takes these (any case) and nothing else.
const char* LossySourcesKey(TLossySources mode);
std::optional<TLossySources> ParseLossySourcesKey(const std::string& text);
// "LossySources" under `key`: same-format when absent or unknown.
TLossySources ReadLossySources(const std::string& key);
void WriteLossySources(const std::string& key, TLossySources mode);

// The output format of a lossy kind; none for None.
std::optional<TOutputKind> OutputKindOf(TLossyKind kind);
// Whether a source of `kind` is copied under `mode` when the output is
// `output` (`wavContainer`: MP3 data in a RIFF/WAVE file, which a raw MP3
// source is not).
bool CopiesLossySource(TLossyKind kind, TLossySources mode, TOutputKind output, bool wavContainer);

class TMMCopySink : public TMMCodecSink {
public:
    // `kind` is the source's (MP3, Opus or Vorbis); the copy is a raw stream.
    TMMCopySink(TOutputKind kind, std::string source);
    ~TMMCopySink() override;
    TOutputKind Kind() const { return kind_; }
    // Where an MP3 source's frames are, as the open's walk over them found;
    // `whole`, the file's bytes when the open holds them: copied from there.
    void SetMpegSpan(const MpegAudioSpan& span, std::shared_ptr<const std::vector<std::uint8_t>> whole = nullptr) {
        span_ = span;
        whole_ = std::move(whole);
    }

protected:
    void RenderTags(const TTrackTags& tags, std::vector<std::uint8_t>& head,
                    std::vector<std::uint8_t>& tail) const override;
    void BeginCodec(unsigned channels, std::uint32_t rate, const std::optional<TTrackTags>& tags) override;
    void EncodeFrames(const std::uint8_t* pcm, std::uint32_t frames) override;
    void EndCodec() override;
    void ReleaseCodec() override;
    void WriteTrackGain(const TReplayGain& gain) override;

private:
    void BeginOgg(const std::optional<TTrackTags>& tags);
    // Emits at least `bytes` more of the source's audio (whole Ogg pages), or all that is left.
    void CopySome(std::size_t bytes);

    TOutputKind kind_;
    std::string source_;
    int fd_ = -1;
    std::int64_t pos_ = 0, end_ = 0;  // the audio still to copy
    std::uint32_t serial_ = 0;        // Ogg: the stream whose pages are renumbered
    std::int64_t shift_ = 0;          // by this many
    std::vector<std::uint8_t> page_;
    std::optional<MpegAudioSpan> span_;
    std::shared_ptr<const std::vector<std::uint8_t>> whole_;
};

}  // namespace vac
