#pragma once
// The FhG encoder sink: 16-bit PCM in, MP3 out through vlfhgenc.dll and its
// adapter.
#include <cstdint>
#include <string>

#include "encoders/BeConfig.h"
#include "encoders/EncoderSink.h"
#include "encoders/FhgBinding.h"

namespace vac {

class TMMVantEnc : public TMMMp3Sink {
public:
    // Asks the binding for the library, which loads it when it can.
    TMMVantEnc();
    ~TMMVantEnc() override;

    std::uint32_t ChannelMode = 0;  // nMode: 0 stereo, 1 joint stereo, 3 mono
    std::uint32_t Bitrate = 128;    // kbit/s
    bool Copyright = false;
    bool Privat = false;
    bool CRC = false;
    bool Original = false;
    std::uint32_t PaddingMode = 0;  // 0 ISO, 1 never, 2 always
    std::string HelpFile;
    std::int32_t HelpContext = 0;
    std::string IniFile;
    // Named in the message when the library cannot be found.
    std::string DLLFile = "vlfhgenc.dll";
    std::uint32_t LameMode = 0;  // nPreset: the quality preset
    bool LameEnableVBR = false;
    std::uint32_t LameVBRQuality = 0;
    bool AllowIntensity = false;
    bool AllowMidside = false;
    bool AllowDownmix = false;

    // Mirror of the settings record: SampleRate (output) and ReSampleRate
    // reach the stream; the rest is stored only.
    std::uint32_t StructVersion = 0;
    std::uint32_t StructSize = 0;
    std::uint32_t ReSampleRate = 0;
    std::uint32_t SampleRate = 0;
    std::uint32_t MaxBitrate = 0;
    std::uint32_t Preset = 0;
    std::uint32_t MpegVersion = 0;
    std::uint32_t PsyModel = 0;
    std::uint32_t Emphasis = 0;
    bool WriteVBRHeader = false;
    bool VBROn = false;
    std::uint32_t VbrAbr_bps = 0;
    bool NoRes = false;
    // Other names of LameMode, LameEnableVBR and LameVBRQuality.
    std::uint32_t Mode() const { return LameMode; }
    void SetMode(std::uint32_t v) { LameMode = v; }
    bool EnableVBR() const { return LameEnableVBR; }
    void SetEnableVBR(bool v) { LameEnableVBR = v; }
    std::int32_t VBRQuality() const { return static_cast<std::int32_t>(LameVBRQuality); }
    // Clamps to 0..FHG_VBR_QUALITY_MAX; LameVBRQuality itself takes any value.
    void SetVBRQuality(std::int32_t v);

    // Samples per chunk of the open stream.
    std::uint32_t InSamples() const { return inSamples_; }
    FhgLibraryHandle LibraryHandle() const { return library_; }

    // Takes the encoder settings for the next open.
    void ApplySettings(const BE_CONFIG& settings);
    // StreamConfig(): what the adapter was given at the last open (after its
    // own defaults).

protected:
    bool PrepareOpen() override;
    void OpenStream(std::uint32_t& samplesPerChunk, std::uint32_t& outputSize) override;
    std::uint32_t EncodeSamples(const std::int16_t* samples, std::uint32_t count, std::uint8_t* out) override;
    std::uint32_t FinishStream(std::uint8_t* out) override;
    void CloseStream() override;
    void OutputClosed() override;

private:
    FhgLibraryHandle library_ = nullptr;
    std::uint32_t inSamples_ = 0;
    std::uintptr_t stream_ = 0;
};

// The main window's instance as designed: Bitrate 320, PaddingMode 0,
// DLLFile "vlfhgenc.dll", SampleRate and ReSampleRate 44100, everything else
// 0 or false.
void SetMainWindowDesign(TMMVantEnc& encoder);

}  // namespace vac
