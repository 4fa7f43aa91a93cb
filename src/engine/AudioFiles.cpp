/*
 * Recognises audio files by their first bytes and lists candidates by extension. ProbeSource opens
 * a file once, picks the wave parser or the sound header reader, and returns the parsed record
 * with a stamp or a reason; SourceKindOf, AudioSeconds and IsConvertibleAudioFile are short forms
 * of it that drop the rest. The dialog filter and the folder walk both draw on the table in
 * AudioFileKinds, so an extension added there reaches both.
 */
#include "engine/AudioFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "platform/FileSystem.h"
#include "platform/Mmio.h"

namespace vac {

// Whole frames divided as doubles keep the fraction: 66150 samples at 44100 give 1.5. A zero rate
// gives 0 instead of a division by zero.
double TSourceProbe::Seconds() const {
    if (wave) {
        const std::uint32_t rate = wave->Format() ? wave->Format()->nSamplesPerSec : 0;
        return rate > 0 ? static_cast<double>(wave->dwDataSamples) / rate : 0.0;
    }
    if (sound && sound->frames > 0 && sound->rate > 0) return static_cast<double>(sound->frames) / sound->rate;
    return 0;
}

TSourceProbe ProbeSource(const std::string& path, bool frame, const std::function<void(int fd)>& alsoRead) {
    TSourceProbe p;
    // Cleared so that the errno passed on after a failed open cannot be a leftover of some earlier
    // call.
    errno = 0;
    HMMIO h = mmioOpen(path, MMIO_READ);
    if (!h) {
        p.reason = wioRefusal(WIOERR_FILEERROR, errno, {});
        return p;
    }
    const int fd = mmioFileDescriptor(h);
    // Taken from the open descriptor, not the path, so it describes the very file that is parsed
    // below even if the path is replaced meanwhile.
    p.stamp = FileStampOf(fd);
    // "RIFF" size "WAVE": the program's own reader takes it, compressed or not.
    char head[12];
    // pread leaves the file position alone, so the reader chosen below starts where the open left
    // it. A file shorter than 12 bytes fails the length test before the uninitialised rest of head
    // is compared.
    const bool riff = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                      std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    if (riff) {
        PWaveIOCB cb;
        int error = 0;
        std::string problem;
        const WioResult rc = wioFileParse(cb, h, AbsolutePath(path), &error, &problem);
        p.reason = wioRefusal(rc, error, problem);
        // A RIFF/WAVE file that fails to parse stays None with its reason; it is not offered to
        // the sound reader as a second try.
        if (rc == WIOERR_NOERROR) {
            p.kind = TSourceKind::Wave;
            p.wave = std::move(cb);
        }
    } else {
        auto header = std::make_shared<TSoundFileHeader>();
        if (ReadSoundFileHeader(fd, frame, *header, p.reason)) {
            p.kind = TSourceKind::Sound;
            p.sound = std::move(header);
        }
    }
    // Has to run before mmioClose, while the descriptor is still open.
    if (alsoRead && p.kind != TSourceKind::None) alsoRead(fd);
    mmioClose(h);
    return p;
}

TSourceKind SourceKindOf(const std::string& path, std::string& reason) {
    TSourceProbe p = ProbeSource(path, false);
    reason = std::move(p.reason);
    return p.kind;
}

double AudioSeconds(const std::string& path) { return ProbeSource(path, false).Seconds(); }

bool IsConvertibleAudioFile(const std::string& path) {
    std::string reason;
    return SourceKindOf(path, reason) != TSourceKind::None;
}

const std::vector<TAudioFileKind>& AudioFileKinds() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. The order here is the order of the entries in the dialog filter.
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
        // The extensions ogg and oga become "*.ogg;*.oga".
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

namespace vac {

std::vector<TFoundAudioFile> AudioFilesBelow(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> extensions;
    for (const TAudioFileKind& kind : AudioFileKinds())
        for (const std::string& ext : kind.extensions) extensions.push_back("." + ext);
    // The name must be longer than the extension: "a.WAV" matches, a file called just ".wav" does
    // not. The same test keeps the pointer arithmetic inside the name.
    const auto audioName = [&extensions](const std::string& name) {
        return std::any_of(extensions.begin(), extensions.end(), [&name](const std::string& ext) {
            return name.size() > ext.size() &&
                   ::strcasecmp(name.c_str() + name.size() - ext.size(), ext.c_str()) == 0;
        });
    };
    std::error_code ec;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) throw EInOutError("Cannot read the folder " + folder + ": " + ec.message(), ec.value());
    std::vector<TFoundAudioFile> found;
    const std::string top = folder.ends_with('/') ? folder : folder + "/";
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
        if (ec) {
            ec.clear();
            continue;
        }
        // A link to a file counts as the file; the walk does not enter linked folders.
        std::error_code kindError;
        // Failures, such as a dangling link, go to their own error code and skip the entry,
        // leaving the walk's ec untouched.
        if (!fs::is_regular_file(walk->path(), kindError)) continue;
        std::string path = walk->path().string();
        if (!audioName(walk->path().filename().string())) continue;
        std::string below = path.starts_with(top) ? path.substr(top.size()) : walk->path().filename().string();
        // For "Artist/Album/x.flac" the subfolder is "Artist/Album"; a name without a slash lies
        // at the top and gets "".
        const std::size_t slash = below.rfind('/');
        found.push_back({std::move(path), slash == std::string::npos ? std::string() : below.substr(0, slash)});
    }
    // Paths equal but for case are ordered by exact comparison, so the result does not depend on
    // the order the directory was read in.
    std::sort(found.begin(), found.end(), [](const TFoundAudioFile& a, const TFoundAudioFile& b) {
        const int c = ::strcasecmp(a.path.c_str(), b.path.c_str());
        return c != 0 ? c < 0 : a.path < b.path;
    });
    return found;
}

}  // namespace vac
