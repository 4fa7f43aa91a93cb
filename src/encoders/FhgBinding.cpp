/*
 * Runs an FhG encoder library as a stream: InitStream opens and configures the encoder,
 * EncodeChunk feeds it PCM, DeinitStream drains what is left, InfoFrame fetches the header frame
 * and CloseStream frees the encoder. The stream number handed out is the encoder handle itself,
 * and the later steps compare it with handle_ before they use the library. These steps only look
 * the binding up, so LoadFhgLibrary must have succeeded first. Encoding and draining share one
 * ancillary counter, which carries over from one stream to the next.
 */
#include "encoders/FhgBinding.h"

#include <algorithm>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/MessageHook.h"
#include "support/ConfigStore.h"

namespace vac {

namespace {

using Binding = TLibraryBinding<FhgEntryPoints>;

// Only the required set decides the result. Without the optional pair the library is still
// accepted, and the null pointers make InitStream and InfoFrame leave the header frame out.
bool ResolveEntryPoints(const Binding& b, FhgEntryPoints& e) {
    if (!VAC_ENTRY_POINT_RESOLVER(VAC_FHG_ENTRY_POINTS)(b, e)) return false;
    // Both or neither: a header frame that is kept must also be filled.
    if (!VAC_ENTRY_POINT_RESOLVER(VAC_FHG_OPTIONAL_ENTRY_POINTS)(b, e)) {
        e.EncSetInfoFrame = nullptr;
        e.EncGetInfoFrame = nullptr;
    }
    return true;
}

const char* const kEngineError = "Unknoen exception in Vantle MP3 Engine.";

}  // namespace

std::string FhgLibraryFile() {
    return ReadRegValue(HKEY_LOCAL_MACHINE, MakerKey, "FhgEncoder", std::string()).AsString();
}

FhgLibraryHandle LoadFhgLibrary() {
    // Filled by the callback when Load asks for the file, and kept outside it so that the message
    // can name the file that was tried.
    std::string path;
    if (Binding::Instance().Load([&path] { return path = FhgLibraryFile(); }, ResolveEntryPoints) ==
        LibraryLoad::EntryMissing)
        ShowMessage(MessageKind::Error, "The FhG encoder library " + path +
                                            " lacks functions the program needs, so it cannot be used. " +
                                            EncoderLibrariesHint());
    return Binding::Instance().Loaded();
}

FhgLibraryHandle FhgLibrary() { return Binding::Instance().Loaded(); }

std::uint32_t FhgQuality(std::int32_t preset) {
    switch (preset) {
        case BE_PRESET_NORMAL: return 1;
        case BE_PRESET_FAST: return 0;
        case BE_PRESET_HIGH_QUALITY: return 2;
        case BE_PRESET_VOICE: return 0;
        default: return 1;
    }
}

std::uint32_t FhgVbrSetting(BE_BOOL enableVbr, std::int32_t vbrQuality) {
    if (!BeIsTrue(enableVbr)) return 0;
    // Quality 4 gives 100 - 40 = 60 and 9 gives 10; 12 gives -20, which becomes 20. The 64-bit
    // type keeps the product from overflowing for extreme qualities.
    const std::int64_t v = 100 - 10 * static_cast<std::int64_t>(vbrQuality);
    return static_cast<std::uint32_t>((v < 0 ? -v : v) % 100);
}

std::uint32_t TVLLameEncoder::InitStream(BE_CONFIG& config, unsigned inputChannels, std::uint32_t& samplesPerChunk,
                                         std::uint32_t& outputSize, std::uintptr_t& stream, bool infoFrame) {
    samplesPerChunk = kSamplesPerChunk;
    outputSize = kOutputBufferSize;
    stream = 0;
    if (config.dwSampleRate == 0) config.dwSampleRate = 44100;
    if (config.dwBitrate == 0) config.dwBitrate = 192;
    const std::uint32_t outChannels = config.nMode == BE_MP3_MODE_MONO || inputChannels == 1 ? 1 : 2;
    // A bit rate too large to express stays too large rather than wrapping to a small one.
    const std::uint32_t bps = config.dwBitrate > std::numeric_limits<std::uint32_t>::max() / 1000
                                  ? std::numeric_limits<std::uint32_t>::max()
                                  : config.dwBitrate * 1000;
    const std::uint32_t format[3] = {config.dwSampleRate, outChannels, bps};
    const std::uint32_t quality = FhgQuality(config.nPreset);
    try {
        FhgLibraryHandle lib = FhgLibrary();
        if (!lib || handle_) return FHG_INIT_ERROR;
        handle_ = lib->EncOpen(config.dwReSampleRate, inputChannels, quality);
        if (!handle_) return FHG_INIT_REFUSED;
        // Handed out before the remaining steps, so that when one of them throws, the caller of a
        // failed set-up still has the value CloseStream needs.
        stream = reinterpret_cast<std::uintptr_t>(handle_);
        auto* cfg = static_cast<FHG_ENC_CONFIG*>(lib->EncGetCurrentConfiguration(handle_));
        lib->EncSetOutputFormat(handle_, format);
        if (cfg) {
            // The options write 255 for a permission, the sink passes it on as 1.
            auto permission = [&](std::size_t i) { return config.btReserved[i] == 1 ? BE_TRUE : BE_FALSE; };
            cfg->reserved = 0;
            // 0, 1 and 2 pass through; a larger value, such as 3, becomes 0.
            cfg->paddingMode = config.dwPsyModel > 2 ? 0 : config.dwPsyModel;
            cfg->allowIntensity = permission(BE_RESERVED_INTENSITY);
            cfg->allowMidSide = permission(BE_RESERVED_MIDSIDE);
            cfg->allowDownmix = permission(BE_RESERVED_DOWNMIX);
            cfg->crc = config.bCRC;
            cfg->vbr = FhgVbrSetting(config.bEnableVBR, config.nVBRQuality);
            cfg->privateBit = config.bPrivate;
            cfg->copyright = config.bCopyright;
            cfg->original = config.bOriginal;
            lib->EncSetConfiguration(handle_, cfg);
        }
        if (infoFrame && lib->EncSetInfoFrame) lib->EncSetInfoFrame(handle_, BE_TRUE);
        return FHG_INIT_OK;
    } catch (...) {
        return FHG_INIT_ERROR;
    }
}

const std::uint8_t* TVLLameEncoder::AncillaryNext() {
    // A library that raised the count gets nothing more rather than bytes before the buffer.
    if (ancillaryRemaining_ > ancillaryLength_) ancillaryRemaining_ = 0;
    // With 14 bytes in all and 10 remaining the offset is 4, the first byte not yet taken. With
    // none remaining it points just behind the text.
    return ancillary_ + (ancillaryLength_ - ancillaryRemaining_);
}

std::uint32_t TVLLameEncoder::EncodeChunk(std::uintptr_t stream, std::uint32_t samples, const std::int16_t* input,
                                          std::uint8_t* out, std::uint32_t& bytes) {
    bytes = 0;
    FhgLibraryHandle lib = FhgLibrary();
    if (!lib || !handle_ || stream != reinterpret_cast<std::uintptr_t>(handle_)) return 1;
    const auto* in = reinterpret_cast<const std::uint8_t*>(input);
    // Counted in bytes: 2304 samples make 4608. Doubling a large count in 32 bits would wrap.
    std::uint64_t remaining = std::uint64_t{samples} * 2;
    std::uint32_t total = 0;
    int idle = 0;
    while (remaining > 0) {
        const auto offer = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, 0x7fffffff));
        // The offer shrinks near the end of the buffer: with 60000 bytes written, 5535 are left
        // instead of 8192. At 65535 it is 0.
        const std::uint32_t space = std::min(kOutputSpacePerCall, kOutputBufferSize - total);
        std::uint32_t consumed = 0;
        const std::int32_t n = lib->EncEncode(handle_, in, offer, &consumed, out + total, space, AncillaryNext(),
                                              &ancillaryRemaining_);
        // The library's counts are checked before they are used: a consumed above offer could make
        // remaining wrap, and an n above space would put the next write outside the buffer.
        if (n < 0 || static_cast<std::uint32_t>(n) > space || consumed > offer) throw Exception(kEngineError);
        in += consumed;
        remaining -= consumed;
        total += static_cast<std::uint32_t>(n);
        // Output alone is progress too, but the buffer bounds it.
        idle = consumed > 0 || n > 0 ? 0 : idle + 1;
        if (idle >= kMaxIdleCalls) throw Exception(kEngineError);
    }
    bytes = total;
    return 0;
}

std::uint32_t TVLLameEncoder::DeinitStream(std::uintptr_t stream, std::uint8_t* out, std::uint32_t& bytes) {
    bytes = 0;
    FhgLibraryHandle lib = FhgLibrary();
    if (!lib || !handle_ || stream != reinterpret_cast<std::uintptr_t>(handle_)) return 1;
    // The end-of-stream call: no input, repeated until the library has nothing more.
    static const std::uint8_t kNoInput[1] = {0};
    // Success needs a last call that returns 0, and that call needs room too, so output that fills
    // the buffer exactly counts as a failure.
    std::uint32_t total = 0;
    for (;;) {
        const std::uint32_t space = kOutputBufferSize - total;
        if (space == 0) return 1;  // the rest would be lost
        std::uint32_t consumed = 0;
        const std::int32_t n =
            lib->EncEncode(handle_, kNoInput, 0, &consumed, out + total, space, AncillaryNext(), &ancillaryRemaining_);
        if (n < 0 || static_cast<std::uint32_t>(n) > space) return 1;
        if (n == 0) break;
        total += static_cast<std::uint32_t>(n);
    }
    bytes = total;
    return 0;
}

std::vector<std::uint8_t> TVLLameEncoder::InfoFrame(std::uintptr_t stream) {
    FhgLibraryHandle lib = FhgLibrary();
    if (!lib || !handle_ || stream != reinterpret_cast<std::uintptr_t>(handle_)) throw Exception(kEngineError);
    if (!lib->EncGetInfoFrame) return {};
    // The call without a buffer asks for the size and the second one fills the vector. A second
    // answer that differs is an error; a size of 0 skips that call.
    const std::int32_t size = lib->EncGetInfoFrame(handle_, nullptr, 0);
    if (size < 0) throw Exception(kEngineError);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(size));
    if (size > 0 && lib->EncGetInfoFrame(handle_, frame.data(), static_cast<std::uint32_t>(size)) != size)
        throw Exception(kEngineError);
    return frame;
}

std::int32_t TVLLameEncoder::CloseStream(std::uintptr_t stream) {
    FhgLibraryHandle lib = FhgLibrary();
    if (!lib || !handle_ || stream != reinterpret_cast<std::uintptr_t>(handle_)) return FHG_ERR_HANDLE;
    void* h = handle_;
    // Cleared before the library is called, so the adapter can open a new stream whatever EncClose
    // returns, and a second close gets FHG_ERR_HANDLE.
    handle_ = nullptr;
    return lib->EncClose(h);
}

TVLLameEncoder& VantleEncoder() {
    static TVLLameEncoder adapter;
    return adapter;
}

void ResetFhgLibrary() {
    TVLLameEncoder& adapter = VantleEncoder();
    // The stream is closed first because EncClose belongs to the library that Reset unloads. The
    // fresh adapter also puts the ancillary count back to 14, which CloseStream leaves alone.
    if (adapter.StreamOpen()) adapter.CloseStream(reinterpret_cast<std::uintptr_t>(adapter.handle_));
    adapter = TVLLameEncoder();
    Binding::Instance().Reset();
}

}  // namespace vac
