#pragma once
// The wave object (one wave file with a format, a range and a position) and
// the wave file chain component, a source without an Input and a sink with one.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/MMDSPObj.h"
#include "engine/MMWaveIO.h"

namespace vac {

class EMMWaveError : public Exception {
public:
    using Exception::Exception;
};

using TMMWaveProgress = std::function<void(TObject* sender, std::int64_t curByte, std::int64_t numBytes, bool& cancel)>;

class TMMWave : public TObject {
public:
    TMMWave();
    ~TMMWave() override;
    TMMWave(const TMMWave&) = delete;
    TMMWave& operator=(const TMMWave&) = delete;

    const std::string& FileName() const { return fileName_; }
    // Parses and attaches the file; raises EMMWaveError for a missing file
    // (when it must exist), one that cannot be read (the message ends with
    // the reason, e.g. "Permission denied") or one that is not a wave file.
    void SetFileName(const std::string& name);
    // Attaches the file as `parsed` (a record of it that wioFileParse made)
    // describes it, without reading it again.
    void SetFileName(const std::string& name, const TWaveIOCB& parsed);
    bool FileMustExist() const { return fileMustExist_; }
    void SetFileMustExist(bool v) { fileMustExist_ = v; }
    TMMTimeFormats TimeFormat() const { return timeFormat_; }
    void SetTimeFormat(TMMTimeFormats v) { timeFormat_ = v; }
    std::int32_t IOBufferSize() const { return ioBufferSize_; }
    void SetIOBufferSize(std::int32_t size);
    TMMWaveProgress OnProgress;

    std::uint16_t BitLength() const;
    TMMMode Mode() const;
    std::uint16_t FormatTag() const;
    std::string FormatString() const;
    std::int32_t SampleRate() const;
    std::int64_t FileSize() const;
    std::int64_t DataSize() const;  // in TimeFormat units
    // What the file's header promises, in TimeFormat units: more than the
    // whole of DataSize when the file is shorter than its header says.
    std::int64_t DeclaredDataSize() const;
    const WAVEFORMATEX* Format() const { return cb_ ? cb_->Format() : nullptr; }

    // Opens the file for reading its samples; read-write only `forWriting`.
    void OpenFile(bool forWriting = false);
    void CloseFile();
    void CreateWaveFile(const std::string& name, const WAVEFORMATEX* format);
    std::int64_t ReadSamples(void* buffer, std::int64_t count);
    std::int64_t WriteSamples(const void* buffer, std::int64_t count);
    std::int64_t Position() const;  // in TimeFormat units
    void SetPosition(std::int64_t position);
    std::int64_t BytesLeft() const { return bytesLeft_; }
    // The last read since OpenFile found the file ending inside the data it
    // had when it was opened (it was cut while being read); kept after CloseFile.
    bool ReadCutShort() const { return cutShort_; }
    void FreeWave();
    bool IsEmpty() const { return DataSize() == 0; }
    void Assign(const TMMWave& source);
    bool IsOpen() const { return opened_; }
    // Bytes free to this user on the file's volume, asked through the open
    // file (no path to resolve), else through its folder; -1 when unknown.
    std::int64_t DiskFree() const;

    // The INFO texts (by identifier, "IART" and so on).
    std::string Info(FOURCC id) const;
    void SetInfo(FOURCC id, const std::string& text);

    // Observers are told when the file or format changes.
    int AddObserver(std::function<void()> observer);
    void RemoveObserver(int id);

private:
    std::int64_t ToUnits(std::int64_t samples) const;
    std::int64_t FromUnits(std::int64_t value) const;
    void Notify();
    void DropFile();
    void BuildPlayList();

    std::string fileName_;
    bool fileMustExist_ = true;
    TMMTimeFormats timeFormat_ = tfSample;
    std::int32_t ioBufferSize_ = 32768;
    PWaveIOCB cb_;
    std::int64_t rangeStart_ = 0;  // samples
    std::int64_t rangeEnd_ = 0;
    std::int64_t position_ = 0;    // samples, relative to the range start
    std::int64_t bytesLeft_ = 0;
    std::int64_t rangeBytes_ = 0;
    bool opened_ = false;
    bool cutShort_ = false;
    std::vector<std::pair<int, std::function<void()>>> observers_;
    int nextObserver_ = 1;
};

class TMMCustomWaveFile : public TMMDSPComponent {
public:
    TMMCustomWaveFile();
    ~TMMCustomWaveFile() override;

    TMMWave& Wave() { return *wave_; }
    const TMMWave& Wave() const { return *wave_; }
    // Takes over the other wave's settings and file.
    void SetWave(const TMMWave& wave) { wave_->Assign(wave); }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v) { enabled_ = v; }
    bool OverwriteExisting() const { return overwriteExisting_; }
    void SetOverwriteExisting(bool v) { overwriteExisting_ = v; }

    TNotifyEvent OnOpen, OnClose, OnChange, OnChanged, OnLooping;

    void SetStreamFormat(const WAVEFORMATEX* format) override;
    void ChainOpen() override;
    void ChainStart() override;
    void ChainStop() override;
    void ChainReset() override;
    void ChainClose() override;
    void DeliverBuffer(PWaveHdr lpWaveHdr) override;
    void FillBuffer(PWaveHdr lpWaveHdr, bool& moreBuffers) override;

private:
    void WaveChanged();
    bool IsSink() const { return Input() != nullptr; }
    // Writes a delivered or recorded buffer; closes the component when the
    // disk is full or the write fails.
    void Record(PWaveHdr lpWaveHdr);

    std::unique_ptr<TMMWave> wave_;
    int observerId_ = 0;
    std::int64_t startPosition_ = 0;
    std::uint8_t silence_ = 0;
    bool fileOpen_ = false;
    bool running_ = false;
    bool wroteSomething_ = false;
    bool enabled_ = true;
    bool overwriteExisting_ = true;
};

class TMMWaveFile : public TMMCustomWaveFile {};

}  // namespace vac
