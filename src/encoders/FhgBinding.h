#pragma once
// The process-wide binding to the FhG encoder library (vlfhgenc.dll) and the
// adapter that gives it the four steps of the LAME library (open a stream,
// encode a chunk, finish, close), so both sinks share their buffering.
#include <cstdint>
#include <string>
#include <vector>

#include "encoders/BeConfig.h"
#include "encoders/LibraryBinding.h"
#include "vlfhgenc/FhgEnc.h"

#define VAC_FHG_ENTRY_POINTS(X)                                                                                   \
    X(EncOpen) X(EncEncode) X(EncGetSupportedFormatList) X(EncSetOutputFormat) X(EncGetCurrentConfiguration) \
        X(EncSetConfiguration) X(EncGetVBRIndexTable) X(EncClose)
// Optional: a library without them writes no Info/Xing header frame.
#define VAC_FHG_OPTIONAL_ENTRY_POINTS(X) X(EncSetInfoFrame) X(EncGetInfoFrame)

namespace vac {

struct FhgEntryPoints {
    VAC_FHG_ENTRY_POINTS(VAC_ENTRY_POINT_FIELD)
    VAC_FHG_OPTIONAL_ENTRY_POINTS(VAC_ENTRY_POINT_FIELD)
};

// Non-null once the library is loaded; the entry points stay valid until the
// process ends.
using FhgLibraryHandle = const FhgEntryPoints*;

// The library file as the settings name it: "FhgEncoder" under MakerKey in
// HKEY_LOCAL_MACHINE, empty when not set.
std::string FhgLibraryFile();
// Loads the library on the first call that finds it, and afterwards returns
// the same handle. A file that lacks an entry point is reported through the
// message hook; a missing file is not. Null while not loaded.
FhgLibraryHandle LoadFhgLibrary();
// The handle, without trying to load.
FhgLibraryHandle FhgLibrary();
// Closes a stream the adapter still holds, unloads the library and forgets
// it, as at start-up. For tests, which share one process; nothing may be
// encoding.
void ResetFhgLibrary();

// Results of TVLLameEncoder::InitStream.
constexpr std::uint32_t FHG_INIT_OK = 0;
constexpr std::uint32_t FHG_INIT_REFUSED = 254;  // EncOpen gave no encoder
constexpr std::uint32_t FHG_INIT_ERROR = 255;    // not loaded, or an error during the set-up

// What the adapter makes of the settings record.
std::uint32_t FhgQuality(std::int32_t preset);
std::uint32_t FhgVbrSetting(BE_BOOL enableVbr, std::int32_t vbrQuality);

class TVLLameEncoder {
public:
    static constexpr std::uint32_t kSamplesPerChunk = 1152;
    static constexpr std::uint32_t kOutputBufferSize = 65535;
    static constexpr std::uint32_t kOutputSpacePerCall = 8192;
    // Calls in a row that take no input before EncodeChunk gives up.
    static constexpr int kMaxIdleCalls = 8;

    // Opens the library's encoder for `inputChannels` channels of 16-bit PCM
    // at the record's dwReSampleRate. A dwSampleRate or dwBitrate of 0 in the
    // record becomes 44100 Hz or 192 kbit/s. Refuses (FHG_INIT_ERROR) while
    // another stream is open: there is one encoder handle per process. With
    // `infoFrame` the stream keeps its first frame for the Info/Xing header
    // when the library can write one.
    std::uint32_t InitStream(BE_CONFIG& config, unsigned inputChannels, std::uint32_t& samplesPerChunk,
                             std::uint32_t& outputSize, std::uintptr_t& stream, bool infoFrame = false);
    // Encodes `samples` 16-bit samples into `out` (kOutputBufferSize bytes).
    // 0, or non-zero for a stream that is not the open one; a library error,
    // or a library that stops taking input, raises an Exception.
    std::uint32_t EncodeChunk(std::uintptr_t stream, std::uint32_t samples, const std::int16_t* input,
                              std::uint8_t* out, std::uint32_t& bytes);
    // Ends the stream and places its last bytes in `out` (kOutputBufferSize
    // bytes). 0, or non-zero when the library fails or the bytes do not fit.
    std::uint32_t DeinitStream(std::uintptr_t stream, std::uint8_t* out, std::uint32_t& bytes);
    // After DeinitStream: the Info/Xing header frame that goes over the
    // stream's first frame; empty when the stream kept none. Raises an
    // Exception when the library fails.
    std::vector<std::uint8_t> InfoFrame(std::uintptr_t stream);
    // The library's result; FHG_ERR_HANDLE for a stream that is not open.
    std::int32_t CloseStream(std::uintptr_t stream);

    bool StreamOpen() const { return handle_ != nullptr; }
    // Ancillary bytes not yet taken by the library; never reset.
    std::uint32_t AncillaryRemaining() const { return ancillaryRemaining_; }

private:
    friend void ResetFhgLibrary();
    const std::uint8_t* AncillaryNext();

    void* handle_ = nullptr;
    std::uint8_t ancillary_[15] = "Ancillary Data";
    std::uint32_t ancillaryLength_ = 14;
    std::uint32_t ancillaryRemaining_ = 14;
};

// The process's one adapter.
TVLLameEncoder& VantleEncoder();

}  // namespace vac
