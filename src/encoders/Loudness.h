#pragma once
// The ReplayGain setting and the loudness of a track as it goes into its encoder (EBU R128 integrated
// loudness) and its sample peak, for ReplayGain. The measuring state is kept
// after the track ends, so an album's loudness is the one of its tracks
// together, not an average of theirs.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    // Raises an Exception when the measure cannot be set up (no channels, a
    // rate the filter has no coefficients for, no memory).
    TLoudnessMeter(unsigned channels, std::uint32_t rate);
    ~TLoudnessMeter();
    TLoudnessMeter(const TLoudnessMeter&) = delete;
    TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

    // The speakers of the channels (a WAV channel mask; 0: the default for the
    // count), which weigh them as ITU-R BS.1770 does: the surrounds more, the
    // LFE not at all. Before the first Add.
    void SetChannelMask(std::uint32_t mask);

    // Interleaved frames: 16-bit, integers of `bits` (8..32) or floats in -1..1.
    // The filtering runs on a thread of the meter's own, beside the encoder;
    // these only hand over a copy (and wait when far ahead of it).
    void Add(const std::int16_t* samples, std::size_t frames);
    void Add(const std::int32_t* samples, std::size_t frames, unsigned bits);
    void Add(const float* samples, std::size_t frames);

    // Ends the measure: waits until all that was added is measured and ends
    // the meter's thread. Nothing is to be added after it; a second call does
    // nothing.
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
    // Room for `samples` more in the block being filled.
    float* Room(std::size_t samples);
    // Hands the block over once it is big enough, or whatever it holds.
    void Hand(bool all);
    void Run();

    void* state_ = nullptr;  // the library's state, whose type has no name to declare
    unsigned channels_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<float>> queue_;  // blocks to measure, in order
    std::vector<std::vector<float>> spare_;  // measured blocks, for reuse
    std::vector<float> filling_;  // whole frames
    float peak_ = 0;
    // The meter's thread's: frames fed, the frames of 100 ms, the blocks measured.
    std::uint64_t fed_ = 0;
    std::uint64_t step_ = 0;
    std::vector<double> blocks_;
    bool ending_ = false;  // under lock_: the thread ends once the queue is empty
    bool ended_ = false;   // the thread has ended: the state is this thread's to read
    std::thread worker_;
};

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
