#pragma once
// Signals, an independent decoder (libmpg123) and an MPEG frame walker for
// checking what the encoder libraries write.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/WavGen.h"

namespace vac::test {
using Pcm = std::vector<std::int16_t>;  // interleaved

// Sine tones, one frequency per channel, `frames` sample frames long.
Pcm Tones(const std::vector<double>& hz, int rate, std::size_t frames, double amplitude = 8000);
// Linear sweeps, channel c from 200·(c+1) to 3000·(c+1) Hz: no two stretches
// alike, so a decoded copy can be aligned without doubt.
Pcm Sweep(int channels, int rate, std::size_t frames, double amplitude = 8000);
// The little-endian bytes of PCM samples, as a WAV data chunk holds them.
Bytes ToBytes(const Pcm& pcm);
// Two channels mixed to one the way a mono encoder sink does: (L + R) / 2.
Pcm MixToMono(const Pcm& stereo);

// Deterministic white noise.
Pcm Noise(int channels, std::size_t frames, double amplitude = 20000, std::uint32_t seed = 1);

struct Decoded {
    long rate = 0;
    int channels = 0;
    Pcm pcm;
    long long reportedLength = -1;  // the decoder's own idea of the length, in sample frames
    std::size_t Frames() const { return channels ? pcm.size() / static_cast<std::size_t>(channels) : 0; }
};

// Decodes an MPEG stream in a file. With `gapless` the decoder trims the
// encoder delay and padding when the stream tells it how.
Decoded DecodeFile(const std::string& path, bool gapless);
Decoded DecodeBytes(const Bytes& mp3, bool gapless);

struct FrameHeader {
    std::size_t offset = 0;
    std::size_t length = 0;
    int version = 1;  // 1, 2, or 25 for MPEG 2.5
    int bitrateKbps = 0;
    int rate = 0;
    bool crc = false;
    bool padding = false;
    bool privateBit = false;
    int mode = 0;  // 0 stereo, 1 joint, 2 dual, 3 mono
    bool copyright = false;
    bool original = false;
    int emphasis = 0;
    int SamplesPerFrame() const { return version == 1 ? 1152 : 576; }
};

// Every Layer III frame from `begin`, back to back; `complete` tells whether
// the walk ended exactly at the end of the data.
std::vector<FrameHeader> WalkFrames(const Bytes& data, bool* complete = nullptr, std::size_t begin = 0);

// Bytes of the ID3v2 tag at the start of `data` (0 when there is none).
std::size_t Id3v2Size(const Bytes& data);

struct VbrTag {
    std::string id;  // "Xing" or "Info"
    std::optional<std::uint32_t> frames;
    std::optional<std::uint32_t> bytes;
};
// The Xing/Info tag in the frame `f` of `data`, if it carries one.
std::optional<VbrTag> ReadVbrTag(const Bytes& data, const FrameHeader& f);

// Energy share of `hz` in one channel of `pcm` between two frame positions.
double ToneShare(const Decoded& d, int channel, double hz, std::size_t from, std::size_t to);

struct Alignment {
    long lag = 0;           // decoded frame = source frame + lag
    double correlation = 0; // normalised, over the source length
};
// The lag in [0, maxLag] at which channel `ch` of the decoded audio matches
// the source best.
Alignment Align(const Pcm& source, int sourceChannels, const Decoded& d, int ch, long maxLag);

// Root mean square of channel `ch` of `d` from frame `from` to the end.
double TailRms(const Decoded& d, int ch, std::size_t from);

// What mp3val, a checker of MP3 files other than ours, finds wrong in the
// files: its warning and error lines; empty when all is well.
std::vector<std::string> Mp3valProblems(const std::vector<std::string>& files);

// Whether the MP3 file decodes to `frames` sample frames, within `tolerance`,
// by a decoder that drops the encoder delay and padding its Info/Xing header
// frame names (every MP3 stream the program writes has one).
::testing::AssertionResult Mp3LengthIs(const std::string& path, double frames, double tolerance);

}  // namespace vac::test
