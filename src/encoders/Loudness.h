#pragma once
// The ReplayGain setting and the loudness of a track as it goes into its encoder (EBU R128 integrated
// loudness) and its sample peak, for ReplayGain. The measuring state is kept
// after the track ends, so an album's loudness is the one of its tracks
// together, not an average of theirs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoders/OutputFormat.h"
#include "tags/UserTexts.h"

namespace vac {

// ReplayGain 2.0 aims at -18 LUFS; Opus's R128 gains at -23 LUFS.
constexpr double kReplayGainReference = -18.0;
constexpr double kR128Reference = -23.0;

enum class TReplayGainMode { Off, Track, Album };  // Album: track and album values

// The stored and command-line form: "off", "track", "album"; the parser
// takes them in any case and nothing else.
const char* ReplayGainModeKey(TReplayGainMode mode);
std::optional<TReplayGainMode> ParseReplayGainMode(const std::string& text);
// The value "ReplayGain" under `key` of the user's settings, beside the
// output format's; track and album when absent or unknown.
TReplayGainMode ReadReplayGainMode(const std::string& key);
void WriteReplayGainMode(const std::string& key, TReplayGainMode mode);

class TLoudnessMeter {
public:
    // Raises an Exception when the measure cannot be set up (no channels or
    // more than 64, a rate below 4 kHz or above 768 kHz).
    TLoudnessMeter(unsigned channels, std::uint32_t rate);
    ~TLoudnessMeter();
    TLoudnessMeter(const TLoudnessMeter&) = delete;
    TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

    // The speakers of the channels (a WAV channel mask; 0: the default for the
    // count), which weigh them as ITU-R BS.1770 does: the surrounds 1.41, the
    // LFE not at all. Before the first Add.
    void SetChannelMask(std::uint32_t mask);

    // Interleaved frames: 16-bit, integers of `bits` (8..32) or floats in -1..1.
    // Measured on the caller's thread, a few seconds of audio at a time.
    void Add(const std::int16_t* samples, std::size_t frames);
    void Add(const std::int32_t* samples, std::size_t frames, unsigned bits);
    void Add(const float* samples, std::size_t frames);

    // Ends the measure: what is still held is measured and the buffers are
    // freed. Nothing is to be added after it; a second call does nothing.
    void End();

    // Integrated loudness in LUFS of the ended measure; none before End and
    // for audio that is silent or shorter than one 400 ms block.
    std::optional<double> Loudness() const;
    // The largest sample, 1.0 at full scale.
    double Peak() const;

    // Of several tracks measured together (an album), each ended: none when
    // one is not or no track has a loudness.
    static std::optional<double> Loudness(const std::vector<const TLoudnessMeter*>& tracks);

    // The mean square (channel-weighted, K-filtered) of each 400 ms gating
    // block of the ended measure, every 100 ms, as BS.1770 gates them: what
    // lets an album's loudness be had again without the audio.
    const std::vector<double>& Blocks() const { return blocks_; }
    // The integrated loudness of blocks (of one track or several): absolute
    // gate at -70 LUFS, relative gate 10 LU below; none for silence.
    static std::optional<double> LoudnessOfBlocks(const std::vector<double>& blocks);

private:
    // Converts whole frames into the channels' buffers, measuring each batch as it fills.
    template <class Convert>
    void Take(std::size_t frames, Convert convert);
    // Measures the first `steps` steps of 100 ms held.
    void Measure(std::size_t steps);

    unsigned channels_;
    std::size_t step_;    // frames of 100 ms
    std::size_t warmUp_;  // frames each segment's filter runs before its own
    unsigned perLane_;    // steps of each segment
    std::vector<float> weights_;  // per channel
    std::vector<float> coefs_;    // the filter's, in the measuring kernel's order
    // Per channel: the warm-up's frames of what came before, then the batch being filled.
    std::unique_ptr<float[]> held_;
    std::size_t stride_ = 0;  // floats per channel in held_
    std::size_t have_ = 0;    // frames of the batch held
    float peak_ = 0;
    double recent_[3] = {};  // the weighted sums of the last three steps
    std::uint64_t steps_ = 0;
    std::vector<double> blocks_;
    bool ended_ = false;
};

// For tests and benchmarks: the meter's plain code even where the processor
// has the vector units of its faster code (false, the default: the fastest).
void UsePlainLoudnessCode(bool plain);

// The values a file gets; each one only when it is there.
struct TReplayGain {
    std::optional<double> trackGain, trackPeak, albumGain, albumPeak;  // dB, linear
    // Track gain and peak from an ended meter (none when it has no loudness).
    static TReplayGain OfTrack(const TLoudnessMeter& meter);
};

// "-6.52 dB", "0.988525": the texts of the ReplayGain tags.
std::string GainText(double db);
std::string PeakText(double peak);
// An R128 gain (Q7.8 relative to -23 LUFS) for a ReplayGain gain, kept in
// range: "-1408".
std::string R128GainText(double replayGainDb);

// The tags of the values a file of `kind` carries: REPLAYGAIN_TRACK_GAIN,
// _TRACK_PEAK, _ALBUM_GAIN, _ALBUM_PEAK; for Opus R128_TRACK_GAIN and
// R128_ALBUM_GAIN (its header's output gain stays 0).
TUserTexts ReplayGainTexts(TOutputKind kind, const TReplayGain& gain);
TTaggedFormat TaggedFormatOf(TOutputKind kind);

// Puts the track's gain and peak into the LAME tag of a header frame (Info
// or Xing) and renews the tag's CRC; false when the frame has no LAME tag.
bool PutLameReplayGain(std::vector<std::uint8_t>& frame, double gainDb, double peak);

}  // namespace vac
