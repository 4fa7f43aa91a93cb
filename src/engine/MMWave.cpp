/*
 * Keeps one wave file as a parsed record plus a sample range and a position, and fits it into a
 * sound chain as a reader or a recorder. Attaching a file only parses it; samples move after a
 * separate open, which seeks and works out how many bytes are left. Range and position are held in
 * samples and converted to the chosen time format at the public calls, while reads and writes
 * count bytes. Each change of file is told to observers, through which the chain component takes
 * over the new format. That component records when it has an Input and plays the file otherwise.
 */
#include "engine/MMWave.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/StringTable.h"

namespace vac {

namespace {

// Returns -1 when the file cannot be examined. SetFileName relies on this: a wave without a record
// also counts as -1, so naming the same missing file twice changes nothing, while a file that has
// appeared since is parsed.
std::int64_t SizeOnDisk(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

[[noreturn]] void RaiseWaveError(int id) { throw EMMWaveError(LoadResString(id)); }

struct FormatName {
    std::uint16_t tag;
    const char* name;
};

// Searched from the front by exact tag, so the order is free but a repeated tag would hide its
// later entry.
constexpr FormatName kFormatNames[] = {
    {0, "Unknown"}, {1, "PCM"}, {524, "PCM 32"}, {2, "Microsoft ADPCM"}, {3, "Mediavision's ADPCM"},
    {5, "IBM CVSD"}, {6, "CCITT A-Law"}, {7, "CCITT mu-Law"}, {16, "OKI ADPCM"}, {17, "IMA ADPCM"},
    {18, "Mediaspace's ADPCM"}, {19, "Sierra's ADPCM"}, {20, "CCITT G.723 ADPCM"}, {21, "Digisound DIGISTD"},
    {22, "Digisound DIGIFIX"}, {23, "Dialogic OKI ADPCM"}, {32, "Yamaha ADPCM"}, {33, "Sonarc"},
    {34, "DSP Group's Truespeech"}, {35, "Echo SC1"}, {36, "Audiofile AF36"}, {37, "Audio Processing Technology"},
    {38, "Audiofile AF10"}, {48, "Dolby AC2"}, {521, "Dolby AC2"}, {49, "GSM 6.10"}, {51, "Antex ADPCME"},
    {57, "CS IMA ADPCM"}, {64, "CCITT G.721 ADPCM"}, {80, "MPEG 1"}, {85, "MPEG Layer-3"}, {512, "Creative's ADPCM"},
    {4097, "Olivetti's ADPCM"}, {516, "CDI-C"}, {517, "CDI-B"}, {518, "Antex-DVI-OKI ADPCME"},
    {65535, "*DEVELOPMENT ONLY TAG*"},
};

}  // namespace

// ---------------------------------------------------------------- TMMWave

TMMWave::TMMWave() = default;

TMMWave::~TMMWave() {
    observers_.clear();
    DropFile();
}

// Sizes below 8192 are raised to 8192. An open file gets the new buffer at once; otherwise the
// size is kept for the next OpenFile or CreateWaveFile.
void TMMWave::SetIOBufferSize(std::int32_t size) {
    size = std::max(size, 8192);
    if (size == ioBufferSize_) return;
    ioBufferSize_ = size;
    if (opened_ && cb_ && cb_->hmmio && !mmioSetBuffer(cb_->hmmio, static_cast<std::size_t>(size))) RaiseWaveError(28137);
}

std::uint16_t TMMWave::BitLength() const { return Format() ? Format()->wBitsPerSample : 0; }
// Anything but exactly two channels counts as mono, including a wave without a format.
TMMMode TMMWave::Mode() const { return Format() && Format()->nChannels == 2 ? mStereo : mMono; }
std::uint16_t TMMWave::FormatTag() const { return Format() ? Format()->wFormatTag : 0; }

std::string TMMWave::FormatString() const {
    const std::uint16_t tag = FormatTag();
    for (const FormatName& f : kFormatNames)
        if (f.tag == tag) return f.name;
    return "Unknown";
}

std::int32_t TMMWave::SampleRate() const { return Format() ? static_cast<std::int32_t>(Format()->nSamplesPerSec) : 11025; }
// Before the file exists only its folder can be asked, hence the parent path of the name.
std::int64_t TMMWave::DiskFree() const {
    if (opened_ && cb_ && cb_->hmmio) return DiskFreeOf(mmioFileDescriptor(cb_->hmmio));
    return vac::DiskFree(std::filesystem::path(fileName_).parent_path().string());
}

std::int64_t TMMWave::FileSize() const { return cb_ ? cb_->dwFileSize : 0; }
// Measures the selected range, not the whole file, so IsEmpty is also true for an empty range.
std::int64_t TMMWave::DataSize() const { return cb_ ? ToUnits(rangeEnd_ - rangeStart_) : 0; }
std::int64_t TMMWave::DeclaredDataSize() const {
    if (!cb_) return 0;
    const std::int64_t declared = std::max(cb_->dwDeclaredDataBytes, cb_->dwDataBytes);
    // If the header promises 1000 bytes and 600 are there, the result comes from the 1000. The
    // outer max keeps it from falling below DataSize.
    return std::max(ToUnits(wioBytesToSamples(Format(), declared)), DataSize());
}

// Samples are the internal unit, so tfSample passes the value through; FromUnits is the way back.
std::int64_t TMMWave::ToUnits(std::int64_t samples) const {
    switch (timeFormat_) {
        case tfByte: return wioSamplesToBytes(Format(), samples);
        case tfMillisecond: return wioSamplesToTime(Format(), samples);
        default: return samples;
    }
}

std::int64_t TMMWave::FromUnits(std::int64_t value) const {
    switch (timeFormat_) {
        case tfByte: return wioBytesToSamples(Format(), value);
        case tfMillisecond: return wioTimeToSamples(Format(), value);
        default: return value;
    }
}

void TMMWave::Notify() {
    // Observers may remove themselves while being told.
    const auto copy = observers_;
    // Going through the copy means an observer removed during the round is still called in it, and
    // one added waits for the next. An observer that throws ends the round.
    for (const auto& [id, fn] : copy)
        if (fn) fn();
}

int TMMWave::AddObserver(std::function<void()> observer) {
    observers_.emplace_back(nextObserver_, std::move(observer));
    // Returns the id just stored, then moves on; ids start at 1, so 0 matches no observer.
    return nextObserver_++;
}

void TMMWave::RemoveObserver(int id) {
    std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

// Leaves fileName_ alone, so each caller decides whether the name is kept, replaced or cleared. It
// does not notify either.
void TMMWave::DropFile() {
    if (cb_) wioFileClose(*cb_);
    cb_.reset();
    opened_ = false;
    rangeStart_ = rangeEnd_ = position_ = bytesLeft_ = rangeBytes_ = 0;
}

void TMMWave::SetFileName(const std::string& name) {
    const std::string full = name.empty() ? std::string() : AbsolutePath(name);
    // Same name and same size means nothing to do. A rewrite that keeps the size is therefore not
    // noticed here.
    if (!full.empty() && full == fileName_ && SizeOnDisk(full) == (cb_ ? cb_->dwFileSize : -1)) return;
    if (full.empty()) {
        FreeWave();
        return;
    }
    PWaveIOCB parsed;
    int error = 0;
    std::string problem;
    // Parsing goes into a separate record, so when it fails with an exception the current wave
    // stays attached as it was.
    const WioResult rc = wioFileOpen(parsed, full, &error, &problem);
    if (rc == WIOERR_NOERROR) {
        DropFile();
        cb_ = std::move(parsed);
        rangeStart_ = 0;
        rangeEnd_ = cb_->dwDataSamples;
        fileName_ = full;
        BuildPlayList();
        Notify();
        return;
    }
    const bool exists = FileExists(full);
    // A missing file is acceptable when it need not exist: the name is kept without a record, and
    // a recording component can create the file under it later.
    if (!exists && !fileMustExist_) {
        DropFile();
        fileName_ = full;
        Notify();
        return;
    }
    // A file that is there but cannot be read says why, never "invalid".
    if (rc == WIOERR_FILEERROR && error != 0 && error != ENOENT) {
        std::string reason;
        // Called for the text it puts in `reason`; the system's error text stands in when that
        // stays empty.
        IsWaveFile(full, reason);
        throw EMMWaveError(LoadResString(28130) + ": " + (reason.empty() ? std::strerror(error) : reason));
    }
    if (!problem.empty()) throw EMMWaveError(LoadResString(28133) + " (its format: " + problem + ")");
    RaiseWaveError(exists ? 28133 : 28130);
}

// Works on its own copy of the record, so the caller keeps `parsed`.
void TMMWave::SetFileName(const std::string& name, const TWaveIOCB& parsed) {
    DropFile();
    cb_ = wioCopyParsed(parsed);
    fileName_ = AbsolutePath(name);
    cb_->fileName = fileName_;
    rangeStart_ = 0;
    rangeEnd_ = cb_->dwDataSamples;
    BuildPlayList();
    Notify();
}

void TMMWave::BuildPlayList() {
    if (!cb_) {
        rangeBytes_ = 0;
        return;
    }
    const std::int64_t startByte = std::min(wioSamplesToBytes(Format(), rangeStart_), cb_->dwDataBytes);
    // A range reaching the last sample takes all data bytes instead of converting back from
    // samples. If 1001 bytes count as 500 two-byte samples, the full range is 1001 bytes, not
    // 1000.
    const std::int64_t endByte =
        rangeEnd_ >= cb_->dwDataSamples ? cb_->dwDataBytes : std::min(wioSamplesToBytes(Format(), rangeEnd_), cb_->dwDataBytes);
    rangeBytes_ = std::max<std::int64_t>(endByte - startByte, 0);
}

// Does nothing without a record. A position set before opening is kept and takes effect here.
void TMMWave::OpenFile(bool forWriting) {
    if (!cb_) return;
    if (wioFileReopen(*cb_, forWriting) != WIOERR_NOERROR) RaiseWaveError(28138);
    if (!mmioSetBuffer(cb_->hmmio, static_cast<std::size_t>(ioBufferSize_))) RaiseWaveError(28137);
    BuildPlayList();
    opened_ = true;
    cutShort_ = false;
    // Must follow opened_ = true, since SetPosition neither clamps, seeks nor sets bytesLeft_ on a
    // closed wave.
    SetPosition(Position());
}

// Keeps the record, so format, range and sizes can still be asked. The position returns to 0,
// where the next OpenFile starts unless SetPosition is called in between.
void TMMWave::CloseFile() {
    if (cb_) wioFileClose(*cb_);
    opened_ = false;
    position_ = 0;
    bytesLeft_ = 0;
}

void TMMWave::CreateWaveFile(const std::string& name, const WAVEFORMATEX* format) {
    if (name.empty() || !format) RaiseWaveError(28139);
    const std::string full = AbsolutePath(name);
    PWaveIOCB created;
    // The new file is made before DropFile because `format` may point into the current record,
    // which DropFile frees.
    if (wioFileCreate(created, full, format) != WIOERR_NOERROR) RaiseWaveError(28139);
    DropFile();
    cb_ = std::move(created);
    fileName_ = full;
    if (!mmioSetBuffer(cb_->hmmio, static_cast<std::size_t>(ioBufferSize_))) RaiseWaveError(28137);
    opened_ = true;
    BuildPlayList();
    Notify();
}

std::int64_t TMMWave::Position() const { return ToUnits(position_); }

// Takes a position in TimeFormat units, relative to the range start. With two-byte samples, range
// 100 to 600 and position 200, startByte is 200 and offset 400; of 1000 range bytes 600 are left,
// and the seek goes to 600 bytes past the data offset.
void TMMWave::SetPosition(std::int64_t position) {
    position_ = FromUnits(position);
    if (!opened_ || !cb_ || !cb_->hmmio) return;
    const std::int64_t length = rangeEnd_ - rangeStart_;
    position_ = std::clamp<std::int64_t>(position_, 0, length);
    const std::int64_t startByte = std::min(wioSamplesToBytes(Format(), rangeStart_), cb_->dwDataBytes);
    const std::int64_t offset = std::min(wioSamplesToBytes(Format(), position_), rangeBytes_);
    bytesLeft_ = rangeBytes_ - offset;
    const std::int64_t target = cb_->dwDataOffset + startByte + offset;
    // A failed seek is tried once more before it raises.
    if (mmioSeek(cb_->hmmio, target, SEEK_SET) < 0 && mmioSeek(cb_->hmmio, target, SEEK_SET) < 0) RaiseWaveError(28147);
}

// `count` and the result are bytes, despite the name. With 600 bytes left, reads of 512 return
// 512, then 88, then -1. The -1 also answers a closed wave or a count of zero or less.
std::int64_t TMMWave::ReadSamples(void* buffer, std::int64_t count) {
    if (!cb_ || !cb_->hmmio || !opened_ || bytesLeft_ <= 0 || count <= 0) return -1;
    const std::int64_t want = std::min(count, bytesLeft_);
    const long got = mmioRead(cb_->hmmio, buffer, static_cast<long>(want));
    if (got > 0) {
        bytesLeft_ -= got;
        position_ = wioBytesToSamples(Format(), rangeBytes_ - bytesLeft_);
        return got;
    }
    // A read that fails inside the data ends the run quietly with a little silence.
    cutShort_ = true;
    // At most four zero bytes, fewer if the caller's buffer is smaller. Clearing bytesLeft_ makes
    // the next read return -1.
    const std::int64_t n = std::min<std::int64_t>(4, count);
    std::memset(buffer, 0, static_cast<std::size_t>(n));
    bytesLeft_ = 0;
    position_ = rangeEnd_ - rangeStart_;
    return n;
}

// `count` is bytes. Returns -1 when the wave is not open and 0 when nothing was written.
std::int64_t TMMWave::WriteSamples(const void* buffer, std::int64_t count) {
    if (!cb_ || !cb_->hmmio || !opened_) return -1;
    if (count <= 0) return 0;
    const long written = mmioWrite(cb_->hmmio, buffer, static_cast<long>(count));
    if (written <= 0) return 0;
    cb_->dataChanged = true;
    // The end of the write, relative to the data start, decides whether the data grew. With 1000
    // bytes present, writing 200 at 900 gives 1100 and extends the range; writing 200 at 500 gives
    // 700 and only moves the position.
    const std::int64_t rel = mmioSeek(cb_->hmmio, 0, SEEK_CUR) - cb_->dwDataOffset;
    if (rel > cb_->dwDataBytes) {
        cb_->dwDataBytes = rel;
        cb_->dwDataSamples = wioBytesToSamples(Format(), rel);
        cb_->dwLastSample = cb_->dwDataSamples;
        rangeEnd_ = cb_->dwDataSamples;
        rangeBytes_ = rel;
    }
    position_ = wioBytesToSamples(Format(), rel);
    return written;
}

void TMMWave::FreeWave() {
    DropFile();
    fileName_.clear();
    Notify();
}

// Parses the source's file again instead of sharing its record, so INFO texts changed only in the
// source's memory do not come along. Observers and OnProgress are not copied, and the result is
// not open.
void TMMWave::Assign(const TMMWave& source) {
    if (&source == this) return;
    fileMustExist_ = source.fileMustExist_;
    timeFormat_ = source.timeFormat_;
    ioBufferSize_ = source.ioBufferSize_;
    DropFile();
    fileName_.clear();
    if (!source.fileName_.empty()) {
        PWaveIOCB parsed;
        if (wioFileOpen(parsed, source.fileName_) == WIOERR_NOERROR) {
            cb_ = std::move(parsed);
        } else if (fileMustExist_) {
            Notify();
            RaiseWaveError(FileExists(source.fileName_) ? 28133 : 28130);
        }
        fileName_ = source.fileName_;
    }
    if (cb_) {
        // The file may be shorter than when the source read it: a range of 0 to 1000 over 400
        // remaining samples becomes 0 to 400, and the position is limited to match.
        rangeStart_ = std::min(source.rangeStart_, cb_->dwDataSamples);
        rangeEnd_ = std::min(source.rangeEnd_, cb_->dwDataSamples);
        if (rangeEnd_ < rangeStart_) rangeEnd_ = rangeStart_;
        position_ = std::min(source.position_, rangeEnd_ - rangeStart_);
    }
    BuildPlayList();
    Notify();
}

std::string TMMWave::Info(FOURCC id) const {
    const int idx = InfoIndex(id);
    if (!cb_ || idx < 0) return {};
    return cb_->info[static_cast<std::size_t>(idx)].value_or(std::string());
}

// Changes only the record in memory; without a record or with an unknown id the text is dropped.
void TMMWave::SetInfo(FOURCC id, const std::string& text) {
    const int idx = InfoIndex(id);
    if (!cb_ || idx < 0) return;
    cb_->info[static_cast<std::size_t>(idx)] = text;
}

// ---------------------------------------------------------------- TMMCustomWaveFile

TMMCustomWaveFile::TMMCustomWaveFile() : wave_(std::make_unique<TMMWave>()) {
    observerId_ = wave_->AddObserver([this] { WaveChanged(); });
}

// The file is closed while the wave still exists, and the observer, which captures `this`, is
// removed before the component goes.
TMMCustomWaveFile::~TMMCustomWaveFile() {
    ChainClose();
    wave_->RemoveObserver(observerId_);
    BeginDestroy();
}

void TMMCustomWaveFile::WaveChanged() {
    if (OnChange) OnChange(this);
    try {
        // Skipped when the file may be missing and there is no format, so a component about to
        // record keeps the stream format it has. OnChanged fires even when the format is refused.
        if (wave_->FileMustExist() || wave_->Format()) SetStreamFormat(wave_->Format());
    } catch (...) {
        if (OnChanged) OnChanged(this);
        throw;
    }
    if (OnChanged) OnChanged(this);
}

void TMMCustomWaveFile::SetStreamFormat(const WAVEFORMATEX* format) {
    TMMDSPComponent::SetStreamFormat(format);
    const WAVEFORMATEX* f = StreamFormat();
    // Eight-bit PCM is unsigned with its midpoint at 128; for other formats silence is written as
    // 0.
    silence_ = (f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8) ? 128 : 0;
}

// Opens the file once; fileOpen_ makes repeated calls skip that part. A sink without a format or
// file name opens nothing and just passes buffers on.
void TMMCustomWaveFile::ChainOpen() {
    TMMDSPComponent::ChainOpen();
    if (fileOpen_) return;
    if (IsSink()) {
        SetStreamFormat(Input()->StreamFormat());
        if (StreamFormat() && !wave_->FileName().empty()) {
            if (overwriteExisting_ || wave_->IsEmpty()) {
                // A copy, because CreateWaveFile notifies, and WaveChanged then sets this
                // component's stream format anew.
                WaveFormatPtr format = CopyWaveFormat(StreamFormat());
                wave_->CreateWaveFile(wave_->FileName(), format.get());
            } else {
                // Continue the file: new samples go after the old ones.
                wave_->OpenFile(true);
                wave_->SetPosition(wave_->DataSize());
            }
            fileOpen_ = true;
            wroteSomething_ = false;
        }
    } else if (!wave_->IsEmpty()) {
        wave_->OpenFile();
        // Remembered as the point that ChainStart and looping return to, as CloseFile resets the
        // wave's own position.
        startPosition_ = wave_->Position();
        fileOpen_ = true;
    }
    if (fileOpen_ && OnOpen) RunInMainThread(OnOpen, this);
}

void TMMCustomWaveFile::ChainStart() {
    TMMDSPComponent::ChainStart();
    if (fileOpen_ && !running_) {
        running_ = true;
        // Only a source rewinds; a sink started again goes on writing where it stopped.
        if (!IsSink()) wave_->SetPosition(startPosition_);
    }
}

void TMMCustomWaveFile::ChainStop() {
    if (fileOpen_ && running_) running_ = false;
    TMMDSPComponent::ChainStop();
}

void TMMCustomWaveFile::ChainReset() { TMMDSPComponent::ChainReset(); }

// fileOpen_ is cleared before OnClose, so a second close finds no file work left.
void TMMCustomWaveFile::ChainClose() {
    if (fileOpen_) {
        ChainStop();
        // A recording that received no samples gets four zero bytes, so the file does not end up
        // with an empty data part.
        if (IsSink() && !wave_->FileName().empty() && StreamFormat() && !wroteSomething_) {
            const std::uint8_t zeros[4] = {0, 0, 0, 0};
            wave_->WriteSamples(zeros, 4);
        }
        wave_->CloseFile();
        fileOpen_ = false;
        if (OnClose) RunInMainThread(OnClose, this);
    }
    TMMDSPComponent::ChainClose();
}

void TMMCustomWaveFile::Record(PWaveHdr lpWaveHdr) {
    const std::uint32_t bytes = lpWaveHdr->dwBytesRecorded;
    const std::int64_t free = wave_->DiskFree();
    // Demands room beyond the buffer itself: with a 32768-byte I/O buffer and 4096 bytes to write,
    // 47104 must be free. An unknown amount, -1, fails this test too and closes the component.
    if (free < static_cast<std::int64_t>(wave_->IOBufferSize()) + bytes + 10240 ||
        wave_->WriteSamples(lpWaveHdr->lpData, bytes) <= 0) {
        ChainClose();
        return;
    }
    wroteSomething_ = true;
}

void TMMCustomWaveFile::DeliverBuffer(PWaveHdr lpWaveHdr) {
    if (running_ && enabled_ && IsSink() && !wave_->FileName().empty() && lpWaveHdr->dwBytesRecorded > 0)
        Record(lpWaveHdr);
    // The buffer travels on even if Record has just closed the file, so a full disk does not
    // silence the rest of the chain.
    TMMDSPComponent::DeliverBuffer(lpWaveHdr);
}

// The source branches only ever set moreBuffers to true, so the caller must clear it beforehand.
// As a sink, the component first pulls from its input, then records what arrived.
void TMMCustomWaveFile::FillBuffer(PWaveHdr lpWaveHdr, bool& moreBuffers) {
    if (IsSink()) {
        TMMDSPComponent::FillBuffer(lpWaveHdr, moreBuffers);
        if (running_ && enabled_ && !wave_->FileName().empty() && lpWaveHdr->dwBytesRecorded > 0) Record(lpWaveHdr);
        return;
    }
    if (!wave_->IsEmpty() && running_ && enabled_) {
        const std::int64_t n = wave_->ReadSamples(lpWaveHdr->lpData, lpWaveHdr->dwBufferLength);
        lpWaveHdr->dwBytesRecorded = static_cast<std::uint32_t>(std::max<std::int64_t>(n, 0));
        // The final block arrives with moreBuffers untouched. For 1000 bytes in buffers of 400 the
        // blocks are 400, 400 and 200; when looping, the short block goes out as it is and the
        // next one starts from startPosition_.
        if (n > 0 && wave_->BytesLeft() > 0) {
            moreBuffers = true;
        } else if (lpWaveHdr->LoopRec.dwLoop && wave_->BytesLeft() <= 0) {
            wave_->SetPosition(startPosition_);
            if (OnLooping) OnLooping(this);
            moreBuffers = true;
        }
    } else if (wave_->IsEmpty()) {
        lpWaveHdr->dwBytesRecorded = 0;
    } else {
        // While stopped or disabled, a source with data hands out full buffers of silence and asks
        // for more, which keeps the run going.
        std::memset(lpWaveHdr->lpData, silence_, lpWaveHdr->dwBufferLength);
        lpWaveHdr->dwBytesRecorded = lpWaveHdr->dwBufferLength;
        moreBuffers = true;
    }
}

}  // namespace vac
