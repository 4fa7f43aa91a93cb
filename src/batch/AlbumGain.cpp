#include "batch/AlbumGain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/FdIo.h"
#include "format/PathText.h"
#include "format/TempFile.h"

namespace vac {

std::string AlbumKeyOf(const std::string& source, const std::string& album) {
    if (album.empty()) return {};
    const std::string folder = FolderPart(source);
    return (folder.empty() ? std::string(".") : folder) + '\n' + album;
}

void TAlbumGain::Plan(const std::vector<std::string>& albumKeys, const std::vector<std::string>& albumNames) {
    keys_ = albumKeys;
    albums_.clear();
    converted_.clear();
    last_.assign(keys_.size(), 0);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        last_[i] = i;
        if (keys_[i].empty()) continue;
        Album& a = albums_[keys_[i]];
        a.name = i < albumNames.size() ? albumNames[i] : std::string();
        a.tracks.push_back(i);
    }
    for (const auto& [key, album] : albums_)
        for (const std::size_t t : album.tracks) last_[t] = album.tracks.back();
}

std::size_t TAlbumGain::LastTrackOf(std::size_t index) const { return index < last_.size() ? last_[index] : index; }

void TAlbumGain::Converted(std::size_t index, const std::string& file, TOutputKind kind, bool carriesTags,
                           std::shared_ptr<const TLoudnessMeter> meter) {
    if (index < keys_.size() && !keys_[index].empty()) converted_[index] = Track{file, kind, carriesTags, std::move(meter)};
}

std::string TAlbumGain::Ended(std::size_t index, bool converted, bool kept) {
    if (index >= keys_.size() || keys_[index].empty()) return {};
    const auto it = albums_.find(keys_[index]);
    if (it == albums_.end()) return {};
    Album& a = it->second;
    const auto done = converted_.find(index);
    if (!converted || done == converted_.end() || !done->second.meter) {
        a.failed.push_back(index);
        if (kept) ++a.kept;
    } else if (done->second.carriesTags) {
        ++a.carriers;
    }
    if (++a.ended < a.tracks.size()) return {};
    std::string note;
    if (a.kept == a.tracks.size()) {
        // A library run again: the files keep the values their own run gave them.
    } else if (a.carriers == 0) {
        // No file of the album was written that could take its values (none
        // converted, or only files that take none, as MP3 in a RIFF/WAVE
        // container): nothing is lost, and each failure says its own reason.
    } else if (!a.failed.empty() && a.kept == a.failed.size()) {
        note = "no album gain for \"" + a.name + "\": " + std::to_string(a.kept) + " of its " +
               std::to_string(a.tracks.size()) + " tracks " + (a.kept == 1 ? "was" : "were") +
               " there already and not measured again";
    } else if (!a.failed.empty()) {
        note = "no album gain for \"" + a.name + "\": " + std::to_string(a.failed.size()) + " of its " +
               std::to_string(a.tracks.size()) + " tracks " + (a.failed.size() == 1 ? "was" : "were") +
               " not converted";
    } else {
        note = Complete(a);
    }
    for (const std::size_t t : a.tracks) converted_.erase(t);
    albums_.erase(it);
    return note;
}

std::string TAlbumGain::Complete(const Album& album) const {
    std::vector<const TLoudnessMeter*> meters;
    double peak = 0;
    for (const std::size_t t : album.tracks) {
        const Track& track = converted_.at(t);
        meters.push_back(track.meter.get());
        peak = std::max(peak, track.meter->Peak());
    }
    const auto lufs = TLoudnessMeter::Loudness(meters);
    // Silence has no gain to give, as its tracks had none: nothing to say.
    if (!lufs) return {};
    TReplayGain gain;
    gain.albumGain = kReplayGainReference - *lufs;
    gain.albumPeak = peak;
    std::string note;
    for (const std::size_t t : album.tracks) {
        const Track& track = converted_.at(t);
        if (!track.carriesTags) continue;
        if (const std::string problem =
                ReplaceWithTexts(track.file, TaggedFormatOf(track.kind), ReplayGainTexts(track.kind, gain));
            !problem.empty())
            note += (note.empty() ? "" : "; ") + std::string("album gain not written to ") + track.file + ": " + problem;
    }
    return note;
}

std::string ReplaceWithTexts(const std::string& file, TTaggedFormat format, const TUserTexts& values) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (in < 0) return std::strerror(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return "not a regular file";
    }
    // An MP3 keeps the values only in the ID3v2 tag at its start: without one
    // there is nothing to write, and the file is left alone.
    char magic[3] = {};
    if (format == TTaggedFormat::Mp3 && (!format::ReadAllAt(in, magic, 3, 0) || std::memcmp(magic, "ID3", 3) != 0)) {
        ::close(in);
        return {};
    }
    int err = 0;
    format::TempFile copy = format::TempFile::Beside(file, err, ".part", st.st_mode & 07777);
    if (!copy.IsOpen()) {
        ::close(in);
        return err == EEXIST ? "no free temporary name" : std::strerror(err);
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t got = format::ReadUpTo(in, buffer.data(), buffer.size());
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (!format::WriteAll(copy.Fd(), buffer.data(), static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
    }
    const int copyErr = errno;
    ::close(in);
    if (!ok) return std::string("the copy failed: ") + std::strerror(copyErr);
    // The mode given at the create is cut by the umask: the file keeps its own.
    ::fchmod(copy.Fd(), st.st_mode & 07777);
    if (std::string problem = SetUserTexts(copy.Fd(), format, values); !problem.empty()) return problem;
    if (const int e = copy.CommitTo(file); e != 0) return std::strerror(e);
    return {};
}

}  // namespace vac
