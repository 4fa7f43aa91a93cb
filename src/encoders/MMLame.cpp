#include "encoders/MMLame.h"

#include <cstring>
#include <vector>

#include "encoders/LameBinding.h"
#include "platform/MessageHook.h"

namespace vac {

TMMLameEnc::TMMLameEnc() {
    config_ = BeConfigZero();
    config_.dwConfig = BE_CONFIG_LAME;
    config_.dwStructVersion = 1;
    config_.dwStructSize = sizeof(BE_CONFIG);
    config_.dwSampleRate = 44100;
    config_.dwReSampleRate = 44100;
    config_.nMode = BE_MP3_MODE_STEREO;
    config_.dwBitrate = 128;
    config_.dwMpegVersion = 1;
    config_.bPrivate = BE_TRUE;
    config_.bCRC = BE_TRUE;
    config_.bCopyright = BE_TRUE;
    config_.bOriginal = BE_TRUE;
    config_.nVBRQuality = 6;
    config_.dwVbrAbr_bps = 128;
    streamConfig_ = config_;
}

TMMLameEnc::~TMMLameEnc() {
    try {
        ChainClose();
    } catch (...) {
    }
}

void TMMLameEnc::ApplySettings(const BE_CONFIG& s) {
    // The record as given (the VBR choice of the options included), less what
    // the library is not told here: the header frame is decided at the open.
    BE_CONFIG c = s;
    c.dwConfig = BE_CONFIG_LAME;
    c.dwStructVersion = 1;
    c.dwMaxBitrate = 0;
    c.dwPsyModel = 0;
    c.dwEmphasis = 0;
    c.bWriteVBRHeader = BE_FALSE;
    c.dwVbrAbr_bps = s.dwBitrate;
    c.bNoRes = BE_FALSE;
    std::memset(c.btReserved, 0, sizeof c.btReserved);
    config_ = c;
}

bool TMMLameEnc::PrepareOpen() {
    if (FileName().empty()) return false;
    if (!libraryLoaded_) {
        libraryLoaded_ = LoadLameLibrary();
        if (!libraryLoaded_) {
            ShowMessage(MessageKind::MissingCodec, "The program could not find the lame encoder (" + LameLibraryFile() + ")");
            throw ELameEncError("You must restart the program!");
        }
    }
    const WAVEFORMATEX* f = StreamFormat();
    const std::uint32_t rate = f->nSamplesPerSec;
    // The library is told one channel (mono mode) or two, so more channels
    // than that cannot be encoded correctly.
    if (f->wFormatTag != WAVE_FORMAT_PCM || f->wBitsPerSample != 16 || (rate != 48000 && rate != 44100 && rate != 32000) ||
        f->nChannels < 1 || f->nChannels > 2)
        throw Exception("Unsupported Input Format");
    config_.dwConfig = BE_CONFIG_LAME;
    config_.dwStructVersion = 1;
    config_.dwStructSize = 331;
    config_.dwSampleRate = rate;
    config_.dwReSampleRate = rate;
    config_.dwMpegVersion = 1;
    std::memset(config_.btReserved, 0, 192);
    streamConfig_ = config_;
    // The library takes one channel in mono mode and two otherwise: a mono
    // source is encoded as mono, a stereo source in mono mode is mixed down.
    inputChannels_ = f->nChannels;
    if (f->nChannels == 1) streamConfig_.nMode = BE_MP3_MODE_MONO;
    // A raw stream always gets the Info/Xing header (exact length for every
    // decoder); a WAV container only the VBR one it has always had.
    streamConfig_.bWriteVBRHeader = BeBool(WantsHeaderFrame() || BeIsTrue(streamConfig_.bEnableVBR));
    return true;
}

void TMMLameEnc::OpenStream(std::uint32_t& samplesPerChunk, std::uint32_t& outputSize) {
    samplesPerChunk = 0;
    outputSize = 0;
    stream_ = 0;
    const std::uint32_t rc = LameLibrary().beInitStream(&streamConfig_, &samplesPerChunk, &outputSize, &stream_);
    if (rc != 0 || samplesPerChunk == 0) throw Exception("Unable to init lame_enc.dll");
}

std::uint32_t TMMLameEnc::EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) {
    std::uint32_t bytes = 0;
    if (LameLibrary().beEncodeChunk(stream_, count, samples, out, &bytes) != 0) throw Exception("Unable to encode data");
    return bytes;
}

std::uint32_t TMMLameEnc::FinishStream(std::uint8_t* out) {
    std::uint32_t bytes = 0;
    if (LameLibrary().beDeinitStream(stream_, out, &bytes) != 0) throw Exception("Unable to deinitialize stream");
    return bytes;
}

void TMMLameEnc::CloseStream() {
    if (stream_ != 0) LameLibrary().beCloseStream(stream_);
    stream_ = 0;
}

void TMMLameEnc::OutputClosed() {
    // Players learn the exact length (frames, delay and padding) from this
    // header, written once the file holds every frame. At the lowest bit
    // rates a frame cannot hold it: the stream has none and nothing is written.
    if (stream_ == 0 || !BeIsTrue(streamConfig_.bWriteVBRHeader)) return;
    const Exception failed("Unable to write the MP3 header frame");
    const LameEntryPoints& lame = LameLibrary();
    if (lame.beGetInfoFrame && WantsHeaderFrame()) {
        // The frame from memory over the one kept: the file is not read back.
        std::vector<std::uint8_t> frame(4096);
        std::uint32_t size = 0;
        if (lame.beGetInfoFrame(stream_, frame.data(), static_cast<std::uint32_t>(frame.size()), &size) != 0) throw failed;
        frame.resize(size);
        if (!frame.empty()) PutHeaderFrame(frame);
        return;
    }
    if (lame.beWriteVBRHeader(OutputPath().c_str()) != 0) throw failed;
}

unsigned TMMLameEnc::EncoderInputChannels() const {
    // A stereo source in mono mode is mixed down before it is encoded.
    return streamConfig_.nMode == BE_MP3_MODE_MONO ? 1 : 2;
}

void TMMLameEnc::TransformBuffer(PWaveHdr hdr) {
    const WAVEFORMATEX* f = StreamFormat();
    if (config_.nMode != BE_MP3_MODE_MONO || !f || f->nChannels != 2) return;
    auto* s = reinterpret_cast<std::int16_t*>(hdr->lpData);
    const std::uint32_t frames = hdr->dwBytesRecorded / 4;
    for (std::uint32_t i = 0; i < frames; ++i) s[i] = static_cast<std::int16_t>((s[2 * i] + s[2 * i + 1]) / 2);
    hdr->dwBytesRecorded /= 2;
}

}  // namespace vac
