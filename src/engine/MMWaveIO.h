#pragma once
// The wave I/O layer: parsing, creating, reading, writing and finishing
// RIFF/WAVE files, with their INFO and DISP lists.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mmio.h"
#include "platform/WaveFormat.h"

namespace vac {

enum TMMTimeFormats { tfMillisecond = 0, tfByte = 1, tfSample = 2 };

// Unit conversions of a format, with a 64-bit intermediate and rounding to
// the nearest integer (a remainder of half or more rounds up).
std::int64_t wioBytesToSamples(const WAVEFORMATEX* f, std::int64_t bytes);
// Rounded up to a whole block.
std::int64_t wioSamplesToBytes(const WAVEFORMATEX* f, std::int64_t samples);
std::int64_t wioSamplesToTime(const WAVEFORMATEX* f, std::int64_t samples);
std::int64_t wioTimeToSamples(const WAVEFORMATEX* f, std::int64_t ms);

// The known INFO chunk identifiers, in their published order.
constexpr std::size_t kInfoCount = 23;
struct TInfoId {
    FOURCC id;
    const char* name;         // "IART"
    const char* displayName;  // "Artist"
    const char* description;
};
const std::array<TInfoId, kInfoCount>& InfoIds();
// Index of an identifier in InfoIds(), or -1.
int InfoIndex(FOURCC id);

struct TDispEntry {
    std::uint32_t type;  // 1 text, 8 device-independent bitmap
    std::vector<std::uint8_t> data;
};

// The wave file record of one parsed or open file.
struct TWaveIOCB {
    std::uint32_t dwFlags = 0;
    HMMIO hmmio = nullptr;
    MMCKINFO ckRIFF;
    MMCKINFO ckData;
    std::int64_t dwFileSize = 0;
    std::int64_t dwDataBytes = 0;
    // What the data chunk's header promises (whole sample frames for PCM); more
    // than dwDataBytes when the file is shorter than its header says.
    std::int64_t dwDeclaredDataBytes = 0;
    std::int64_t dwDataOffset = 0;
    std::int64_t dwDataSamples = 0;
    std::int64_t dwFirstSample = 0;
    std::int64_t dwLastSample = 0;
    std::int64_t dwBytesLeft = 0;
    std::int64_t dwPosition = 0;
    std::string fileName;
    std::vector<TDispEntry> disp;
    std::array<std::optional<std::string>, kInfoCount> info;
    WaveFormatPtr format;      // at least 18 bytes
    // What the reader took otherwise than the header gave it, for the user
    // ("its header gives a block alignment of 2 bytes ..."); empty when nothing.
    std::string formatNote;
    // The speakers an extensible record names (its WAV channel mask, the
    // default for the count when it names none that fit); 0 for a plain record.
    std::uint32_t channelMask = 0;
    // A LIST or ID3 chunk was found, or the walk ended before the last chunk:
    // only then can a tag reader find tags (or a picture) in the file.
    bool mayHoldTags = true;
    bool dataChanged = false;  // samples were written: finish the chunks on close

    ~TWaveIOCB();
    const WAVEFORMATEX* Format() const { return format.get(); }
};
using PWaveIOCB = std::unique_ptr<TWaveIOCB>;

enum WioResult {
    WIOERR_NOERROR = 0,
    WIOERR_FILEERROR,    // cannot open, read or write the file
    WIOERR_BADFILE,      // not RIFF/WAVE, no format, no data, or a broken format
    WIOERR_NOMEM,
};

// Parses the named file; the record is returned with the file closed again.
// A data chunk size of 0xFFFFFFFF (a stream, or a file past 4 GiB) means the
// data run to the end of the file. `error` receives the errno of a failed
// open or read, 0 otherwise; `problem` what is wrong with a format chunk that
// cannot be used (WaveFormatProblem), empty otherwise.
WioResult wioFileOpen(PWaveIOCB& out, const std::string& name, int* error = nullptr, std::string* problem = nullptr);
// The same over a file opened with mmioOpen for reading (left open); `name`
// is what the record keeps to open the file again.
WioResult wioFileParse(PWaveIOCB& out, HMMIO h, const std::string& name, int* error = nullptr,
                       std::string* problem = nullptr);
// A copy of a parsed record, its file closed: one parse serves several users.
PWaveIOCB wioCopyParsed(const TWaveIOCB& cb);
// Why a file whose parse gave `rc` is no wave file to read (IsWaveFile's reasons).
std::string wioRefusal(WioResult rc, int error, const std::string& problem);
// Opens the record's file for data access, read-only unless `forWriting`.
WioResult wioFileReopen(TWaveIOCB& cb, bool forWriting = false);
// Creates a new RIFF/WAVE file with `format` and an empty data chunk; the
// record is returned open for writing.
WioResult wioFileCreate(PWaveIOCB& out, const std::string& name, const WAVEFORMATEX* format);
// Finishes a written file (chunk sizes, fact, DISP, LIST/INFO) and closes it.
void wioFileClose(TWaveIOCB& cb);

// True when the named file parses as a wave file.
bool IsWaveFile(const std::string& name);
// The same; when it is not, `reason` tells why: the system's text when the
// file cannot be opened or read ("Permission denied"), "is a folder", "not a
// regular file (a FIFO, socket or device)", "a WAV file whose format cannot be
// used: ..." or "not a WAV file (...)".
bool IsWaveFile(const std::string& name, std::string& reason);

}  // namespace vac
