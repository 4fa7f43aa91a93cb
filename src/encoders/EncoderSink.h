#pragma once
// What every encoder sink shares (the MP3 sinks, the Opus, Vorbis and FLAC
// sinks): the output file (a raw stream, or for MP3 also a RIFF/WAVE file
// holding MPEG Layer-3 data), the hold buffer that gathers delivered bytes
// into whole encoder chunks, the free-space check, the tags and ReplayGain
// values that go out with the stream, and the chain protocol around an
// encoder that the subclass drives.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoders/BeConfig.h"
#include "encoders/Loudness.h"
#include "engine/MMDSPObj.h"
#include "engine/MMWave.h"
#include "format/TempFile.h"
#include "tags/TrackTag.h"

namespace vac {

enum TMMFileType { ftWAV, ftRAW };

// The MPEG Layer-3 wave format record (30 bytes) for the given stream.
WaveFormatPtr MakeMp3WaveFormat(unsigned channels, std::uint32_t sampleRate, std::uint32_t bitsPerSecond);

class TMMEncoderSink : public TMMDSPComponent {
public:
    TMMEncoderSink();
    ~TMMEncoderSink() override;

    bool PublishesOutput() const override { return false; }

    const std::string& FileName() const { return fileName_; }
    // Both raise "Change to property while device was open" when the encoder
    // is open and the value differs.
    void SetFileName(const std::string& name);
    TMMFileType FileType() const { return fileType_; }
    void SetFileType(TMMFileType type);
    bool EncoderOpen() const { return encoderOpen_; }
    // The sink closed itself after a failed write (disk full) in its last run.
    bool WriteFailed() const { return !complete_; }
    // The encoder failed in the last run; its output was removed at the close.
    bool EncoderFailed() const { return broken_; }
    // Samples handed to the encoder in the last run (all channels).
    std::uint64_t SamplesEncoded() const { return samplesEncoded_; }

    // The track's tag values, taken at the next open: the sink writes what
    // its format carries as part of the stream (RenderTags). Without them,
    // or for a format that carries none, the output has no tags.
    void SetTags(std::optional<TTrackTags> tags) { tags_ = std::move(tags); }
    const std::optional<TTrackTags>& Tags() const { return tags_; }

    // The encoder writes into a temporary file beside FileName() and the
    // finished file replaces FileName() only at the end, so a failed or
    // broken-off run leaves an older file of that name as it was.
    const std::string& OutputPath() const { return tempName_; }
    // With CommitOnClose false a finished output waits in its temporary file
    // (OutputPending) until the caller, who may tag it first, commits or
    // discards it; a pending output still there at the next open or at
    // destruction is discarded.
    bool CommitOnClose = true;
    bool OutputPending() const { return pending_; }
    // Renames the finished output over FileName(); raises EInOutError with the
    // system's reason (the temporary file is removed then). With `replace`
    // false whatever has that name stays: false then, and the output waits
    // on for another FileName().
    bool CommitOutput(bool replace = true);
    void DiscardOutput();

    // Measures the loudness of the samples as they go into the encoder and
    // writes the track's ReplayGain values with its tags (and, in an MP3
    // stream's LAME tag, its gain and peak) before the output is complete.
    bool MeasureLoudness = false;
    // The last run's measure, kept past the close (for an album's gain);
    // none when it was not measured.
    std::shared_ptr<const TLoudnessMeter> Loudness() const { return meter_; }
    // The track values the last complete output got (none without a measure
    // or for silence).
    const TReplayGain& TrackGain() const { return trackGain_; }

    void ChainOpen() override;
    void ChainStart() override;
    void ChainStop() override;
    void ChainEnd() override { EndStream(); }
    void ChainClose() override;
    void DeliverBuffer(PWaveHdr lpWaveHdr) override;

protected:
    // What an encoder sink supplies. Errors are raised as exceptions.
    // Decides, after the base open, whether this open goes on (false: stay
    // closed and ignore buffers); checks the format and prepares the encoder's
    // settings. Called only with a format and an Input.
    virtual bool PrepareOpen() = 0;
    // The shape of the stream the output will hold (an MP3 one's bit rate, for the WAV container).
    virtual void StreamShape(unsigned& channels, std::uint32_t& sampleRate, std::uint32_t& bitsPerSecond) const = 0;
    // The format record of the WAV container: by default MPEG Layer-3 data of the stream's shape.
    virtual WaveFormatPtr ContainerFormat() const;
    // Opens the encoder stream; returns samples per chunk and output buffer size.
    virtual void OpenStream(std::uint32_t& samplesPerChunk, std::uint32_t& outputSize) = 0;
    // Encodes `samples` 16-bit samples; returns the bytes placed in `out`.
    virtual std::uint32_t EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) = 0;
    // Ends the stream; returns the final bytes placed in `out`.
    virtual std::uint32_t FinishStream(std::uint8_t* out) = 0;
    // Releases the stream; errors are not reported.
    virtual void CloseStream() = 0;
    // Runs after a complete output file is closed (at OutputPath()), before
    // the stream is released. An error raised here makes the output broken.
    virtual void OutputClosed() {}
    // The bytes of the tags the output's format carries: `head` goes before
    // the first encoded byte of a raw stream, `tail` after the last (after
    // the container of a RIFF/WAVE file). Called at the open, after
    // PrepareOpen; by default none.
    virtual void RenderTags(const TTrackTags&, std::vector<std::uint8_t>& /*head*/,
                            std::vector<std::uint8_t>& /*tail*/) const {}
    // Writes the track's ReplayGain values into the closed output with
    // SetOutputTexts, after OutputClosed; by default none. Errors are raised.
    virtual void WriteTrackGain(const TReplayGain&) {}
    void SetOutputTexts(TTaggedFormat format, const TUserTexts& values);
    // The running measure, fed with the samples the encoder is handed; null when off.
    TLoudnessMeter* Meter() const { return meter_.get(); }
    // May rewrite a delivered buffer in place before it is gathered.
    virtual void TransformBuffer(PWaveHdr) {}
    // The channels of the samples the encoder is handed (after TransformBuffer).
    virtual unsigned EncoderInputChannels() const;
    // The speakers of what the meter gets (WAV mask; 0: the default for the count).
    virtual std::uint32_t MeterChannelMask() const { return 0; }
    // The stream's bit rate varies: its container's byte rate is measured at the end.
    virtual bool VariableBitrate() const { return false; }
    // Whether the stream keeps its first frame for the Info/Xing header: a
    // raw stream always does, so decoders know the exact length; a RIFF/WAVE
    // container has its own sample count.
    bool WantsHeaderFrame() const { return fileType_ == ftRAW; }
    // From OutputClosed: puts `frame` over the empty frame the encoder kept at
    // the start of a raw stream (behind the head of its tags). Raises an
    // Exception (the file unchanged) when that frame is not what was written there.
    void PutHeaderFrame(const std::vector<std::uint8_t>& frame);

private:
    // Encodes what is held and ends the stream, once per run (at its end or its stop).
    void EndStream();
    // Writes bytes of the stream, the head first when it is still to go out;
    // false (after closing the sink) when the disk is too full or the write
    // falls short.
    bool WriteOut(const std::uint8_t* data, std::size_t count);
    // An encoded piece from the output buffer.
    bool WritePiece(std::uint32_t count);
    // Puts the tail after a RIFF/WAVE container that is complete and closed.
    bool AppendTail();
    bool Encode(const std::int16_t* samples, std::uint32_t count);
    void CreateOutput();
    void CloseOutput();
    // Makes a WAV container's byte rate and sample count those of the stream written.
    void DescribeWaveStream();

    std::string fileName_;
    TMMFileType fileType_ = ftRAW;
    TMMWave wave_;
    bool encoderOpen_ = false;
    bool running_ = false;
    std::uint32_t samplesPerChunk_ = 0;
    std::uint32_t chunkBytes_ = 0;
    std::vector<std::uint8_t> hold_;
    std::vector<std::uint8_t> output_;
    std::size_t outputSize_ = 0;  // of output_ as the stream asked for it
    std::int32_t held_ = 0;
    std::uint64_t samplesEncoded_ = 0;
    std::uint64_t bytesWritten_ = 0;
    bool complete_ = true;
    bool broken_ = false;  // an encode or finish call failed: the stream cannot be ended
    // The output's temp file, open from CreateOutput to its commit or
    // discard; a raw stream is written through it, the rest goes by name.
    format::TempFile out_;
    std::string tempName_;  // the last output's temp name, kept past its commit
    bool pending_ = false;
    std::optional<TTrackTags> tags_;
    std::vector<std::uint8_t> head_, tail_;  // of the open stream's tags
    bool headWritten_ = false;
    // The first bytes the encoder wrote, where its kept header frame is.
    std::vector<std::uint8_t> firstBytes_;
    std::shared_ptr<TLoudnessMeter> meter_;
    TReplayGain trackGain_;

protected:
    // The bytes of one sample as the encoder takes them (the chunks are
    // gathered in these): 16-bit by default.
    virtual unsigned EncoderSampleBytes() const { return 2; }
    // Encodes `count` samples of EncoderSampleBytes() each; by default as
    // 16-bit samples through EncodeSamples.
    virtual std::uint32_t EncodePcm(const std::uint8_t* pcm, std::uint32_t count, std::uint8_t* out);
    // For an encoder whose output per call has no fixed bound: from
    // EncodePcm or FinishStream, an output buffer of at least `count` bytes
    // that replaces the `out` they were given, holding what it held. It goes
    // back to its size once that piece is written.
    std::uint8_t* OutputRoom(std::size_t count);
    // From OutputClosed: puts `data` over the stream's bytes at `offset`
    // (counted from its first encoded byte). Raises an Exception when it cannot.
    void RewriteOutput(std::uint64_t offset, const std::uint8_t* data, std::size_t count);
};

// What the two MP3 encoder sinks share: the settings record their library was
// given at the last open, which says the stream's shape and whether its bit
// rate varies.
class TMMMp3Sink : public TMMEncoderSink {
public:
    const BE_CONFIG& StreamConfig() const { return streamConfig_; }

protected:
    // One channel in mono mode or from a mono source, else two.
    void StreamShape(unsigned& channels, std::uint32_t& sampleRate, std::uint32_t& bitsPerSecond) const override;
    bool VariableBitrate() const override { return BeIsTrue(streamConfig_.bEnableVBR); }
    // The ID3v2 tag in front of a raw stream (when the tags ask for it), the
    // ID3v1 tag at the end of either kind.
    void RenderTags(const TTrackTags& tags, std::vector<std::uint8_t>& head,
                    std::vector<std::uint8_t>& tail) const override;
    std::uint32_t EncodePcm(const std::uint8_t* pcm, std::uint32_t count, std::uint8_t* out) override;
    // TXXX frames in the ID3v2 tag, when the stream has one.
    void WriteTrackGain(const TReplayGain& gain) override;

    // Set by PrepareOpen.
    BE_CONFIG streamConfig_ = BeConfigZero();
    unsigned inputChannels_ = 2;  // of the source
};

}  // namespace vac
