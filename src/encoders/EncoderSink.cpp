#include "encoders/EncoderSink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "format/Bytes.h"
#include "format/FdIo.h"
#include "format/Riff.h"
#include "platform/FileSystem.h"
#include "platform/StringTable.h"
#include "tags/InPlaceTags.h"

namespace vac {

WaveFormatPtr MakeMp3WaveFormat(unsigned channels, std::uint32_t sampleRate, std::uint32_t bitsPerSecond) {
    WaveFormatPtr f = AllocWaveFormat(30);
    f->wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    f->nChannels = static_cast<std::uint16_t>(channels);
    f->nSamplesPerSec = sampleRate;
    f->nBlockAlign = 1;
    f->wBitsPerSample = 0;
    f->cbSize = 12;
    // MPEG-1 frames hold 1152 samples, MPEG-2 and 2.5 frames (below 32 kHz) 576.
    const double samplesPerFrame = sampleRate >= 32000 ? 1152.0 : 576.0;
    const double frameBytes = sampleRate ? bitsPerSecond * (samplesPerFrame / 8.0) / sampleRate : 0.0;
    f->nAvgBytesPerSec = static_cast<std::uint32_t>(std::lround(sampleRate * 100.0 / samplesPerFrame * frameBytes / 100.0));
    auto* extra = reinterpret_cast<std::uint8_t*>(f.get()) + sizeof(WAVEFORMATEX);
    auto put16 = [&](std::size_t at, unsigned v) {
        extra[at] = static_cast<std::uint8_t>(v);
        extra[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(0, 1);  // wID: MPEG
    put16(2, 2);  // fdwFlags: padding off, low word
    put16(4, 0);  // fdwFlags, high word
    put16(6, static_cast<unsigned>(frameBytes));  // nBlockSize
    put16(8, 1);     // nFramesPerBlock
    put16(10, 1393);  // nCodecDelay
    return f;
}

TMMEncoderSink::TMMEncoderSink() = default;

TMMEncoderSink::~TMMEncoderSink() {
    // Subclasses close first, while their encoder is still theirs; this is a last resort.
    out_.Discard();
    BeginDestroy();
}

bool TMMEncoderSink::CommitOutput(bool replace) {
    if (!pending_) return true;
    const int err = replace ? out_.CommitTo(fileName_) : out_.CommitNew(fileName_);
    if (err == EEXIST && !replace) return false;
    pending_ = false;
    if (err != 0) {
        out_.Discard();
        throw EInOutError("Unable to create file " + fileName_ + ": " + std::strerror(err), err);
    }
    return true;
}

void TMMEncoderSink::DiscardOutput() {
    if (!pending_) return;
    pending_ = false;
    out_.Discard();
}

void TMMEncoderSink::SetFileName(const std::string& name) {
    if (name == fileName_) return;
    if (encoderOpen_) throw Exception(LoadResString(28060));
    fileName_ = name;
}

void TMMEncoderSink::SetFileType(TMMFileType type) {
    if (type == fileType_) return;
    if (encoderOpen_) throw Exception(LoadResString(28060));
    fileType_ = type;
}

void TMMEncoderSink::CreateOutput() {
    int err = 0;
    out_ = format::TempFile::Beside(fileName_, err);
    if (!out_.IsOpen())
        throw EInOutError("Unable to create file " + fileName_ + ": " +
                              (err == EEXIST ? std::string("no free temporary name") : std::strerror(err)),
                          err);
    tempName_ = out_.Path();
    if (fileType_ == ftRAW) return;
    WaveFormatPtr format = ContainerFormat();
    try {
        wave_.CreateWaveFile(tempName_, format.get());
    } catch (const Exception& e) {
        out_.Discard();
        throw EInOutError("Unable to create file " + fileName_ + ": " + e.Message(), 0);
    }
    // The container writer makes its file anew at the name: the tail and the
    // commit go through a descriptor of that file.
    if (const int err = out_.Reopen(); err != 0) {
        CloseOutput();
        out_.Discard();
        throw EInOutError("Unable to create file " + fileName_ + ": " + std::strerror(err), err);
    }
}

void TMMEncoderSink::CloseOutput() {
    // A raw stream's descriptor stays open in out_ until the commit.
    if (wave_.IsOpen()) {
        wave_.CloseFile();
        wave_.FreeWave();
    }
}

WaveFormatPtr TMMEncoderSink::ContainerFormat() const {
    unsigned channels = 0;
    std::uint32_t rate = 0, bps = 0;
    StreamShape(channels, rate, bps);
    return MakeMp3WaveFormat(channels, rate, bps);
}

unsigned TMMEncoderSink::EncoderInputChannels() const { return StreamFormat() ? StreamFormat()->nChannels : 2; }

void TMMMp3Sink::RenderTags(const TTrackTags& tags, std::vector<std::uint8_t>& head,
                            std::vector<std::uint8_t>& tail) const {
    // A tag in front would break a RIFF/WAVE container.
    if (tags.Id3v2 && FileType() == ftRAW) head = TrackId3v2Bytes(tags);
    const auto v1 = TrackId3v1Bytes(tags);
    tail.assign(v1.begin(), v1.end());
}

std::uint32_t TMMMp3Sink::EncodePcm(const std::uint8_t* pcm, std::uint32_t count, std::uint8_t* out) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm);
    if (TLoudnessMeter* meter = Meter()) meter->Add(samples, count / std::max(1u, EncoderInputChannels()));
    return EncodeSamples(samples, count, out);
}

void TMMMp3Sink::WriteTrackGain(const TReplayGain& gain) {
    if (FileType() == ftRAW && Tags() && Tags()->Id3v2) SetOutputTexts(TTaggedFormat::Mp3, ReplayGainTexts(TOutputKind::Mp3, gain));
}

void TMMMp3Sink::StreamShape(unsigned& channels, std::uint32_t& sampleRate, std::uint32_t& bitsPerSecond) const {
    channels = streamConfig_.nMode == BE_MP3_MODE_MONO || inputChannels_ == 1 ? 1 : 2;
    sampleRate = streamConfig_.dwSampleRate;
    bitsPerSecond = streamConfig_.dwBitrate * 1000;
}

namespace {

// The largest Layer III frame (320 kbit/s at 32 kHz, padded) fits.
constexpr std::size_t kFirstBytesKept = 2048;

// Where the 32-bit field `at` of the first chunk `id` of a RIFF file is, or -1.
long ChunkField(std::FILE* f, std::uint32_t id, long at) {
    const auto readAt = [f](std::uint64_t pos, void* buf, std::size_t n) {
        return pos <= static_cast<std::uint64_t>(LONG_MAX) && std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0 &&
               std::fread(buf, 1, n, f) == n;
    };
    // The walk ends where the file does, whatever the form's own size says.
    const auto chunk = format::FindChunk(readAt, 12, UINT64_MAX, id);
    if (!chunk || chunk->size < static_cast<std::uint64_t>(at) + 4 || chunk->dataOffset + at > LONG_MAX) return -1;
    return static_cast<long>(chunk->dataOffset) + at;
}

bool PutField(std::FILE* f, long at, std::uint32_t value) {
    std::uint8_t b[4];
    format::PutLe32(b, value);
    return at >= 0 && std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(b, 1, 4, f) == 4;
}

}  // namespace

void TMMEncoderSink::DescribeWaveStream() {
    // The container was made with the nominal bit rate before a byte was
    // encoded; a VBR stream's real rate, and the exact length, are known now.
    const WAVEFORMATEX* in = StreamFormat();
    unsigned channels = 0;
    std::uint32_t outRate = 0, bps = 0;
    StreamShape(channels, outRate, bps);
    const unsigned inChannels = std::max(1u, EncoderInputChannels());
    if (!in || in->nSamplesPerSec == 0 || outRate == 0) return;
    const double frames = static_cast<double>(samplesEncoded_ / inChannels) * outRate / in->nSamplesPerSec;
    if (frames < 1) return;
    const auto avgBytes = static_cast<std::uint32_t>(std::lround(static_cast<double>(bytesWritten_) * outRate / frames));
    // Through the output's own descriptor: the temp name may no longer be this file.
    const int fd = ::dup(out_.Fd());
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "r+b") : nullptr;
    if (!f) {
        if (fd >= 0) ::close(fd);
        throw Exception("Unable to write the WAV header");
    }
    // A constant bit rate's nominal byte rate is exact already.
    const bool ok =
        (!VariableBitrate() || PutField(f, ChunkField(f, format::FourCC("fmt "), 8), avgBytes)) &&
        PutField(f, ChunkField(f, format::FourCC("fact"), 0), static_cast<std::uint32_t>(std::llround(frames)));
    if (std::fclose(f) != 0 || !ok) throw Exception("Unable to write the WAV header");
}

void TMMEncoderSink::PutHeaderFrame(const std::vector<std::uint8_t>& frame) {
    const Exception failed("Unable to write the MP3 header frame");
    // What the encoder wrote first is known: the file is not read back.
    const std::vector<std::uint8_t>& kept = firstBytes_;
    if (fileType_ != ftRAW || frame.size() < 4 || frame.size() > kept.size()) throw failed;
    // The kept frame has the header's sync, version, layer, protection, bit
    // rate, rate, padding and channel mode, and an empty body.
    if (!std::equal(frame.begin(), frame.begin() + 3, kept.begin()) || ((frame[3] ^ kept[3]) & 0xC0) != 0 ||
        !std::all_of(kept.begin() + 4, kept.begin() + static_cast<std::ptrdiff_t>(frame.size()),
                     [](std::uint8_t b) { return b == 0; }))
        throw failed;
    const std::size_t at = headWritten_ ? head_.size() : 0;
    std::vector<std::uint8_t> patched;
    const std::vector<std::uint8_t>* out = &frame;
    if (trackGain_.trackGain && trackGain_.trackPeak) {
        // Players that read only the LAME tag get the track's gain there.
        patched = frame;
        if (PutLameReplayGain(patched, *trackGain_.trackGain, *trackGain_.trackPeak)) out = &patched;
    }
    if (!format::WriteAllAt(out_.Fd(), out->data(), out->size(), at)) throw failed;
}

void TMMEncoderSink::SetOutputTexts(TTaggedFormat format, const TUserTexts& values) {
    if (values.empty()) return;
    // Into the room the writer left for them: the file is not written again.
    std::string why;
    if (const auto edits = PlanInPlaceTexts(out_.Fd(), format, values, why)) {
        for (const TInPlaceEdit& edit : *edits)
            if (!format::WriteAllAt(out_.Fd(), edit.bytes.data(), edit.bytes.size(), edit.offset))
                throw Exception("Unable to write the ReplayGain tags of " + fileName_ + ": " + std::strerror(errno));
        return;
    }
    if (const std::string problem = SetUserTexts(out_.Fd(), format, values); !problem.empty())
        throw Exception("Unable to write the ReplayGain tags of " + fileName_ + ": " + problem);
}

bool TMMEncoderSink::AppendTail() {
    // The container went through a descriptor of its own: the end is asked for.
    const int fd = out_.Fd();
    return DiskFreeOf(fd) >= static_cast<std::int64_t>(tail_.size()) + 10240 && ::lseek(fd, 0, SEEK_END) >= 0 &&
           format::WriteAll(fd, tail_.data(), tail_.size());
}

void TMMEncoderSink::ChainOpen() {
    TMMDSPComponent::ChainOpen();
    if (encoderOpen_ || !StreamFormat() || !Input()) return;
    if (!PrepareOpen()) return;
    DiscardOutput();
    head_.clear();
    tail_.clear();
    if (tags_) RenderTags(*tags_, head_, tail_);
    CreateOutput();
    std::uint32_t outputSize = 0;
    try {
        OpenStream(samplesPerChunk_, outputSize);
        chunkBytes_ = samplesPerChunk_ * EncoderSampleBytes();
        hold_.assign(chunkBytes_, 0);
        output_.assign(outputSize, 0);
        outputSize_ = outputSize;
        meter_.reset();
        trackGain_ = {};
        if (MeasureLoudness) {
            meter_ = std::make_shared<TLoudnessMeter>(EncoderInputChannels(), StreamFormat()->nSamplesPerSec);
            meter_->SetChannelMask(MeterChannelMask());
        }
    } catch (...) {
        // Nothing was encoded: leave no empty file that looks like a converted track.
        CloseStream();
        CloseOutput();
        out_.Discard();
        throw;
    }
    held_ = 0;
    samplesEncoded_ = 0;
    bytesWritten_ = 0;
    headWritten_ = false;
    firstBytes_.clear();
    running_ = false;
    complete_ = true;
    broken_ = false;
    encoderOpen_ = true;
}

void TMMEncoderSink::ChainStart() {
    TMMDSPComponent::ChainStart();
    if (encoderOpen_ && !running_) {
        running_ = true;
        held_ = 0;
    }
}

bool TMMEncoderSink::WriteOut(const std::uint8_t* data, std::size_t count) {
    // A raw stream's head goes out with its first bytes, on the thread that encodes.
    const std::size_t head = fileType_ == ftRAW && !headWritten_ ? head_.size() : 0;
    // Asked before every piece, through the open file: no path to resolve
    // thousands of times a track.
    const std::int64_t free = fileType_ == ftRAW ? DiskFreeOf(out_.Fd()) : wave_.DiskFree();
    bool ok = free >= static_cast<std::int64_t>(count + head) + 10240;
    if (ok) {
        if (fileType_ == ftRAW) {
            ok = (head == 0 || format::WriteAll(out_.Fd(), head_.data(), head)) &&
                 format::WriteAll(out_.Fd(), data, count);
            headWritten_ = headWritten_ || (ok && head > 0);
        } else {
            ok = wave_.WriteSamples(data, static_cast<std::int64_t>(count)) == static_cast<std::int64_t>(count);
        }
    }
    if (!ok) {
        complete_ = false;
        ChainClose();  // silently: WriteFailed tells the caller
    }
    return ok;
}

bool TMMEncoderSink::WritePiece(std::uint32_t count) {
    if (firstBytes_.size() < kFirstBytesKept) {
        const std::size_t n = std::min<std::size_t>(count, kFirstBytesKept - firstBytes_.size());
        firstBytes_.insert(firstBytes_.end(), output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (!WriteOut(output_.data(), count)) return false;
    bytesWritten_ += count;
    // A header with a cover made it megabytes once: not kept for the whole track.
    if (output_.size() > outputSize_) std::vector<std::uint8_t>(outputSize_).swap(output_);
    return true;
}

bool TMMEncoderSink::Encode(const std::int16_t* samples, std::uint32_t count) {
    std::uint32_t bytes = 0;
    samplesEncoded_ += count;
    try {
        bytes = EncodePcm(reinterpret_cast<const std::uint8_t*>(samples), count, output_.data());
    } catch (...) {
        broken_ = true;
        throw;
    }
    return bytes == 0 || WritePiece(bytes);
}

void TMMEncoderSink::DeliverBuffer(PWaveHdr lpWaveHdr) {
    TransformBuffer(lpWaveHdr);
    if (running_ && Input() && !fileName_.empty() && lpWaveHdr->dwBytesRecorded > 0) {
        // A stray byte short of a whole sample cannot be encoded.
        std::uint32_t remaining = lpWaveHdr->dwBytesRecorded - lpWaveHdr->dwBytesRecorded % EncoderSampleBytes();
        const auto* data = reinterpret_cast<const std::uint8_t*>(lpWaveHdr->lpData);
        std::uint32_t offset = 0;
        if (held_ > 0) {
            const std::uint32_t n = std::min(chunkBytes_ - static_cast<std::uint32_t>(held_), remaining);
            std::memcpy(hold_.data() + held_, data, n);
            held_ += static_cast<std::int32_t>(n);
            offset = n;
            remaining -= n;
            if (static_cast<std::uint32_t>(held_) == chunkBytes_) {
                if (!Encode(reinterpret_cast<const std::int16_t*>(hold_.data()), samplesPerChunk_)) return;
                held_ -= static_cast<std::int32_t>(chunkBytes_);
            }
        }
        while (remaining >= chunkBytes_) {
            if (!Encode(reinterpret_cast<const std::int16_t*>(data + offset), samplesPerChunk_)) return;
            offset += chunkBytes_;
            remaining -= chunkBytes_;
        }
        if (remaining > 0) {
            std::memcpy(hold_.data(), data + offset, remaining);
            held_ = static_cast<std::int32_t>(remaining);
        }
    }
    TMMDSPComponent::DeliverBuffer(lpWaveHdr);
}

void TMMEncoderSink::ChainStop() {
    EndStream();
    TMMDSPComponent::ChainStop();
}

void TMMEncoderSink::EndStream() {
    // After an encoder error the stream cannot be ended; a second error here
    // would keep the chain from closing.
    if (encoderOpen_ && running_ && !broken_) {
        running_ = false;
        if (held_ > 0) {
            // Only the samples really held: the rest of the hold buffer is old audio.
            const std::uint32_t samples = static_cast<std::uint32_t>(held_) / EncoderSampleBytes();
            held_ = 0;
            if (!Encode(reinterpret_cast<const std::int16_t*>(hold_.data()), samples)) return;
        }
        std::uint32_t bytes = 0;
        try {
            bytes = FinishStream(output_.data());
        } catch (...) {
            broken_ = true;
            throw;
        }
        if (bytes > 0 && !WritePiece(bytes)) return;
        // A raw stream's tail follows its last frame; a container's follows
        // the container, at the close.
        if (fileType_ == ftRAW && !tail_.empty() && !WriteOut(tail_.data(), tail_.size())) return;
        out_.StartWriteback();  // while the chain closes
        // The measure's last samples too: the close runs on the main thread.
        if (meter_) meter_->End();
    }
    running_ = false;
}

void TMMEncoderSink::ChainClose() {
    if (encoderOpen_) {
        std::exception_ptr error;
        try {
            ChainStop();  // a chain closed without a stop is still flushed
        } catch (...) {
            error = std::current_exception();
        }
        // A failed write may have closed the sink inside the stop already.
        if (encoderOpen_) {
            CloseOutput();
            if (complete_ && !broken_) {
                try {
                    if (fileType_ == ftWAV) DescribeWaveStream();
                    if (meter_) {
                        meter_->End();
                        trackGain_ = TReplayGain::OfTrack(*meter_);
                    }
                    OutputClosed();
                    if (trackGain_.trackGain) WriteTrackGain(trackGain_);
                } catch (...) {
                    broken_ = true;
                    if (!error) error = std::current_exception();
                }
            }
            if (complete_ && !broken_ && fileType_ == ftWAV && !tail_.empty() && !AppendTail()) complete_ = false;
            // A short or broken stream is no MP3 file: an older file of the name stays as it was.
            if (complete_ && !broken_) {
                pending_ = true;
                if (CommitOnClose) {
                    try {
                        CommitOutput();
                    } catch (...) {
                        complete_ = false;
                        if (!error) error = std::current_exception();
                    }
                }
            } else {
                out_.Discard();
            }
            CloseStream();
            hold_.clear();
            hold_.shrink_to_fit();
            output_.clear();
            output_.shrink_to_fit();
            firstBytes_.clear();
            encoderOpen_ = false;
            running_ = false;
        }
        if (error) {
            TMMDSPComponent::ChainClose();
            std::rethrow_exception(error);
        }
    }
    TMMDSPComponent::ChainClose();
}

std::uint32_t TMMEncoderSink::EncodePcm(const std::uint8_t* pcm, std::uint32_t count, std::uint8_t* out) {
    return EncodeSamples(reinterpret_cast<const std::int16_t*>(pcm), count, out);
}

std::uint8_t* TMMEncoderSink::OutputRoom(std::size_t count) {
    if (output_.size() < count) output_.resize(count);
    return output_.data();
}

void TMMEncoderSink::RewriteOutput(std::uint64_t offset, const std::uint8_t* data, std::size_t count) {
    // The temp file stays open until it is committed: nothing is opened by name.
    const std::uint64_t head = headWritten_ ? head_.size() : 0;
    if (!out_.IsOpen() || !format::WriteAllAt(out_.Fd(), data, count, head + offset))
        throw Exception("Unable to rewrite the stream header of " + fileName_);
}

}  // namespace vac
