/*
 * Encodes 16-bit PCM to MP3 by driving the VantleEncoder adapter. Settings wait in public fields,
 * which ApplySettings fills from a record, and PrepareOpen turns them back into a fresh record in
 * streamConfig_. OpenStream hands that record to the adapter and gets the handle stream_, which
 * encoding, finishing and the header frame all use. CloseStream zeroes the handle, so it has to
 * come after the others.
 */
#include "encoders/MMVant.h"

#include <algorithm>
#include <cstring>

#include "platform/MessageHook.h"
#include "support/ConfigStore.h"

namespace vac {

// A null handle is not reported here; PrepareOpen tries the load again and shows the message.
TMMVantEnc::TMMVantEnc() { library_ = LoadFhgLibrary(); }

// Closing here, while the object is still a TMMVantEnc, lets virtual calls made by the close reach
// this class's overrides. An exception leaving a destructor would end the program, so it is
// dropped.
TMMVantEnc::~TMMVantEnc() {
    try {
        ChainClose();
    } catch (...) {
    }
}

// Clamping comes before the unsigned cast: -5 is stored as 0 rather than as a huge number.
void TMMVantEnc::SetVBRQuality(std::int32_t v) {
    LameVBRQuality = static_cast<std::uint32_t>(std::clamp(v, 0, FHG_VBR_QUALITY_MAX));
}

void TMMVantEnc::ApplySettings(const BE_CONFIG& s) {
    SampleRate = s.dwSampleRate;
    Bitrate = s.dwBitrate;
    ReSampleRate = s.dwReSampleRate;
    // The record has no fields of its own for some settings: padding travels in dwPsyModel and the
    // three Allow switches in reserved bytes. PrepareOpen must use the same places.
    LameMode = static_cast<std::uint32_t>(s.nPreset);
    PaddingMode = s.dwPsyModel;
    ChannelMode = static_cast<std::uint32_t>(s.nMode);
    Copyright = BeIsTrue(s.bCopyright);
    Privat = BeIsTrue(s.bPrivate);
    CRC = BeIsTrue(s.bCRC);
    Original = BeIsTrue(s.bOriginal);
    LameEnableVBR = BeIsTrue(s.bEnableVBR);
    LameVBRQuality = static_cast<std::uint32_t>(s.nVBRQuality);
    AllowIntensity = s.btReserved[BE_RESERVED_INTENSITY] != 0;
    AllowMidside = s.btReserved[BE_RESERVED_MIDSIDE] != 0;
    AllowDownmix = s.btReserved[BE_RESERVED_DOWNMIX] != 0;
}

bool TMMVantEnc::PrepareOpen() {
    if (!library_) {
        library_ = LoadFhgLibrary();
        // The open goes on and fails at the stream, as a library that refuses would.
        if (!library_)
            ShowMessage(MessageKind::Error, "The FhG encoder library " + DLLFile + " could not be loaded. " + EncoderLibrariesHint());
    }
    // Leaves the previous streamConfig_ and inputChannels_ untouched.
    if (FileName().empty()) return false;
    const WAVEFORMATEX* f = StreamFormat();
    // The library reads 16-bit samples of one or two channels; anything else would be noise.
    if (f->wFormatTag != WAVE_FORMAT_PCM || f->wBitsPerSample != 16 || f->nChannels < 1 || f->nChannels > 2)
        throw Exception("Unsupported Input Format");
    inputChannels_ = f->nChannels;

    BE_CONFIG c = BeConfigZero();
    c.dwSampleRate = SampleRate;
    c.dwReSampleRate = ReSampleRate;
    c.dwBitrate = Bitrate;
    c.nMode = static_cast<std::int32_t>(ChannelMode);
    c.nPreset = static_cast<std::int32_t>(LameMode);
    c.dwPsyModel = PaddingMode;
    c.bCopyright = BeBool(Copyright);
    c.bPrivate = BeBool(Privat);
    c.bCRC = BeBool(CRC);
    c.bOriginal = BeBool(Original);
    c.bEnableVBR = BeBool(LameEnableVBR);
    c.nVBRQuality = static_cast<std::int32_t>(LameVBRQuality);
    c.btReserved[BE_RESERVED_INTENSITY] = AllowIntensity ? 1 : 0;
    c.btReserved[BE_RESERVED_MIDSIDE] = AllowMidside ? 1 : 0;
    c.btReserved[BE_RESERVED_DOWNMIX] = AllowDownmix ? 1 : 0;
    // The source's rate replaces the ReSampleRate copied above: a 48000 Hz source gives 48000
    // whatever the field holds.
    c.dwReSampleRate = f->nSamplesPerSec;
    // The adapter's defaults, so the WAV container names what the stream will be.
    if (c.dwSampleRate == 0) c.dwSampleRate = 44100;
    if (c.dwBitrate == 0) c.dwBitrate = 192;
    streamConfig_ = c;
    return true;
}

void TMMVantEnc::OpenStream(std::uint32_t& samplesPerChunk, std::uint32_t& outputSize) {
    // Cleared first, so an init that reports success without setting a chunk size is still caught
    // below.
    inSamples_ = 0;
    const std::uint32_t rc =
        VantleEncoder().InitStream(streamConfig_, inputChannels_, inSamples_, outputSize, stream_, WantsHeaderFrame());
    samplesPerChunk = inSamples_;
    if (rc != FHG_INIT_OK || inSamples_ == 0) throw Exception("Unable to init Vantle MP3 Plug In.");
}

std::uint32_t TMMVantEnc::EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) {
    std::uint32_t bytes = 0;
    if (VantleEncoder().EncodeChunk(stream_, count, samples, out, bytes) != 0) throw Exception("Unable to encode data");
    return bytes;
}

// Leaves stream_ set, because OutputClosed still needs it to fetch the header frame.
std::uint32_t TMMVantEnc::FinishStream(std::uint8_t* out) {
    std::uint32_t bytes = 0;
    if (VantleEncoder().DeinitStream(stream_, out, bytes) != 0) throw Exception("Unable to deinitialize stream");
    return bytes;
}

void TMMVantEnc::OutputClosed() {
    // Decoders learn the exact length (delay and padding) from this header.
    if (stream_ == 0 || !WantsHeaderFrame()) return;
    const std::vector<std::uint8_t> frame = VantleEncoder().InfoFrame(stream_);
    // None from a library that writes no header frame: nothing was kept for it.
    if (!frame.empty()) PutHeaderFrame(frame);
}

void TMMVantEnc::CloseStream() {
    if (stream_ != 0) {
        try {
            VantleEncoder().CloseStream(stream_);
        } catch (...) {
        }
    }
    // Reached even when the adapter throws, so a second close does nothing.
    stream_ = 0;
}

// Sets fields only: an open stream keeps its streamConfig_, and the values count from the next
// PrepareOpen.
void SetMainWindowDesign(TMMVantEnc& e) {
    e.ChannelMode = 0;
    e.Bitrate = 320;
    e.Copyright = e.Privat = e.CRC = e.Original = false;
    e.PaddingMode = 0;
    e.DLLFile = "vlfhgenc.dll";
    e.LameMode = 0;
    e.LameEnableVBR = false;
    e.LameVBRQuality = 0;
    e.AllowIntensity = e.AllowMidside = e.AllowDownmix = false;
    e.StructVersion = e.StructSize = e.MaxBitrate = e.Preset = e.MpegVersion = e.PsyModel = e.Emphasis = 0;
    e.ReSampleRate = 44100;
    e.SampleRate = 44100;
    e.WriteVBRHeader = e.VBROn = e.NoRes = false;
    e.VbrAbr_bps = 0;
    e.HelpContext = 0;
}

}  // namespace vac
