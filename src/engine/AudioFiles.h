#pragma once
// The audio files the program converts: which source component reads a file
// (decided by its content, never its name), the kinds with their file name
// extensions for file dialogs, and the test that folder adds and drops use.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/MMSoundFile.h"
#include "engine/MMWaveIO.h"
#include "engine/StreamCheck.h"

namespace vac {

enum class TSourceKind {
    None,   // nothing reads it; the reason says why
    Wave,   // RIFF/WAVE: the wave file component (TMMWaveFile)
    Sound,  // FLAC, Ogg, AIFF, MP3, ...: the sound file component (TMMSoundFile)
};

// What one look at a source found (one open of it): the component that reads
// it, its format and length, and with framing asked for, the verdict on it.
// The plan keeps it, the batch totals its lengths and the track's source is
// set from it, so a source is not recognised or framed twice.
struct TSourceProbe {
    TSourceKind kind = TSourceKind::None;
    std::string reason;  // with None: why nothing reads it (a damaged framing too)
    TFileStamp stamp;    // the file looked at; a later stamp that differs means look again
    std::shared_ptr<const TWaveIOCB> wave;          // Wave: the parsed record
    std::shared_ptr<const TSoundFileHeader> sound;  // Sound: the header and verdict
    // The length as the header gives it; 0 when it does not say.
    double Seconds() const;
};
// `alsoRead`, when given, is handed the open file once it is recognised (and
// what was found), for what else the caller reads of it (its tags) on the same open.
TSourceProbe ProbeSource(const std::string& path, bool frame,
                         const std::function<void(int fd, const TSourceProbe& found)>& alsoRead = {});
// The lossy kind of a probed source (a RIFF/WAVE file is none, whatever it holds).
TLossyKind LossyKindOf(const TSourceProbe& probe);

// Which source reads `path`. A RIFF/WAVE file always goes to the wave file
// component; with None, `reason` tells why nothing can read it ("is a
// folder", "Permission denied", "not an audio file ...").
TSourceKind SourceKindOf(const std::string& path, std::string& reason);

// The length of the audio in seconds as the file's header gives it, without
// decoding; 0 when it cannot be read or does not say.
double AudioSeconds(const std::string& path);

// A regular file that SourceKindOf gives a source; for folder adds and drops.
bool IsConvertibleAudioFile(const std::string& path);

struct TAudioFileKind {
    std::string name;                     // "FLAC files"
    std::vector<std::string> extensions;  // without the dot, lower case
};
// Every kind converted, WAV first.
const std::vector<TAudioFileKind>& AudioFileKinds();
// The file dialog filter: "Audio files" with every extension, then one entry
// per kind ("Audio files|*.wav;*.flac;...|WAV files|*.wav|FLAC files|*.flac|...").
std::string AudioFileFilter();

// The audio files (by their extensions, in any letter case) in `folder` and
// every folder below it, sorted without regard to case, each with its folder
// below `folder` ("Artist/Album", "" at the top), and what the walk passed
// over, each with its reason. Linked folders are not entered (a link loop
// would never end), nor `outputFolder` (compared as the same folder on the
// disk, whatever its spelling), which would have the last run's outputs
// converted again. Raises EInOutError when `folder` itself cannot be read.
// A walk on another thread ends early, with what it found, once `*stop` is set.
struct TFoundAudioFile {
    std::string path;
    std::string subFolder;
};
struct TPassedOver {
    std::string path;
    std::string reason;  // "a named pipe, not a file"
    // Audio may have been left out: a file of an audio name that cannot be
    // read as a file, or a folder that cannot be read.
    bool lost = false;
};
struct TAudioFilesFound {
    std::vector<TFoundAudioFile> files;
    std::vector<TPassedOver> passedOver;
};
TAudioFilesFound AudioFilesBelow(const std::string& folder, const std::string& outputFolder = {},
                                 const std::atomic<bool>* stop = nullptr);

// The reason given for a file that no source reads.
std::string NotAudioReason();

}  // namespace vac
