#pragma once
// The channels a track is written with: a source's speaker layout (its WAV
// channel mask), the order an Ogg codec wants them in, and the one downmix
// every writer uses (a stage of the chain, TMMChannelMix).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/MMDSPObj.h"

namespace vac {

// "Channels": as the source, stereo or mono.
enum class TChannelChoice { Keep, Stereo, Mono };
// "keep", "stereo", "mono" (the stored and command-line form), parsed in any case.
const char* ChannelChoiceKey(TChannelChoice choice);
std::optional<TChannelChoice> ParseChannelChoiceKey(const std::string& text);

// The most channels a layout here names (7.1); more are refused.
constexpr unsigned kMaxLayoutChannels = 8;

// The WAV (and FLAC) layout of `channels` when a file names none: 3 L R C,
// 4 L R Ls Rs, 5 L R C Ls Rs, 6 L R C LFE Ls Rs, 7 L R C LFE Cs Ls Rs,
// 8 L R C LFE Lb Rb Ls Rs.
std::uint32_t DefaultChannelMask(unsigned channels);
// The mask of a format record: an extensible record's own when it names as
// many speakers as there are channels, else the default for the count.
std::uint32_t ChannelMaskOf(const WAVEFORMATEX& format);
// "mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1", "7.1", else "N-channel".
std::string ChannelLayoutName(unsigned channels, std::uint32_t mask);

// The channels written for a source of `channels` with `choice`: Keep keeps
// them (at most 2 for MP3, `stereoOnly`), Stereo gives at most 2, Mono 1.
unsigned OutputChannels(unsigned channels, TChannelChoice choice, bool stereoOnly);

// For an output channel of Vorbis order (Opus mapping family 1 and Ogg
// Vorbis: L C R, Ls Rs, ..., LFE last), the source channel of WAV order
// that feeds it.
std::vector<unsigned> VorbisChannelOrder(unsigned channels);

// The downmix matrix, out x in, row-major: stereo by ITU-R BS.775 (L' = L +
// 0.7071 C + 0.7071 Ls, R' likewise, LFE left out, other speakers by their
// side), each row divided by the largest row sum so no sum can clip; mono is
// the mean of the two. `out` is 1 or 2.
std::vector<double> DownmixMatrix(unsigned channels, std::uint32_t mask, unsigned out);

// A stage of the chain that hands on fewer channels than it receives, mixed
// by DownmixMatrix, in the sample format it receives (PCM 8..32 bits or
// float, plain or extensible; the output is a plain record). With no target
// or a target not below the input's channels it passes everything through.
class TMMChannelMix : public TMMDSPComponent {
public:
    TMMChannelMix();
    ~TMMChannelMix() override;
    // 0: pass through.
    void SetChannels(unsigned channels);
    unsigned Channels() const { return channels_; }
    void InputFormatChanged(const WAVEFORMATEX* format) override;
    void DeliverBuffer(PWaveHdr lpWaveHdr) override;
    bool Mixing() const { return !matrix_.empty(); }

private:
    unsigned channels_ = 0;
    WaveFormatPtr input_;
    std::vector<double> matrix_;
    std::vector<std::uint8_t> out_;
    TMMBufferHeader header_{};
};

}  // namespace vac
