#pragma once
// The format a track is written in and the settings of its writer.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/ChannelMix.h"

namespace vac {

enum class TOutputKind { Mp3, Opus, Vorbis, Flac, Aac, Alac };

enum class TOpusMode { Vbr, ConstrainedVbr, Cbr };

struct TOutputFormat {
    TOutputKind Kind = TOutputKind::Mp3;
    // kbit/s, 6..510; 0 is the default for the channels (OpusBitrateFor).
    int OpusBitrate = 0;
    TOpusMode OpusMode = TOpusMode::Vbr;
    int OpusComplexity = 10;  // 0..10
    int VorbisQuality = 5;    // -1..10
    int FlacLevel = 5;        // 0..8
    std::uint32_t AacBitrate = 0;  // kbit/s, 64..320; 0: 192 stereo, 96 mono
    int AacVbr = 0;  // 0: constant bit rate, else libavcodec's VBR quality 1..5 where offered
    // For a device: FLAC's bits per sample, 0 as the source or 16 (narrowed
    // with dither); the highest sample rate of any format, 0 as the source,
    // 48000 or 44100 (Opus is always 48 kHz inside).
    int FlacBits = 0;
    std::uint32_t MaxRate = 0;

    bool operator==(const TOutputFormat&) const = default;
};

// ".mp3", ".opus", ".ogg", ".flac", ".m4a" (AAC and Apple Lossless).
const char* OutputExtension(TOutputKind kind);
// For messages: "MP3", "Opus", "Vorbis", "FLAC", "AAC (M4A)", "Apple Lossless (M4A)".
const char* OutputFormatName(TOutputKind kind);
// The stored form: "mp3", "opus", "vorbis", "flac", "aac", "alac"; the parser
// takes it in any case and nothing else.
const char* OutputFormatKey(TOutputKind kind);
std::optional<TOutputKind> ParseOutputFormatKey(const std::string& text);

// The bit rate an Opus stream of `channels` is encoded at, in kbit/s.
int OpusBitrateFor(const TOutputFormat& format, unsigned channels);

// Whether the AAC writer offers a VBR quality (AacVbr); without it the
// setting is refused and not shown.
inline constexpr bool kAacHasVbr = false;  // libavcodec calls its AAC VBR experimental
// The bit rate an AAC stream of `channels` is encoded at, in kbit/s (at a
// constant bit rate).
int AacBitrateFor(const TOutputFormat& format, unsigned channels);
// The rate AAC audio of `rate` is written at: its own when the encoder takes
// it, else the next higher rate it takes, 48 kHz above them all.
std::uint32_t AacRateFor(std::uint32_t rate);

// What is wrong with writing audio of `channels`, `rate` and `bits` per
// sample (8, 16, 24 or 32 integer, 32 or 64 float) with these settings, as
// one line ("FLAC compression levels are 0 to 8, not 9"); empty when
// nothing is. MP3 settings are judged by their own sinks.
std::string OutputFormatProblem(const TOutputFormat& format, unsigned channels, std::uint32_t rate, unsigned bits);

// The settings' own problem, whatever the audio: the ranges alone.
std::string OutputSettingsProblem(const TOutputFormat& format);

// The rate a source of `rate` is written at under `maxRate` (0: no limit):
// its own when it is not above; a multiple of 44.1 kHz goes to 44.1 kHz
// under 48 kHz, so 88.2 and 176.4 kHz sources need no fractional ratio.
std::uint32_t RateAtMost(std::uint32_t rate, std::uint32_t maxRate);

// A track's format text for a format other than MP3, as the track list file
// keeps it: "Opus - 128 kbps - VBR - complexity 10" (no bit rate part for the
// default), "Ogg Vorbis - quality 5", "FLAC - level 5", "AAC (M4A) - 192 kbit/s"
// (or "- VBR 3"; no part for the default), "Apple Lossless (M4A)".
std::string OutputFormatText(const TOutputFormat& format);
// The format a text names; nothing for any other text, which is an MP3
// format text ("44100 Hz - Stereo - 128 kbps") or none. A part left out keeps
// its default.
std::optional<TOutputFormat> ParseOutputFormatText(const std::string& text);
// "VBR", "CVBR", "CBR".
const char* OpusModeText(TOpusMode mode);

// The options kept under `key` of the user's settings: "OutputFormat" (the
// stored form, "mp3" when absent or unknown), "OpusBitrate", "OpusMode"
// ("VBR", "CVBR", "CBR"), "OpusComplexity", "VorbisQuality", "FlacLevel",
// "AacBitrate", "AacVbr",
// "FlacBits" (0 or 16), "MaxRate" (0, 48000 or 44100).
// A value out of range reads as the default.
TOutputFormat ReadOutputFormat(const std::string& key);
void WriteOutputFormat(const std::string& key, const TOutputFormat& format);
// "Channels" under `key`: "keep", "stereo" or "mono"; keep when absent or unknown.
TChannelChoice ReadChannelChoice(const std::string& key);
void WriteChannelChoice(const std::string& key, TChannelChoice choice);
// "EmbedCoverArt" under `key`: whether outputs carry their track's cover; on when absent.
bool ReadEmbedCoverArt(const std::string& key);
void WriteEmbedCoverArt(const std::string& key, bool embed);
// "CoverMaxSize" under `key`: the longest side a cover keeps, 16 to 4096; 0
// (as it is) when absent or out of range. "CopyFolderImages": off when absent.
unsigned ReadCoverMaxSize(const std::string& key);
void WriteCoverMaxSize(const std::string& key, unsigned side);
bool ReadCopyFolderImages(const std::string& key);
void WriteCopyFolderImages(const std::string& key, bool copy);

}  // namespace vac
