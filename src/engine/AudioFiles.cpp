/*
 * Recognises audio sources by their content and gathers audio files from a folder tree by their
 * extensions. ProbeSource opens a path once, tells RIFF/WAVE from everything else by the first 12
 * bytes and hands the open file to the matching header reader; the kind, length, reason and lossy
 * kind queries all build on its result. One table of extensions feeds both the file dialog filter
 * and the folder walk. AudioFilesBelow sets up a FolderWalk, which recurses and collects files and
 * passed over entries in one shared result, and then sorts both lists. The walk goes by names and
 * file types and does not probe contents.
 */
#include "engine/AudioFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <strings.h>

#include "platform/FileSystem.h"
#include "platform/Mmio.h"

namespace vac {

// A parsed wave record decides alone: the sound header is not consulted after it, even when the
// rate is 0. The cast to double comes before the division, so fractions survive: 66150 samples at
// 44100 Hz give 1.5 seconds.
double TSourceProbe::Seconds() const {
    if (wave) {
        const std::uint32_t rate = wave->Format() ? wave->Format()->nSamplesPerSec : 0;
        return rate > 0 ? static_cast<double>(wave->dwDataSamples) / rate : 0.0;
    }
    if (sound && sound->frames > 0 && sound->rate > 0) return static_cast<double>(sound->frames) / sound->rate;
    return 0;
}

TSourceProbe ProbeSource(const std::string& path, bool frame,
                         const std::function<void(int fd, const TSourceProbe& found)>& alsoRead) {
    TSourceProbe p;
    // Cleared so that a failed open that sets no errno does not report an older error as its
    // reason.
    errno = 0;
    HMMIO h = mmioOpen(path, MMIO_READ);
    if (!h) {
        p.reason = wioRefusal(WIOERR_FILEERROR, errno, {});
        return p;
    }
    const int fd = mmioFileDescriptor(h);
    // Stamped from the open descriptor, so the stamp belongs to the very file parsed below even if
    // the path is replaced meanwhile.
    p.stamp = FileStampOf(fd);
    // "RIFF" size "WAVE": the program's own reader takes it, compressed or not.
    char head[12];
    // pread leaves the file position alone, so the reader chosen below still starts at the first
    // byte. A file shorter than 12 bytes fails the size test and goes to the sound reader.
    const bool riff = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                      std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    std::shared_ptr<TSoundFileHeader> header;
    if (riff) {
        PWaveIOCB cb;
        int error = 0;
        std::string problem;
        // The chunk headers only: the audio is read once, by the track.
        mmioSetBufferSize(h, 512);
        const WioResult rc = wioFileParse(cb, h, AbsolutePath(path), &error, &problem);
        p.reason = wioRefusal(rc, error, problem);
        if (rc == WIOERR_NOERROR) {
            p.kind = TSourceKind::Wave;
            p.wave = std::move(cb);
        }
    } else {
        // Kept through a non-const pointer as well, because p.sound is const and the header's
        // bytes have to be dropped further down.
        header = std::make_shared<TSoundFileHeader>();
        if (ReadSoundFileHeader(fd, frame, *header, p.reason)) {
            p.kind = TSourceKind::Sound;
            p.sound = header;
        }
    }
    // Has to run before the header bytes are released and the handle is closed: the callback may
    // use both, and the descriptor must not be kept after it returns.
    if (alsoRead && p.kind != TSourceKind::None) alsoRead(fd, p);
    if (header) header->head.reset();  // a probe is kept for the batch: its bytes are not
    mmioClose(h);
    return p;
}

// Asks for no framing, so the answer rests on the headers. The reason is overwritten on success
// too.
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

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// The order here is the order of the dialog's entries.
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
        // The first extension gets "*." and later ones ";*.", so {"ogg", "oga"} becomes
        // "*.ogg;*.oga".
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
namespace {

using FolderId = std::pair<dev_t, ino_t>;

// Expects a mode that is already known not to be a regular file, a folder or a link; what matches
// none of the tests gets the general wording.
const char* KindOfNonFile(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    return "not a regular file";
}

// The state of one walk, shared by every level of the recursion. The extensions here carry their
// dot, unlike those in AudioFileKinds.
struct FolderWalk {
    std::vector<std::string> extensions;
    std::optional<FolderId> output;
    std::set<FolderId> seen;  // a folder mounted twice is walked once
    const std::atomic<bool>* stop = nullptr;
    TAudioFilesFound found;

    bool AudioName(const std::string& name) const {
        return std::any_of(extensions.begin(), extensions.end(), [&name](const std::string& ext) {
            // Compares the tail of the name, and the name must be longer than the extension:
            // "a.WAV" matches ".wav", but a file named just ".wav" does not.
            return name.size() > ext.size() && ::strcasecmp(name.c_str() + name.size() - ext.size(), ext.c_str()) == 0;
        });
    }

    void PassOver(const std::string& path, std::string reason, bool lost) {
        found.passedOver.push_back({path, std::move(reason), lost});
    }

    // The names in the folder `path`; false (with errno) when it cannot be read to its end.
    static bool ReadNames(const std::string& path, std::vector<std::string>& names) {
        DIR* d = ::opendir(path.c_str());
        if (!d) return false;
        // readdir returns null both at the end and on an error; errno alone tells them apart, so
        // it is cleared before each call.
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
            errno = 0;
        }
        // Saved because closedir may change errno, which the caller reads for its message.
        const int error = errno;
        ::closedir(d);
        errno = error;
        return error == 0;
    }

    // Goes depth first. `below` is the folder's path relative to the start, empty at the top, and
    // is stored with the files found.
    void Walk(const std::string& path, const std::string& below) {
        std::vector<std::string> names;
        if (!ReadNames(path, names)) {
            const std::string error = std::strerror(errno);
            // With no names there is nothing to walk; after a partial read the names already
            // obtained are still walked, and the folder is reported either way.
            if (names.empty()) return PassOver(path, "the folder cannot be read: " + error, true);
            PassOver(path, "the folder could not be read to its end: " + error, true);
        }
        const std::string prefix = path.ends_with('/') ? path : path + "/";
        for (const std::string& name : names) {
            // Tested before every entry, so once it is set each level of the recursion returns in
            // turn and what was found stays.
            if (stop && *stop) return;
            const std::string entry = prefix + name;
            const bool audio = AudioName(name);
            struct stat st {};
            // lstat describes a link itself; stat would follow it, and linked folders could not be
            // told from real ones.
            if (::lstat(entry.c_str(), &st) != 0) {
                if (audio) PassOver(entry, std::strerror(errno), true);
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                struct stat target {};
                if (::stat(entry.c_str(), &target) != 0) {
                    const int error = errno;
                    if (audio)
                        PassOver(entry, error == ENOENT ? "a link to a file that is not there" : "a link that cannot be followed: " + std::string(std::strerror(error)), true);
                    continue;
                }
                if (S_ISDIR(target.st_mode)) {
                    PassOver(entry, "a link to a folder, which the walk does not follow", false);
                    continue;
                }
                // The type test at the end then sees the target, while the path recorded stays
                // that of the link.
                st = target;  // a link to a file counts as the file
            } else if (S_ISDIR(st.st_mode)) {
                const FolderId id{st.st_dev, st.st_ino};
                if (output && id == *output) {
                    PassOver(entry, "the output folder, which is not walked", false);
                    continue;
                }
                // Device and inode identify the folder whatever path led to it; a second meeting
                // is skipped without a report, since its files are already covered.
                if (!seen.insert(id).second) continue;
                // Walked as the folder it is; nothing of it is lost.
                if (audio) PassOver(entry, "a folder, not an audio file: its files are walked", false);
                // Inside "Artist", the folder "Album" is walked with "Artist/Album" as its
                // relative path.
                Walk(entry, below.empty() ? name : below + "/" + name);
                continue;
            }
            if (!audio) continue;
            if (S_ISREG(st.st_mode))
                found.files.push_back({entry, below});
            else
                PassOver(entry, KindOfNonFile(st.st_mode), true);
        }
    }
};

}  // namespace

TAudioFilesFound AudioFilesBelow(const std::string& folder, const std::string& outputFolder,
                                 const std::atomic<bool>* stop) {
    FolderWalk walk;
    walk.stop = stop;
    for (const TAudioFileKind& kind : AudioFileKinds())
        for (const std::string& ext : kind.extensions) walk.extensions.push_back("." + ext);
    struct stat st {};
    // An output folder that does not exist yet leaves walk.output unset, and nothing is excluded.
    if (!outputFolder.empty() && ::stat(outputFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        walk.output = FolderId{st.st_dev, st.st_ino};
    std::vector<std::string> probe;
    // Reads the start folder once ahead of the walk, so that a failure here raises an error
    // instead of becoming a passed over entry. The names are discarded; Walk reads them again.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !FolderWalk::ReadNames(folder, probe)) {
        const int error = errno != 0 ? errno : ENOTDIR;
        throw EInOutError("Cannot read the folder " + folder + ": " + std::strerror(error), error);
    }
    // st holds the start folder by now. Entering it as seen keeps a second mount of it further
    // down from being walked again.
    walk.seen.insert({st.st_dev, st.st_ino});
    walk.Walk(folder, "");
    const auto byPath = [](const std::string& a, const std::string& b) {
        // Paths that differ only in case compare equal here, so the plain comparison settles them:
        // "A.wav" comes before "a.wav", and the order is the same on every run.
        const int c = ::strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    };
    std::sort(walk.found.files.begin(), walk.found.files.end(),
              [&](const TFoundAudioFile& a, const TFoundAudioFile& b) { return byPath(a.path, b.path); });
    std::sort(walk.found.passedOver.begin(), walk.found.passedOver.end(),
              [&](const TPassedOver& a, const TPassedOver& b) { return byPath(a.path, b.path); });
    // A member of a local is not moved implicitly on return; without std::move both lists would be
    // copied.
    return std::move(walk.found);
}

// Needs a recognised sound header; a wave source or a failed probe gives None.
TLossyKind LossyKindOf(const TSourceProbe& probe) {
    return probe.kind == TSourceKind::Sound && probe.sound ? LossyKindOfFormat(probe.sound->format) : TLossyKind::None;
}

}  // namespace vac
