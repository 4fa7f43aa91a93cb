#pragma once
// The converters of the chain: they decide which format goes downstream and,
// when it differs from the input, convert every delivered buffer through the
// audio compression manager, through intermediate formats where one stream
// cannot do it.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/MMDSPObj.h"
#include "platform/Acm.h"

namespace vac {

class EMMConverterError : public Exception {
public:
    using Exception::Exception;
};

enum TMMConvertQuality { cqHigh = 0, cqLow = 1 };
enum TMMBits { b8Bit, b16Bit };
enum TMMRequiredParam { rpBits, rpChannels, rpSampleRate };

// A set of TMMRequiredParam.
class TMMRequiredParams {
public:
    constexpr TMMRequiredParams() = default;
    constexpr TMMRequiredParams(std::initializer_list<TMMRequiredParam> params) {
        for (TMMRequiredParam p : params) bits_ |= Bit(p);
    }
    static constexpr TMMRequiredParams All() { return {rpBits, rpChannels, rpSampleRate}; }
    constexpr bool Contains(TMMRequiredParam p) const { return (bits_ & Bit(p)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool operator==(const TMMRequiredParams&) const = default;

private:
    static constexpr unsigned Bit(TMMRequiredParam p) { return (1u << static_cast<unsigned>(p)) & 7u; }
    unsigned bits_ = 0;
};

// ---------------------------------------------------------------- conversion streams

// One ACM stream of a conversion. Its source buffer is the previous stage's
// destination (or the conversion's own input buffer for the first stage).
struct TACMStage {
    TACMStage() = default;
    ~TACMStage();
    TACMStage(const TACMStage&) = delete;
    TACMStage& operator=(const TACMStage&) = delete;

    HACMSTREAM stream = nullptr;
    std::uint8_t* src = nullptr;
    DWORD srcSize = 0;
    std::unique_ptr<std::uint8_t[]> dst;
    DWORD dstSize = 0;
    ACMSTREAMHEADER header{};
    bool prepared = false;
    DWORD leftOver = 0;  // source bytes not taken by the last step, parked at the end of src
};

struct TACMConversion {
    TACMConversion() = default;
    ~TACMConversion();
    TACMConversion(const TACMConversion&) = delete;
    TACMConversion& operator=(const TACMConversion&) = delete;

    // Where the caller puts the next input bytes (at most srcBlock of them).
    std::uint8_t* Input() const { return stages.empty() ? nullptr : stages.front()->src; }

    std::vector<std::unique_ptr<TACMStage>> stages;
    DWORD srcBlock = 0;  // input bytes converted per step
    std::unique_ptr<std::uint8_t[]> srcBuffer;
    DWORD srcBufferSize = 0;
    std::uint8_t* output = nullptr;  // the last stage's destination
    DWORD outputSize = 0;
    DWORD converted = 0;  // bytes in output from the last step
    DWORD handedOn = 0;   // of those, the ones already passed downstream
    bool leftOver = false;               // a stage kept source bytes for the next step
    bool consumedWithoutOutput = false;  // a stage took input and gave nothing yet
};
using PACMConversion = std::unique_ptr<TACMConversion>;

// False when either format is absent; otherwise whether tag, sample size,
// channels or rate differ.
bool FormatsDiffer(const WAVEFORMATEX* a, const WAVEFORMATEX* b);
// The PCM format the input decodes to: PCM itself unchanged, otherwise what
// the ACM suggests and can open. An all-zero record when there is none.
WaveFormatPtr SuggestPCM(const WAVEFORMATEX* format);
bool CanConvert(const WAVEFORMATEX* from, const WAVEFORMATEX* to, TMMConvertQuality quality);
// The stages from `from` to `to`, all buffers allocated; null when not possible.
PACMConversion OpenConversion(const WAVEFORMATEX* from, const WAVEFORMATEX* to, TMMConvertQuality quality,
                              DWORD blockSize);
// Converts `bytes` new bytes at Input() (cut to srcBlock). Returns the bytes
// now in `output`, or -1 when the ACM failed.
std::int64_t ConvertBlock(TACMConversion& stream, DWORD bytes);
// The same at the end of the input: converts a last partial block and drains
// what the streams hold back. Call again until it gives 0.
std::int64_t FinishBlock(TACMConversion& stream, DWORD bytes);
// Drops everything not yet handed on and forgets all stream state.
void ResetConversion(TACMConversion& stream);
void CloseConversion(PACMConversion& stream);

// ---------------------------------------------------------------- narrowing

// Integer PCM of more than 16 bits, or float, made 16-bit with TPDF dither:
// the sum of two independent uniform values, together ±1 step of the 16-bit
// scale, added before rounding to nearest. The noise comes from a fast
// generator with a fixed seed, so a track converts to the same bytes each
// time. 16-bit and narrower input has nothing to dither.
class TTpdfNarrowing {
public:
    // False for formats it does not read (see above).
    static bool Narrows(const WAVEFORMATEX* from);
    explicit TTpdfNarrowing(const WAVEFORMATEX& from);
    // Back to the seed, nothing kept.
    void Reset();
    // The 16-bit samples of `bytes` more input bytes, appended to `out`; the
    // bytes of a sample cut by the buffer's end wait for the next call.
    void Narrow(const std::uint8_t* in, std::size_t bytes, std::vector<std::uint8_t>& out);

private:
    double Noise();
    unsigned bytes_;
    bool float_;
    std::uint64_t state_ = 0;
    std::vector<std::uint8_t> carry_;
};

// ---------------------------------------------------------------- components

class TMMACMConverter : public TMMDSPComponent {
public:
    TMMACMConverter();
    ~TMMACMConverter() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    TMMConvertQuality Quality() const { return quality_; }
    void SetQuality(TMMConvertQuality value);
    // A 16-bit target from deeper input is narrowed with TPDF dither
    // (TTpdfNarrowing) instead of rounded; off by default.
    bool Dither() const { return dither_; }
    void SetDither(bool value);

    // The requested output format (see BuildTargetFormat).
    void SetStreamFormat(const WAVEFORMATEX* format) override;
    void InputFormatChanged(const WAVEFORMATEX* format) override;
    void Loaded() override;
    void ChainOpen() override;
    void ChainClose() override;
    void ChainStart() override;
    void ChainStop() override;
    void ChainEnd() override;
    void ChainReset() override;
    void DeliverBuffer(PWaveHdr lpWaveHdr) override;
    void FillBuffer(PWaveHdr lpWaveHdr, bool& moreBuffers) override;

    // The decision, as last computed.
    const WAVEFORMATEX* InputFormat() const { return input_.get(); }
    const WAVEFORMATEX* TargetFormat() const { return target_.get(); }
    const WAVEFORMATEX* RequestedFormat() const { return requested_.get(); }
    bool FormatsDiffering() const { return formatsDiffer_; }
    bool ConversionPossible() const { return conversionPossible_; }
    // The open conversion stream (null when passing through or closed).
    const TACMConversion* Conversion() const { return conv_.get(); }

protected:
    // Sets the target format; here the requested output format.
    virtual void BuildTargetFormat();
    void SetTargetFormat(WaveFormatPtr format) { target_ = std::move(format); }
    // Recomputes the decision and hands the resulting format downstream.
    void UpdateDecision();

private:
    void ConvertAndHandOn(PWaveHdr lpWaveHdr);
    void HandOn(bool onlyWhileRunning);
    void Drain();
    // The end of a run: the tail drained once, by whichever comes first.
    void EndRun();
    [[noreturn]] void ConversionFailed();

    // The format the ACM converts to before the dither narrows it to the
    // target (the input itself when only the depth changes).
    WaveFormatPtr WideFormat() const;
    void NarrowAndHandOn(const std::uint8_t* data, DWORD bytes, bool onlyWhileRunning);

    bool enabled_ = true;
    bool dither_ = false;
    std::unique_ptr<TTpdfNarrowing> narrowing_;  // while open, when the dither narrows
    std::vector<std::uint8_t> narrowed_;
    bool open_ = false;
    bool running_ = false;
    bool deliveryFailed_ = false;  // this run: a delivery raised
    WaveFormatPtr input_;
    WaveFormatPtr requested_;
    WaveFormatPtr target_;
    bool formatsDiffer_ = false;
    bool conversionPossible_ = false;
    bool sendsTarget_ = false;  // downstream was given the target format
    bool deciding_ = false;
    PACMConversion conv_;
    TMMConvertQuality quality_ = cqLow;
    TMMBufferHeader header_{};
};

class TMMPCMConverter : public TMMACMConverter {
public:
    bool AutoConvert() const { return autoConvert_; }
    void SetAutoConvert(bool value);
    std::int32_t SampleRate() const { return sampleRate_; }
    // Clamped to 8000 .. 88200.
    void SetSampleRate(std::int32_t value);
    TMMBits BitLength() const { return bitLength_; }
    void SetBitLength(TMMBits value);
    TMMMode Mode() const { return mode_; }
    // Values other than mMono and mStereo are ignored.
    void SetMode(TMMMode value);
    TMMRequiredParams Required() const { return required_; }
    void SetRequired(TMMRequiredParams value);
    // With AutoConvert, float samples (plain or extensible) pass as they are
    // instead of becoming 16-bit PCM: for a writer that takes them whole.
    bool KeepsFloat() const { return keepsFloat_; }
    void SetKeepsFloat(bool value);

    // Raises "Invalid WaveFormat" unless `format` is 8- or 16-bit mono or
    // stereo PCM at 4000 .. 100000 Hz.
    void SetStreamFormat(const WAVEFORMATEX* format) override;

protected:
    void BuildTargetFormat() override;

private:
    bool autoConvert_ = true;
    std::int32_t sampleRate_ = 11025;
    TMMBits bitLength_ = b8Bit;
    TMMMode mode_ = mMono;
    TMMRequiredParams required_ = TMMRequiredParams::All();
    bool keepsFloat_ = false;
};

// The settings of the converters of the main window (and of the command-line
// encoder, which must behave the same): high quality, 44100 Hz, 16 bits,
// stereo, all three required. AutoConvert is left as it is (true by default),
// so these apply only where it is turned off.
void ApplyMainWindowSettings(TMMPCMConverter& converter);

}  // namespace vac
