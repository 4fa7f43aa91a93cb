#include "batch/AlbumGain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "format/FdIo.h"
#include "format/PathText.h"
#include "format/TempFile.h"
#include "tags/InPlaceTags.h"

namespace vac {

std::string AlbumKeyOf(const std::string& source, const std::string& album) {
    if (album.empty()) return {};
    const std::string folder = FolderPart(source);
    return (folder.empty() ? std::string(".") : folder) + '\n' + album;
}

namespace {

// Tracks the album note names one by one; the rest are counted.
constexpr std::size_t kNamedTracks = 3;

std::string TracksText(std::size_t n) { return std::to_string(n) + (n == 1 ? " track" : " tracks"); }
const char* Was(std::size_t n) { return n == 1 ? " was" : " were"; }

}  // namespace

void TAlbumGain::Plan(const std::vector<std::string>& albumKeys, const std::vector<std::string>& albumNames,
                      const std::vector<std::string>& names) {
    keys_ = albumKeys;
    names_ = names;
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

std::string TAlbumGain::Ended(std::size_t index, TTrackEnd end) {
    if (index >= keys_.size() || keys_[index].empty()) return {};
    const auto it = albums_.find(keys_[index]);
    if (it == albums_.end()) return {};
    Album& a = it->second;
    const auto done = converted_.find(index);
    switch (end) {
    case TTrackEnd::Converted:
        if (done == converted_.end() || !done->second.meter) {
            ++a.unmeasured;
        } else {
            a.measured.push_back(index);
            if (done->second.carriesTags) ++a.carriers;
        }
        break;
    case TTrackEnd::Kept: ++a.kept; break;
    case TTrackEnd::Stopped: ++a.stopped; break;
    case TTrackEnd::Failed: a.failed.push_back(index); break;
    }
    if (++a.ended < a.tracks.size()) return {};
    std::sort(a.failed.begin(), a.failed.end());  // named in the list's order
    const std::string head = "no album gain for \"" + a.name + "\": ";
    const std::string ofAll = " of its " + TracksText(a.tracks.size());
    std::string note;
    if (a.kept == a.tracks.size()) {
        // A library run again: the files keep the values their own run gave them.
    } else if (a.carriers == 0) {
        // No file of the album was written that could take its values (none
        // converted, or only files that take none, as MP3 in a RIFF/WAVE
        // container): nothing is lost, and each failure says its own reason.
    } else if (a.stopped > 0) {
        // The user ended the batch: the album is unfinished, not short of a track.
        note = head + "the batch was stopped before " + std::to_string(a.stopped) + ofAll + Was(a.stopped) + " converted";
    } else if (a.kept > 0) {
        // Their measures are gone with their run: an album over the rest
        // would be another album's gain.
        note = head + std::to_string(a.kept) + ofAll + Was(a.kept) + " there already and not measured again";
    } else if (a.unmeasured > 0) {
        note = head + std::to_string(a.unmeasured) + ofAll + Was(a.unmeasured) + " not measured";
    } else {
        std::string problems;
        // Silence has no gain to give, as its tracks had none: nothing to say.
        if (Complete(a, problems) && !a.failed.empty()) note = LacksNote(a);
        if (!problems.empty()) note += (note.empty() ? "" : "; ") + problems;
    }
    for (const std::size_t t : a.tracks) converted_.erase(t);
    albums_.erase(it);
    return note;
}

std::string TAlbumGain::LacksNote(const Album& album) const {
    std::string names;
    const std::size_t named = std::min(album.failed.size(), kNamedTracks);
    for (std::size_t i = 0; i < named; ++i) {
        const std::size_t t = album.failed[i];
        if (i > 0) names += i + 1 == named && album.failed.size() == named ? " and " : ", ";
        names += "\"" + (t < names_.size() ? names_[t] : "track " + std::to_string(t + 1)) + "\"";
    }
    if (album.failed.size() > named) names += " and " + std::to_string(album.failed.size() - named) + " more";
    return "album gain for \"" + album.name + "\" is over " + std::to_string(album.measured.size()) + " of its " +
           TracksText(album.tracks.size()) + ": " + names + Was(album.failed.size()) + " not converted";
}

bool TAlbumGain::Complete(const Album& album, std::string& note) const {
    std::vector<const TLoudnessMeter*> meters;
    double peak = 0;
    for (const std::size_t t : album.measured) {
        const Track& track = converted_.at(t);
        meters.push_back(track.meter.get());
        peak = std::max(peak, track.meter->Peak());
    }
    const auto lufs = TLoudnessMeter::Loudness(meters);
    if (!lufs) return false;
    TReplayGain gain;
    gain.albumGain = kReplayGainReference - *lufs;
    gain.albumPeak = peak;
    for (const std::size_t t : album.measured) {
        const Track& track = converted_.at(t);
        if (!track.carriesTags) continue;
        if (const std::string problem =
                ReplaceWithTexts(track.file, TaggedFormatOf(track.kind), ReplayGainTexts(track.kind, gain));
            !problem.empty())
            note += (note.empty() ? "" : "; ") + std::string("album gain not written to ") + track.file + ": " + problem;
    }
    return true;
}

std::string EditedCopy(const std::string& from, const std::string& to, bool replace,
                       const std::function<std::string(int fd)>& edit) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (in < 0) return std::strerror(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return "not a regular file";
    }
    int err = 0;
    format::TempFile copy = format::TempFile::Beside(to, err, ".part", st.st_mode & 07777);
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
    if (std::string problem = edit(copy.Fd()); !problem.empty()) return problem;
    if (const int e = replace ? copy.CommitTo(to) : copy.CommitNew(to); e != 0) return std::strerror(e);
    return {};
}

namespace {

enum class TInPlace { Done, Untagged, NoRoom };

// The values written over the file's own bytes, each edit one write within
// one block, then synced: a kill leaves the file as it was or whole with them.
TInPlace WriteInPlace(const std::string& file, TTaggedFormat format, const TUserTexts& values, std::string& problem) {
    // Whatever stands in the way (no write permission, not a regular file) is
    // the copy's to meet and to say.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return TInPlace::NoRoom;
    struct stat st {};
    TInPlace result = TInPlace::NoRoom;
    char magic[3] = {};
    std::string why;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // the copy says so
    } else if (format == TTaggedFormat::Mp3 && (!format::ReadAllAt(fd, magic, 3, 0) || std::memcmp(magic, "ID3", 3) != 0)) {
        result = TInPlace::Untagged;
    } else if (const auto edits = PlanInPlaceTexts(fd, format, values, why);
               edits && std::all_of(edits->begin(), edits->end(), [](const TInPlaceEdit& e) { return WithinOneBlock(e); })) {
        result = TInPlace::Done;
        for (const TInPlaceEdit& edit : *edits)
            if (!format::WriteAllAt(fd, edit.bytes.data(), edit.bytes.size(), edit.offset)) {
                problem = std::strerror(errno);
                break;
            }
        if (problem.empty() && ::fdatasync(fd) != 0) problem = std::strerror(errno);
    }
    ::close(fd);
    return result;
}

}  // namespace

std::string ReplaceWithTexts(const std::string& file, TTaggedFormat format, const TUserTexts& values) {
    std::string problem;
    switch (WriteInPlace(file, format, values, problem)) {
        case TInPlace::Done: return problem;
        case TInPlace::Untagged: return {};
        case TInPlace::NoRoom: break;
    }
    bool untagged = false;
    problem = EditedCopy(file, file, true, [&](int fd) {
        // An MP3 keeps the values only in the ID3v2 tag at its start: without one
        // there is nothing to write, and the file is left alone.
        char magic[3] = {};
        if (format == TTaggedFormat::Mp3 && (!format::ReadAllAt(fd, magic, 3, 0) || std::memcmp(magic, "ID3", 3) != 0)) {
            untagged = true;
            return std::string("no ID3v2 tag");
        }
        return SetUserTexts(fd, format, values);
    });
    return untagged ? std::string() : problem;
}

}  // namespace vac
