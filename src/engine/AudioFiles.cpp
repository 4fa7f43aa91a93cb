#include "engine/AudioFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "engine/MMSoundFile.h"
#include "engine/MMWave.h"
#include "engine/MMWaveIO.h"

namespace vac {

namespace {

// "RIFF" size "WAVE": the program's own reader takes it, compressed or not.
bool IsRiffWave(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[12];
    const bool riff = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                      std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    ::close(fd);
    return riff;
}

}  // namespace

TSourceKind SourceKindOf(const std::string& path, std::string& reason) {
    reason.clear();
    if (IsRiffWave(path)) return IsWaveFile(path, reason) ? TSourceKind::Wave : TSourceKind::None;
    if (IsSoundFile(path, reason)) return TSourceKind::Sound;
    return TSourceKind::None;
}

double AudioSeconds(const std::string& path) {
    if (!IsRiffWave(path)) return SoundFileSeconds(path);
    try {
        TMMWave wave;
        wave.SetFileName(path);
        const std::int32_t rate = wave.SampleRate();
        return rate > 0 ? static_cast<double>(wave.DataSize()) / rate : 0.0;
    } catch (const Exception&) {
        return 0;
    }
}

bool IsConvertibleAudioFile(const std::string& path) {
    std::string reason;
    return SourceKindOf(path, reason) != TSourceKind::None;
}

const std::vector<TAudioFileKind>& AudioFileKinds() {
    static const std::vector<TAudioFileKind> kinds = {
        {"WAV files", {"wav"}},
        {"FLAC files", {"flac"}},
        {"Ogg Vorbis files", {"ogg", "oga"}},
        {"Opus files", {"opus"}},
        {"AIFF files", {"aiff", "aif", "aifc"}},
        {"MP3 files", {"mp3"}},
        {"Wave64 files", {"w64"}},
        {"RF64 files", {"rf64"}},
        {"CAF files", {"caf"}},
        {"AU files", {"au", "snd"}},
    };
    return kinds;
}

std::string AudioFileFilter() {
    std::string all;
    std::string each;
    for (const TAudioFileKind& kind : AudioFileKinds()) {
        std::string patterns;
        for (const std::string& ext : kind.extensions) patterns += (patterns.empty() ? "*." : ";*.") + ext;
        all += (all.empty() ? "" : ";") + patterns;
        each += "|" + kind.name + "|" + patterns;
    }
    return "Audio files|" + all + each;
}

std::string NotAudioReason() {
    return "not an audio file the program reads (WAV, FLAC, Ogg Vorbis, Opus, AIFF, MP3, W64, RF64, CAF or AU)";
}

}  // namespace vac
