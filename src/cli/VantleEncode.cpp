// vantle-encode: converts audio files to MP3 (or decodes them to WAV) through
// the program's audio chain, without the window. A front end over the batch runner, as the window is.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "batch/BatchRunner.h"
#include "batch/BatchSummary.h"
#include "batch/LibrarySync.h"
#include "cli/EncodeOptions.h"
#include "cli/Terminal.h"
#include "engine/AudioFiles.h"
#include "engine/MMHTimer.h"
#include "engine/MMSoundFile.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "support/ConfigStore.h"
#include "support/OutputPattern.h"
#include "tags/Genres.h"
#include "tags/SourceTags.h"
#include "tags/TrackTag.h"
#include "tracklist/M3UList.h"

using namespace vac;
using cli::Printable;

namespace {

// Set by OnSignal and read by the planning callback in PrintDryRun, by the wait loop in main and
// by the sync's closing step. It is atomic because a signal can arrive in the middle of other
// code.
std::atomic<bool> g_interrupted{false};

// Stores the flag and nothing more: printing, allocating or stopping the runner is not allowed
// inside a signal handler. The wait loop in main turns the flag into a Stop call.
void OnSignal(int) { g_interrupted = true; }

// Writes to stderr, so that stdout carries just the targets, plans or file data and can be piped.
// Both parts may come from file names or tags, so both are escaped.
void Report(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "vantle-encode: %s: %s\n", Printable(file).c_str(), Printable(reason).c_str());
}

// The files of the command line, each with the tag values of the options;
// the batch adds the source's own tags where the options give none.
// `lost` is set when a folder's walk left out what may be audio.
std::vector<BatchTrack> TracksForFiles(const cli::EncodeOptions& o, bool& lost) {
    std::vector<BatchTrack> tracks;
    // Builds one track from the options' values, which are the same for every file of the run; the
    // path and the sub folder are what differs between two tracks.
    const auto add = [&](const std::string& file, const std::string& subFolder) {
        auto track = std::make_unique<TM3UData>(o.artist, o.album, "", "", false, o.year, "", "", o.genre, file, false);
        track->SetComment(o.comment);
        track->SetAlbumArtist(o.albumArtist);
        // The setters take 16 bits, so the cast keeps the low 16 bits of the option. 0 stays 0 and
        // still means that the source's own value applies.
        track->SetDisc(static_cast<std::uint16_t>(o.disc));
        track->SetDiscTotal(static_cast<std::uint16_t>(o.discTotal));
        track->SetSubFolder(subFolder);
        tracks.push_back(BatchTrack{file, std::move(track)});
    };
    // Files named on the command line come first and have no sub folder; the files found below the
    // folders follow in the order of the walk.
    for (const std::string& file : o.files) add(file, "");
    for (const std::string& folder : o.folders) {
        const TAudioFilesFound found = AudioFilesBelow(folder, o.outputFolder);
        for (const TPassedOver& p : found.passedOver) {
            Report(p.path, (p.lost ? "not converted: " : "note: ") + p.reason);
            // Stays set once a single entry was lost, whichever folder it was in. main then ends
            // with status 1 even if every track converts. A mere note leaves it alone.
            lost = lost || p.lost;
        }
        // An empty folder is reported but does not count as lost, so it does not change the exit
        // status by itself.
        if (found.files.empty()) Report(folder, "no audio files in it or below it");
        for (const TFoundAudioFile& f : found.files) add(f.path, f.subFolder);
    }
    return tracks;
}

// The tracks of a saved track list, each with its own values and its
// source's tags where the list gives none (as the window shows them).
std::vector<BatchTrack> TracksForTrackList(const cli::EncodeOptions& o) {
    TM3UList list;
    // An Exception thrown while loading is caught in main, which reports it under the list's name
    // and ends with status 1.
    list.LoadFromFile(o.tracklist);
    std::vector<BatchTrack> tracks;
    // The list is local and gone on return, so the batch gets clones that it owns.
    for (int i = 0; i < list.Count(); ++i) tracks.push_back(BatchTrack{list.GetLine(i), list.GetData(i)->Clone()});
    return tracks;
}

// Prints a block of "key: value" lines for each planned track, with a blank line between blocks. A
// track that cannot be converted does not end the listing; it makes the result 1 instead of 0.
int PrintDryRun(const std::vector<BatchTrack>& tracks, const BatchOptions& options) {
    // A signal ends the planning between two tracks; what was planned is shown.
    const std::vector<TrackPlan> plans = PlanBatch(tracks, options, [] { return g_interrupted.load(); });
    bool allOk = true;
    // Runs to the number of plans, not of tracks: an interrupted planning returns fewer. Plan i
    // belongs to track i.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const TrackPlan& p = plans[i];
        const TM3UData& t = *tracks[i].track;
        if (i > 0) std::printf("\n");
        // Any mode that is neither mono nor joint stereo is shown as stereo, so dual channel (2)
        // is too.
        const char* mode = p.settings.nMode == BE_MP3_MODE_MONO     ? "mono"
                           : p.settings.nMode == BE_MP3_MODE_JSTEREO ? "joint stereo"
                                                                     : "stereo";
        // A plan with an error shows an empty target, since no output would be written there.
        const std::string target = p.error == TrackError::None ? p.target : std::string();
        // A skipped track gets this short block and leaves the loop before the error check, so it
        // cannot turn the result into 1.
        if (p.skip) {
            std::printf("source: %s\ntarget: %s\nskipped: the output is there already\n", Printable(tracks[i].source).c_str(),
                        Printable(target).c_str());
            continue;
        }
        // A rate of 0 is not known and leaves the value empty rather than printing "0".
        const std::string rate = p.outputRate ? std::to_string(p.outputRate) : std::string();
        const std::vector<std::pair<const char*, std::string>> decoded = {
            {"source", tracks[i].source},
            {"kind", p.sourceKind},
            {"target", target},
            {"output", "WAV, 16-bit PCM"},
            {"sample rate", rate},
            {"channels", p.channels ? std::to_string(p.channels) : std::string()},
        };
        // Not const, unlike the table above, because the branches below append the lines of the
        // output format. A genre that FindGenre does not find is shown empty; one it finds is
        // spelled as in the table.
        std::vector<std::pair<const char*, std::string>> encoded = {
            {"source", tracks[i].source},
            {"kind", p.sourceKind},
            {"target", target},
            {"title", TrackTitle(t)},
            {"track", t.GetTrack() != 0 ? std::to_string(t.GetTrack()) : std::string()},
            {"artist", t.GetArtist()},
            {"album", t.GetAlbum()},
            {"year", p.year},
            {"genre", FindGenre(t.GetGenre()) ? GenreNames[*FindGenre(t.GetGenre())] : std::string()},
            {"album artist", t.GetAlbumArtist()},
            {"disc", t.GetDisc() != 0 ? std::to_string(t.GetDisc()) : std::string()},
            {"disc total", t.GetDiscTotal() != 0 ? std::to_string(t.GetDiscTotal()) : std::string()},
            {"comment", t.GetComment()},
            {"folder", t.GetPath()},
            {"format", t.GetFormat()},
            {"output", OutputFormatName(p.output.Kind)},
        };
        // Each format's own settings.
        const TOutputFormat& f = p.output;
        // Tested before the format: a copied track also has an output kind, but encoder settings
        // listed for it would be wrong.
        if (p.copy) {
            // The source's own audio: no encoder settings apply.
            encoded.push_back({"copied", "as it is"});
            encoded.push_back({"sample rate", rate});
        } else if (f.Kind == TOutputKind::Mp3) {
            encoded.push_back({"encoder", p.sink == EncoderSink::Fhg ? "fhg" : "lame"});
            encoded.push_back({"sample rate", rate});
            // With VBR on, dwBitrate does not describe the stream, so the word stands in its
            // place.
            encoded.push_back(
                {"bit rate", BeIsTrue(p.settings.bEnableVBR) ? "variable" : std::to_string(p.settings.dwBitrate)});
            encoded.push_back({"mode", mode});
        } else {
            encoded.push_back({"sample rate", rate});
            if (f.Kind == TOutputKind::Opus) {
                // The bit rate depends on the channel count, so with 0 channels the value stays
                // empty instead of being worked out from nothing.
                encoded.push_back({"bit rate", p.channels ? std::to_string(OpusBitrateFor(f, p.channels)) : std::string()});
                encoded.push_back({"bit rate mode", OpusModeText(f.OpusMode)});
                encoded.push_back({"complexity", std::to_string(f.OpusComplexity)});
            } else if (f.Kind == TOutputKind::Vorbis) {
                encoded.push_back({"quality", std::to_string(f.VorbisQuality)});
            } else if (f.Kind == TOutputKind::Aac) {
                // AacVbr is both switch and value: 0 selects a constant bit rate, while 4, say,
                // prints "variable" and then quality 4.
                if (f.AacVbr != 0) {
                    encoded.push_back({"bit rate", "variable"});
                    encoded.push_back({"quality", std::to_string(f.AacVbr)});
                } else {
                    encoded.push_back({"bit rate", p.channels ? std::to_string(AacBitrateFor(f, p.channels)) : std::string()});
                }
            } else if (f.Kind == TOutputKind::Alac) {
                encoded.push_back({"lossless", "16- and 24-bit kept, float and 32-bit as 24"});
            } else {
                // Whatever was not caught above is treated as FLAC, so a new output kind needs its
                // own branch before this one.
                encoded.push_back({"compression level", std::to_string(f.FlacLevel)});
                // The bit depth line appears just for 16-bit output. convertBits tells whether
                // samples are reduced, and so dithered, or already fit.
                if (f.FlacBits == 16) encoded.push_back({"bit depth", p.convertBits ? "16 (dithered)" : "16"});
            }
        }
        // Both tables were filled; the batch mode picks the one to print. Keys with empty values
        // are printed too, which keeps the set of lines steady for a script.
        for (const auto& [key, value] : options.mode == BatchMode::Decode ? decoded : encoded)
            std::printf("%s: %s\n", key, Printable(value).c_str());
        if (!p.warning.empty()) std::printf("warning: %s\n", Printable(p.warning).c_str());
        // The error goes to stdout as part of the plan and to stderr as well, so it is still seen
        // when the plan is redirected to a file.
        if (p.error != TrackError::None) {
            std::printf("error: %s\n", Printable(p.message).c_str());
            Report(tracks[i].source, p.message);
            allOk = false;
        }
    }
    return allOk ? 0 : 1;
}

// Whether the file begins with an MP4 file type box.
bool IsMp4File(const std::string& file) {
    // An MP4 box starts with a 4-byte size followed by a 4-byte type, which is why the comparison
    // starts at offset 4. A file shorter than 8 bytes is not taken for one.
    char head[8] = {};
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head + 4, "ftyp", 4) == 0;
}

// The header data lines of an MP3 file. A VBR stream's header names no bit
// rate (the lines give -1): its average stands there instead.
std::vector<std::string> InfoLines(const TMPEGAudio& mpeg) {
    std::vector<std::string> lines = TagInfoLines(mpeg);
    // A rate of 0 or more is the stream's own and its line stands as TagInfoLines wrote it.
    if (mpeg.BitRate() >= 0) return lines;
    // Finds the line by its text, so the prefix has to match what TagInfoLines writes. An average
    // of 192 gives "Bit rate: 192kbps (average)"; an average of 0 gives "Bit rate: variable".
    for (std::string& line : lines)
        if (line.starts_with("Bit rate: "))
            line = mpeg.AverageBitRate() > 0 ? "Bit rate: " + std::to_string(mpeg.AverageBitRate()) + "kbps (average)"
                                             : "Bit rate: variable";
    return lines;
}

// What an Opus, Ogg Vorbis or FLAC file holds: its stream and its Vorbis
// comments. -1 for any other file (the MPEG reader's), else 0, or 1 when it
// cannot be read.
int PrintOtherInfo(const std::string& file, bool& first) {
    // Filled by the callback, which reads the tags through the descriptor the probe has open. If
    // the callback does not run, the tag lines stay empty.
    TSourceTags tags;
    const TSourceProbe probe =
        ProbeSource(file, true, [&tags](int fd, const TSourceProbe&) { tags = ReadSourceTags(fd); });
    if (probe.kind != TSourceKind::Sound || !probe.sound) return -1;
    const std::string kind = SoundFileKindName(probe.sound->format);
    // Compares the display names, so a change to what SoundFileKindName returns for these three
    // would send their files on to the MPEG reader. Other sound kinds go there already.
    if (kind != "Opus" && kind != "Ogg Vorbis" && kind != "FLAC") return -1;
    // Comes after the checks that return -1, so a file left to the MPEG reader neither prints a
    // separator nor uses up `first`.
    if (!first) std::printf("\n");
    first = false;
    const TSoundFileHeader& h = *probe.sound;
    const double seconds = probe.Seconds();
    char length[32];
    // Goes into the Length line: 441000 frames with Seconds() at 10 read "441000 samples (10.000
    // s)". A negative frame count means the length is unknown, and this text is not used.
    std::snprintf(length, sizeof length, "%.3f s", seconds);
    const std::pair<const char*, std::string> lines[] = {
        {"File", file},
        {"Format", kind},
        {"Sample rate", std::to_string(h.rate)},
        {"Channels", std::to_string(h.channels)},
        {"Length", h.frames >= 0 ? std::to_string(h.frames) + " samples (" + length + ")" : std::string("unknown")},
        {"Title", tags.Title},
        {"Artist", tags.Artist},
        {"Album", tags.Album},
        {"Date", tags.Date},
        {"Track", tags.TrackText},
        {"Genre", tags.Genre},
    };
    for (const auto& [key, value] : lines) std::printf("%s: %s\n", key, Printable(value).c_str());
    return 0;
}

// Tries each file as Opus, Vorbis or FLAC, then as MP4, then as MPEG audio; the order matters
// because the MPEG reader is the fallback. A file that fails is reported and the next one follows,
// with 1 as the result at the end.
int PrintInfo(const std::vector<std::string>& files) {
    bool allOk = true;
    bool first = true;
    for (const std::string& file : files) {
        // The system's reason for a file that cannot be read (missing, no permission, a folder).
        if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
            std::fclose(f);
        } else {
            // errno is read while the arguments are evaluated, before Report prints anything that
            // could change it.
            Report(file, std::strerror(errno));
            allOk = false;
            continue;
        }
        // On Linux, fopen for reading succeeds on a folder, so opening the file does not prove
        // that it is a regular one.
        if (!FileExists(file)) {
            Report(file, "not a regular file");
            allOk = false;
            continue;
        }
        // 0 or more means the file was dealt with there; -1 passes it on to the checks below.
        if (const int other = PrintOtherInfo(file, first); other >= 0) {
            allOk = allOk && other == 0;
            continue;
        }
        // The program writes M4A files but reads none: say so, not "no MPEG audio".
        if (IsMp4File(file)) {
            Report(file, "an M4A (MP4) file: not an audio file the program reads");
            allOk = false;
            continue;
        }
        TMPEGAudio mpeg;
        mpeg.SetFileName(file);
        const TId3v2Tag* v2 = mpeg.Id3v2();
        // A file with tags but no audio counts as a failure, yet its tags are still printed below.
        // Without either, there is nothing to show and the loop moves on.
        if (!mpeg.HasAudio()) {
            const char* tags = mpeg.HasTag() ? (v2 ? "ID3v2 and ID3v1 tags" : "an ID3v1 tag") : "an ID3v2 tag";
            Report(file, mpeg.HasTag() || v2 ? std::string("no MPEG audio found, only ") + tags : "no MPEG audio found");
            allOk = false;
            if (!mpeg.HasTag() && !v2) continue;
        }
        if (!first) std::printf("\n");
        first = false;
        std::printf("File: %s\n", Printable(file).c_str());
        if (mpeg.HasAudio())
            for (const std::string& line : InfoLines(mpeg)) std::printf("%s\n", Printable(line).c_str());
        std::printf("ID3v2 tag: %s\n", v2 ? ("version 2." + std::to_string(v2->Version)).c_str() : "none");
        if (v2) {
            const std::pair<const char*, std::string> v2Lines[] = {
                {"ID3v2 Title", v2->Title}, {"ID3v2 Artist", v2->Artist},   {"ID3v2 Album", v2->Album},
                {"ID3v2 Year", v2->Year},   {"ID3v2 Comment", v2->Comment}, {"ID3v2 Track", v2->Track},
                {"ID3v2 Genre", v2->Genre},
            };
            for (const auto& [key, value] : v2Lines) std::printf("%s: %s\n", key, Printable(value).c_str());
        }
        std::printf("ID3v1 tag: %s\n", mpeg.HasTag() ? "yes" : "none");
        // Printed even when the line above says "none", so the block of each file ends with the
        // same keys.
        const std::pair<const char*, std::string> lines[] = {
            {"Title", mpeg.Title()},     {"Artist", mpeg.Artist()},   {"Album", mpeg.Album()},
            {"Year", mpeg.Year()},       {"Comment", mpeg.Comment()}, {"Track", std::to_string(mpeg.Track())},
            {"Genre", mpeg.GenreText()},
        };
        for (const auto& [key, value] : lines) std::printf("%s: %s\n", key, Printable(value).c_str());
    }
    return allOk ? 0 : 1;
}

// The progress line on a terminal: each running file and how far it is.
class ProgressLine {
public:
    // The timer stays off until its interval and handler are set, and is switched on just when
    // stderr is a terminal; a log file gets no control sequences. The runner is held by reference
    // and must outlive this object.
    explicit ProgressLine(const BatchRunner& runner) : runner_(runner), shown_(::isatty(STDERR_FILENO) == 1) {
        timer_.SetEnabled(false);
        timer_.SetInterval(100);
        timer_.SetOnTimer([this](TObject*) { Show(); });
        if (shown_) timer_.SetEnabled(true);
    }
    ~ProgressLine() { Clear(); }
    // Returns to the first column and erases to the end of the line. Call it before printing
    // anything else, or the message would run into the progress text; the next timer tick draws
    // the line again.
    void Clear() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }

private:
    void Show() {
        std::string line;
        for (const BatchRunner::Progress& p : runner_.RunningProgress()) {
            // A total of 0 gives 0 percent instead of a division by zero; 45 of 180 gives 25. The
            // limit of 100 below covers a count that runs past its total.
            const int percent = p.total > 0 ? static_cast<int>(p.done * 100 / p.total) : 0;
            if (!line.empty()) line += "   ";
            line += FileNamePart(runner_.Track(p.index).source) + "  " + std::to_string(std::min(percent, 100)) + "%";
        }
        // The cursor sequence sits in the format string, outside Printable, which would otherwise
        // escape it; the file names go through Printable. No newline follows, so the next call
        // overwrites the same line.
        std::fprintf(stderr, "\r\033[K%s", Printable(line).c_str());
        std::fflush(stderr);
    }

    const BatchRunner& runner_;
    TMMHiTimer timer_;
    bool shown_;
};

}  // namespace

// Handles the options that only print, then gathers the tracks, brings the library in step when
// syncing, and runs the batch or shows its plan. The exit status is 2 for a usage error, 130 after
// a signal, 1 when a track, a folder entry or the output failed, and 0 otherwise.
int main(int argc, char** argv) {
    cli::EncodeOptions options;
    try {
        options = cli::ParseEncodeOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "vantle-encode: %s\nTry 'vantle-encode --help'.\n", Printable(e.message).c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(cli::UsageText(), stdout);
        return cli::FinishOutput();
    }
    if (options.listGenres) {
        std::fputs(cli::GenreList().c_str(), stdout);
        return cli::FinishOutput();
    }
    if (options.info) return cli::FinishOutput(PrintInfo(options.files));

    InitRegistryPaths();
    std::vector<BatchTrack> tracks;
    bool lost = false;
    try {
        tracks = options.tracklist.empty() ? TracksForFiles(options, lost) : TracksForTrackList(options);
    } catch (const Exception& e) {
        // Without a track list, the message is put under "-r", the option whose folders are
        // walked.
        Report(options.tracklist.empty() ? "-r" : options.tracklist, e.Message());
        return 1;
    } catch (const std::bad_alloc&) {
        Report(options.tracklist.empty() ? "files" : options.tracklist, "out of memory");
        return 1;
    }
    BatchOptions batch = cli::BatchOptionsFor(options);
    // A list's tracks have their sources' tags already (the list reads them as the window shows them).
    batch.sourceTags = options.tracklist.empty();
    // Installed after the tracks are gathered: until here a signal keeps its earlier effect, and
    // from here on it just sets the flag, which later code has to check.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);  // a closed terminal, as Ctrl+C
    // Stays null unless the batch syncs; the code further down tests it to tell the two kinds of
    // run apart.
    std::unique_ptr<TLibrarySyncRun> sync;
    if (batch.existing == TExistingOutput::Sync) {
        const std::string folder = batch.outputFolder.empty() ? std::string(".") : batch.outputFolder;
        // Gone are only the sources below a folder of this run.
        std::vector<std::string> roots = options.folders;
        // A file named without a folder has "." as its root, the current folder.
        for (const std::string& f : options.files) roots.push_back(FolderPart(f).empty() ? "." : FolderPart(f));
        // A track list's tracks: the folders they were added from (their own folder less their sub folder).
        if (!options.tracklist.empty())
            for (const BatchTrack& t : tracks) {
                // For the source "/music/Rock/A/1.mp3" with sub folder "Rock/A", the folder
                // "/music/Rock/A" has 13 characters; 13 - 6 - 1 leaves 6, "/music". The slash in
                // the comparison makes sure that whole folder names are cut, not the tail of a
                // longer one.
                std::string folder = FolderPart(t.source);
                const std::string sub = t.track->GetSubFolder();
                if (!sub.empty() && folder.size() > sub.size() && folder.ends_with("/" + sub))
                    folder.resize(folder.size() - sub.size() - 1);
                roots.push_back(folder.empty() ? "." : folder);
            }
        try {
            std::vector<std::string> made;
            // A dry run must not create the output folder.
            if (!options.dryRun) MakeFolders(folder, made);
            sync = std::make_unique<TLibrarySyncRun>(folder, tracks, batch, roots, options.dryRun);
        } catch (const Exception& e) {
            Report(folder, e.Message());
            return 1;
        }
        for (const std::string& note : sync->Record().Repairs()) Report(folder, note);
        const TSyncPlan& plan = sync->Plan();
        if (options.dryRun) {
            for (const TSyncPlan::Convert& c : plan.convert)
                std::printf("convert: %s (%s)\n", Printable(tracks[c.track].source).c_str(), c.why.c_str());
            // The retag test comes first, so an output that is both retagged and moved is listed
            // once, as a retag. Equal paths without a retag mean that just the source has moved.
            for (const TSyncPlan::Move& m : plan.moves)
                if (m.retag)
                    std::printf("retag: %s -> %s\n", Printable(m.from).c_str(), Printable(m.to).c_str());
                else if (m.from != m.to)
                    std::printf("move: %s -> %s\n", Printable(m.from).c_str(), Printable(m.to).c_str());
                else
                    std::printf("source moved: %s (its output stays)\n", Printable(tracks[m.track].source).c_str());
            for (const std::string& r : sync->Removals()) std::printf("remove: %s\n", Printable(r).c_str());
            std::printf("unchanged: %zu\n", plan.unchanged);
            // A dry run of a sync ends here with the list of changes and does not go on to
            // PrintDryRun.
            return cli::FinishOutput(lost ? 1 : 0);
        }
        // Removals and moves are copied before Apply, because the reports after it compare what
        // was planned with what the record then holds.
        const std::vector<std::string> removals = sync->Removals();
        const std::vector<TSyncPlan::Move> moves = plan.moves;
        std::vector<std::string> notes;
        // The batch below converts the tracks that Apply returns, not the ones gathered above.
        tracks = sync->Apply(tracks, batch, true, notes);
        for (const std::string& note : notes) Report(folder, note);
        // A move is announced only if the record has a row for its new path after Apply, so one
        // that was not carried out is not claimed. A source that moved while its output stayed
        // prints nothing.
        for (const TSyncPlan::Move& m : moves)
            if ((m.from != m.to || m.retag) && sync->Record().Rows().count(sync->Record().Relative(m.to)))
                std::printf("%s: %s -> %s\n", m.retag ? "retagged" : "moved", Printable(m.from).c_str(), Printable(m.to).c_str());
        // The reverse test: a removal is announced once its row is gone from the record.
        for (const std::string& r : removals)
            if (!sync->Record().Rows().count(sync->Record().Relative(r))) std::printf("removed: %s\n", Printable(r).c_str());
    }
    if (options.dryRun) {
        const int planned = PrintDryRun(tracks, batch);
        // Checked before the result is used, so an interrupted plan gives 130 even if some of its
        // tracks had errors. stdout is flushed first to put the finished blocks out ahead of the
        // message.
        if (g_interrupted) {
            std::fflush(stdout);
            std::fprintf(stderr, "vantle-encode: interrupted\n");
            return 130;
        }
        // The condition groups as (planned != 0 || lost) ? 1 : 0.
        return cli::FinishOutput(planned != 0 || lost ? 1 : 0);
    }

    SetMessageHook([](MessageKind kind, const std::string& text) {
        if (kind == MessageKind::MissingCodec) return;  // reported with the file
        std::fprintf(stderr, "vantle-encode: %s\n", Printable(text).c_str());
    });

    // Starts as false when a folder walk lost something, so converting all the tracks cannot bring
    // the status back to 0.
    bool allOk = !lost;
    bool done = false;
    std::size_t skipped = 0;
    // Declared before the progress line, which refers to it: locals are destroyed in reverse
    // order, so the runner goes last.
    BatchRunner runner;
    ProgressLine progress(runner);
    runner.OnTrackDone = [&](const TrackResult& r) {
        progress.Clear();
        // A failure's reason first: a warning (its album's gain) comes after it.
        if (!r.Ok()) {
            allOk = false;
            // A track stopped by an interrupt counts as not done but gets no message of its own;
            // "interrupted" at the end speaks for all of them.
            if (r.error != TrackError::Stopped) Report(r.source, r.message);
        }
        if (!r.warning.empty()) Report(r.source, "warning: " + r.warning);
        // Skipped tracks are counted for one summary line, since a repeated run over a large
        // folder may skip nearly everything.
        if (r.skipped) {
            ++skipped;
        } else if (r.Ok()) {
            std::printf("%s\n", Printable(r.target).c_str());
            // stdout is fully buffered on a pipe; the flush lets a reader see each target as soon
            // as it is finished.
            std::fflush(stdout);
        }
    };
    // An empty text from Finished means there is nothing to report for the track.
    if (sync)
        runner.OnTrackFinished = [&](const TrackResult& r) {
            if (const std::string problem = sync->Finished(runner, r); !problem.empty()) Report(r.target, problem);
        };
    runner.OnBatchDone = [&] {
        done = true;
        if (sync)
            for (const std::string& note : sync->Done(g_interrupted)) Report(batch.outputFolder, "warning: " + note);
    };
    // The callbacks are set before this call so that no result is missed. The tracks now belong to
    // the runner: `tracks` must not be read after this, and the progress line asks the runner for
    // its sources.
    runner.Start(std::move(tracks), batch);
    // The condition also carries the signal over to the runner, once, as Stopping() guards against
    // a second Stop. The wait goes on after that until OnBatchDone sets `done`. The limit of 24 *
    // 365 = 8760 hours is a year, in effect none.
    ProcessMessagesUntil(
        [&] {
            // Interrupted: what runs is stopped and its partial output removed.
            if (g_interrupted && !runner.Stopping()) runner.Stop();
            return done;
        },
        std::chrono::hours(24 * 365));
    progress.Clear();
    if (skipped > 0)
        std::fprintf(stderr, "vantle-encode: %s skipped: %s\n", GroupedNumber(skipped).c_str(),
                     batch.existing == TExistingOutput::Newer ? "their outputs are up to date"
                                                              : "their outputs are there already");
    if (sync)
        std::fprintf(stderr, "vantle-encode: %s converted, %s moved, %s removed, %s unchanged\n",
                     GroupedNumber(sync->converted).c_str(), GroupedNumber(sync->moved).c_str(),
                     GroupedNumber(sync->removed).c_str(), GroupedNumber(sync->unchanged).c_str());
    // Looked at after the batch has wound down, and ahead of allOk. 130 is 128 + 2, the shell's
    // convention for SIGINT, and is used here for SIGTERM and SIGHUP as well.
    if (g_interrupted) {
        std::fprintf(stderr, "vantle-encode: interrupted\n");
        return 130;
    }
    return cli::FinishOutput(allOk ? 0 : 1);
}
