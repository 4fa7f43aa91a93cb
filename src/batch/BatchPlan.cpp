/*
 * Works out, for each track of a batch, where its output goes and what must happen to its audio,
 * and gives the result as a TrackPlan holding either the settings or an error with its message.
 * PlanBatch shows the order the steps need: the discs and source ids of the whole batch first,
 * then per track Probe (which may fill the track's tags), PlanTarget (which builds the name from
 * them) and PlanSource. TBatchNames is the state shared between tracks, so that two of them do not
 * get the same file. Planning writes nothing to disk; the folder functions at the end do that when
 * a track is really written.
 */
#include "batch/BatchPlan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "encoders/M4aSink.h"
#include "encoders/Mp3Formats.h"
#include "engine/MMACMCvt.h"
#include "engine/MMSoundFile.h"
#include "engine/MMWave.h"
#include "platform/FileSystem.h"
#include "support/Paths.h"
#include "support/StringFunc.h"
#include "tags/SourceTags.h"

namespace vac {
namespace {

// The MPEG-1 sample rates. PlanSource resamples a source at another rate before LAME gets it.
bool LameTakesRate(std::uint32_t rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

// What a source decodes to, or why it cannot be converted.
struct SourceShape {
    TrackError error = TrackError::None;
    std::string message;
    TSourceKind kind = TSourceKind::None;
    std::string kindName;
    std::uint32_t rate = 0;
    unsigned bits = 0;  // what it decodes to: float gives 16
    // Kept apart because `bits` reads 16 for float too: without it a float source would look like
    // one that needs no narrowing for 16-bit FLAC.
    bool isFloat = false;
    unsigned channels = 0;
    std::uint32_t channelMask = 0;
    std::string warning;  // a file shorter than its header says
};

// Rate and bits are those of the PCM the stream decodes to, 0 when SuggestPCM offers none;
// channels and mask come straight from the file's header.
void ReadSoundSource(const TSoundFileHeader& h, SourceShape& s) {
    s.kindName = SoundFileKindName(h.format);
    const WAVEFORMATEX stream = SoundStreamFormat(h);
    const WaveFormatPtr pcm = SuggestPCM(&stream);
    s.rate = pcm ? pcm->nSamplesPerSec : 0;
    s.bits = pcm ? pcm->wBitsPerSample : 0;
    s.isFloat = stream.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    s.channels = h.channels;
    s.channelMask = h.channelMask;
    if (h.frames == 0) {
        s.error = TrackError::NotWave;
        s.message = "holds no audio";
    }
}

// Works from the header the probe has already parsed. An Exception on the way does not leave here:
// it becomes the shape's error and message, so one bad file costs its own track and not the batch.
void ReadWaveSource(const std::string& path, const TWaveIOCB& parsed, SourceShape& s) {
    try {
        TMMWave wave;
        wave.SetFileName(path, parsed);
        s.kindName = "WAV";
        const WaveFormatPtr pcm = SuggestPCM(wave.Format());
        if (!pcm || pcm->wFormatTag == 0) {
            s.error = TrackError::NotWave;
            s.message = "its audio format (" + wave.FormatString() + ") cannot be decoded";
            return;
        }
        s.rate = pcm->nSamplesPerSec;
        s.bits = pcm->wBitsPerSample;
        s.isFloat = wave.Format()->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
        s.channels = pcm->nChannels;
        s.channelMask = parsed.channelMask;
        if (wave.DataSize() == 0) {
            s.error = TrackError::NotWave;
            s.message = "holds no audio (its data chunk is empty)";
            return;
        }
        // From here the sizes are read in milliseconds, which the division by 1000 below counts
        // on: 61500 is printed as 61.5 s.
        wave.SetTimeFormat(tfMillisecond);
        if (wave.DeclaredDataSize() > wave.DataSize()) {
            char text[160];
            std::snprintf(text, sizeof text, "the file ends after %.1f s of the %.1f s its header promises; what is there is converted",
                          wave.DataSize() / 1000.0, wave.DeclaredDataSize() / 1000.0);
            s.warning = text;
        }
        if (!parsed.formatNote.empty()) s.warning += (s.warning.empty() ? "" : "; ") + parsed.formatNote;
    } catch (const Exception& e) {
        s.error = TrackError::NotWave;
        s.message = e.Message();
    }
}

// What the look at the source found, as the plan needs it.
SourceShape ReadSource(const std::string& path, const TSourceProbe& probe) {
    // The probe must fit its kind: `sound` is set for Sound and `wave` for the other kind, as both
    // are dereferenced below without a test.
    SourceShape s;
    s.kind = probe.kind;
    if (s.kind == TSourceKind::None) {
        const std::string& reason = probe.reason;
        // Something at the path that could not be read as audio is NotWave, a folder included;
        // nothing there is NoSource.
        s.error = FileExists(path) || DirectoryExists(path) ? TrackError::NotWave : TrackError::NoSource;
        // What stops the read: the system's reason, or what the file lacks.
        if (reason == "Permission denied" || reason == "No such file or directory") s.error = TrackError::NoSource;
        s.message = reason;
        return s;
    }
    if (s.kind == TSourceKind::Sound) ReadSoundSource(*probe.sound, s);
    else ReadWaveSource(path, *probe.wave, s);
    return s;
}

// A copy's kind is its source's; false when the source is not copied.
bool PlanCopy(TrackPlan& p, TLossyKind kind, const BatchOptions& options) {
    // On false the plan is left untouched, so the caller can go on to plan a conversion. On true
    // the output kind may change, and with it the extension PlanTarget builds afterwards.
    if (!CopiesLossySource(kind, options.lossy, p.output.Kind, options.fileType == ftWAV)) return false;
    p.copy = true;
    p.output.Kind = *OutputKindOf(kind);
    return true;
}

// The source half of a copy: its audio as it is, so the settings that would
// change it (channels, the highest rate) are said where they would have.
bool PlanCopySource(TrackPlan& p, const BatchTrack& t, TLossyKind kind, const SourceShape& shape,
                    const BatchOptions& options) {
    // PlanTarget set `copy` from its own look at the file and chose the extension by it. If this
    // later probe finds another kind, the name would no longer fit the audio, so the track fails.
    // True here means the plan is finished, error or not.
    if (p.copy && OutputKindOf(kind) != p.output.Kind) {
        p.error = TrackError::SourceChanged;
        p.message = "the source file changed while the batch was planned";
        return true;
    }
    if (!p.copy && !PlanCopy(p, kind, options)) return false;
    p.warning = shape.warning;
    if (p.output.Kind == TOutputKind::Mp3)
        for (const std::string& note : TrackTagNotes(*t.track, options.writeId3v2))
            p.warning += (p.warning.empty() ? "" : "; ") + note;
    p.source = shape.kind;
    p.sourceKind = shape.kindName;
    p.channels = p.sourceChannels = shape.channels;
    p.channelMask = shape.channelMask;
    p.outputRate = shape.rate;
    std::vector<std::string> kept;
    // An MP3's mono mode would have made one channel too.
    const bool mono = p.output.Kind == TOutputKind::Mp3 && p.settings.nMode == BE_MP3_MODE_MONO && shape.channels > 1;
    // The last argument is false because a copy is not bound by the two-channel limit of the
    // conversion to MP3: what counts is whether the user's channel choice would have changed the
    // number.
    if (mono || OutputChannels(shape.channels, options.channels, false) != shape.channels) {
        const std::string layout = ChannelLayoutName(
            shape.channels, shape.channelMask != 0 ? shape.channelMask : DefaultChannelMask(shape.channels));
        kept.push_back("its " + layout + (shape.channels == 2 ? " is kept" : " channels are kept"));
    }
    // Opus is 48 kHz inside whatever the limit, as a converted one is.
    if (p.output.Kind != TOutputKind::Opus && options.output.MaxRate != 0 && shape.rate > options.output.MaxRate) {
        // %g drops trailing zeros: 96000 gives "96 kHz" and 44100 gives "44.1 kHz".
        char rate[48];
        std::snprintf(rate, sizeof rate, "its %g kHz are kept", shape.rate / 1000.0);
        kept.emplace_back(rate);
    }
    // The lead-in stands once, before the first note, and commas join the rest: two notes A and B
    // after an earlier warning W give "W; copied as it is: A, B".
    for (std::size_t i = 0; i < kept.size(); ++i)
        p.warning += (i > 0 ? ", " : p.warning.empty() ? "copied as it is: " : "; copied as it is: ") + kept[i];
    return true;
}

}  // namespace

// ---------------------------------------------------------------- names

std::string TBatchNames::Key(const std::string& path) { return OutputNameKey(path, folders_); }

// Gives the folders below `top` the spelling the batch first used for them, so names with the same
// key end up in one folder written one way. A target whose folder is not below `top` comes back
// unchanged; the test for '/' after the prefix keeps "/output" from counting as below "/out".
std::string TBatchNames::Spelled(const std::string& top, const std::string& target) {
    const std::string folder = FolderPart(target);
    if (top.empty() || folder.size() <= top.size() || folder.compare(0, top.size(), top) != 0 || folder[top.size()] != '/')
        return target;
    std::string spelled = top;
    // Goes down one folder at a time: for "/out/Abba/Gold" below "/out" it adds "/Abba", then
    // "/Gold". Where the key is already known, the whole path so far is replaced by the stored
    // spelling, and the deeper parts build on that.
    for (std::size_t at = top.size(); at < folder.size();) {
        const std::size_t next = std::min(folder.find('/', at + 1), folder.size());
        spelled += folder.substr(at, next - at);
        if (const auto [first, fresh] = spellings_.emplace(Key(spelled), spelled); !fresh) spelled = first->second;
        at = next;
    }
    return spelled + "/" + FileNamePart(target);
}

// Finds a name no track of the batch owns and, with `keepExisting`, one where nothing stands on
// disk either. The two questions have different answers, so each keeps its own counter per base
// name. The name is not reserved: that is Take's job.
std::string TBatchNames::Free(const std::string& base, bool keepExisting) {
    const std::string baseKey = Key(base);
    int& from = from_[keepExisting ? 1 : 0][baseKey];
    // Runs beside the count in FreeOutputName, one step per candidate tested, so that numbers_ can
    // tell Release which number of which base a name was.
    int n = std::max(from, 1);
    const auto taken = [&](const std::string& candidate) {
        const std::string key = Key(candidate);
        auto& bases = numbers_[key];
        if (std::none_of(bases.begin(), bases.end(), [&](const auto& b) { return b.first == baseKey; }))
            bases.emplace_back(baseKey, n);
        ++n;
        // lstat, so that a link whose target is missing still counts as something in the way.
        struct stat st {};
        return owners_.count(key) != 0 || (keepExisting && ::lstat(candidate.c_str(), &st) == 0);
    };
    return FreeOutputName(base, taken, from, &from);
}

// A second Take of the same name moves it to the new owner, after which the earlier owner's
// Release does nothing.
void TBatchNames::Take(const std::string& path, std::size_t owner) { owners_[Key(path)] = owner; }

// Gives a name back, but only for the track that holds it now. Counters that had moved past its
// number are set back to it: one at 4 returns to 2 when the name tested as number 2 is freed,
// while one already at 2 or below stays. Without that the gap would not be found again.
void TBatchNames::Release(const std::string& path, std::size_t owner) {
    if (path.empty()) return;
    const std::string key = Key(path);
    const auto it = owners_.find(key);
    if (it == owners_.end() || it->second != owner) return;
    owners_.erase(it);
    // Its number is free again for every name that counts through it.
    if (const auto numbered = numbers_.find(key); numbered != numbers_.end())
        for (const auto& [base, n] : numbered->second)
            for (auto& from : from_)
                if (const auto f = from.find(base); f != from.end() && f->second > n) f->second = n;
}

// All of it goes together: the other maps use keys built with folders_, and old counters would
// skip names that are free again.
void TBatchNames::Clear() {
    folders_.clear();
    owners_.clear();
    spellings_.clear();
    for (auto& from : from_) from.clear();
    numbers_.clear();
}

// ---------------------------------------------------------------- a track's plan

bool MayReplace(const BatchOptions& options, const std::string& path) {
    // Sync replaces a file only when `ownsOutput` is given and says yes to it. Skip and Rename get
    // false.
    if (options.existing == TExistingOutput::Sync) return options.ownsOutput && options.ownsOutput(path);
    return options.existing == TExistingOutput::Replace || options.existing == TExistingOutput::Newer;
}

// Chooses the target and whether the track is skipped, without reserving the name. The caller must
// Take it before planning the next track, or both could get the same one.
TrackPlan PlanTarget(const BatchTrack& t, const BatchOptions& options, TBatchNames& names,
                     const std::set<FileId>& sources, bool ownFolder) {
    TrackPlan p;
    const bool decode = options.mode == BatchMode::Decode;
    p.settings = options.settings;
    p.output = TrackOutputFormat(*t.track, options.output);
    // What the device plays is the batch's, whatever format a track chose.
    p.output.FlacBits = options.output.FlacBits;
    p.output.MaxRate = options.output.MaxRate;
    if (!decode && p.output.Kind == TOutputKind::Mp3) ApplyTrackFormat(p.settings, *t.track);
    p.sink = ChooseEncoderSink(*t.track, options.encoder, options.systemFolder);
    p.year = TrackYear(*t.track);
    // Copied whatever the output: the target takes the source's kind (and its extension).
    if (!decode && options.lossy == TLossySources::Copy) PlanCopy(p, LossyKindOf(ProbeSource(t.source, false)), options);
    // Just for the message about replacing a source, below.
    const std::string fileKind = decode ? "WAV" : OutputFormatName(p.output.Kind);
    try {
        // Where it would go: folders are made only for a track that is written.
        p.folder = TrackOutputFolder(ownFolder ? t.track->GetPath() : std::string(), options.outputFolder,
                                     TFolderMaking::None);
        const std::string below =
            TargetBelowFolder(*t.track, t.source, decode ? ".wav" : OutputExtension(p.output.Kind), options.pattern,
                              options.severalDiscs.count(DiscAlbumKeyOf(*t.track)) != 0);
        // The unnumbered name is kept in baseTarget, so that a second search counts from it and
        // not from a name that already has a number. The first search ignores files on disk,
        // because `existing` decides about those further down.
        p.baseTarget = names.Spelled(p.folder, p.folder + "/" + below);
        p.target = names.Free(p.baseTarget, false);
    } catch (const Exception& e) {
        p.error = TrackError::Folder;
        p.message = e.Message();
        return p;
    }
    // Compares the files' identity and not their paths, so a source reached through another path
    // is recognised as well. It covers the sources of all tracks and comes before the choice by
    // `existing`, so it also holds for Skip and Rename.
    if (const auto id = FileIdOf(p.target); id && sources.count(*id)) {
        p.error = TrackError::SameAsSource;
        p.message = "the " + fileKind + " file " + p.target + " would replace the source " +
                    (FileIdOf(t.source) == id ? std::string("itself") : "of another track") + "; choose another output folder";
        return p;
    }
    struct stat st {};
    if (::lstat(p.target.c_str(), &st) != 0) return p;
    // A regular file is skipped with Skip, or with Newer when it is up to date. Anything else at
    // the path, such as a folder or a link, is left alone in every mode and the output takes a
    // numbered name. The target stands as it is, to be replaced, for Replace, an outdated file
    // with Newer, and a file Sync may replace.
    const TExistingOutput mode = options.existing;
    if (S_ISREG(st.st_mode) && (mode == TExistingOutput::Skip ||
                                (mode == TExistingOutput::Newer && OutputUpToDate(p.target, t.source)))) {
        p.skip = true;
    } else if (!S_ISREG(st.st_mode) || mode == TExistingOutput::Rename || mode == TExistingOutput::Skip ||
               (mode == TExistingOutput::Sync && !MayReplace(options, p.target))) {
        // What is there stays; the new file takes the next free name.
        p.target = names.Free(p.baseTarget, true);
    }
    return p;
}

// Completes a plan that PlanTarget left without error and not skipped: it checks that the source
// can be decoded, then settles channels, sample format and rate, and last the MP3 settings that
// depend on the rate.
void PlanSource(TrackPlan& p, const BatchTrack& t, const TSourceProbe& probe, const BatchOptions& options) {
    const bool decode = options.mode == BatchMode::Decode;
    const SourceShape shape = ReadSource(t.source, probe);
    if (shape.error != TrackError::None) {
        p.error = shape.error;
        p.message = shape.message;
        return;
    }
    // A copy ends here, before any conversion is planned, since its audio is not decoded.
    if (!decode && PlanCopySource(p, t, LossyKindOf(probe), shape, options)) return;
    const bool mp3 = !decode && p.output.Kind == TOutputKind::Mp3;
    p.warning = shape.warning;
    if (mp3)
        for (const std::string& note : TrackTagNotes(*t.track, options.writeId3v2 && options.fileType == ftRAW))
            p.warning += (p.warning.empty() ? "" : "; ") + note;
    p.source = shape.kind;
    p.sourceKind = shape.kindName;
    p.sourceChannels = shape.channels;
    p.channelMask = shape.channelMask;
    // MP3 and the decoded WAV carry one or two channels; more are mixed down in the chain.
    p.channels = OutputChannels(shape.channels, options.channels, mp3 || decode);
    // Compared with the source's own count, so the note also appears when the user asked for fewer
    // channels, not just when the format forces it.
    if (p.channels < shape.channels) {
        const std::string from = ChannelLayoutName(shape.channels, shape.channelMask != 0 ? shape.channelMask
                                                                                          : DefaultChannelMask(shape.channels));
        p.warning += (p.warning.empty() ? "" : "; ") + std::string("mixed down from ") + from + " to " +
                     (p.channels == 1 ? "mono" : "stereo") + " for " +
                     (decode ? std::string("the WAV file") : OutputFormatName(p.output.Kind));
    }
    // The encoder gets what it takes: 16-bit samples, and for LAME an MPEG-1 rate.
    p.convertBits = shape.bits != 16;
    if (decode) {
        p.outputRate = shape.rate;  // a WAV file takes any rate
        return;
    }
    // The cap is applied first and the AAC step after it, as AAC must end on a rate it takes.
    // convertRate is set only where the chain has to resample; for Opus it stays unset even when
    // the source is not at 48 kHz. The final check gets the bits the writer will receive, 16 after
    // narrowing.
    if (!mp3) {
        // These writers take the source's samples as they are: any rate, 8 to 32 bits, float.
        // FLAC at 16 bits: deeper samples narrowed with dither.
        p.convertBits = p.output.Kind == TOutputKind::Flac && p.output.FlacBits == 16 && (shape.bits != 16 || shape.isFloat);
        p.outputRate = p.output.Kind == TOutputKind::Opus ? 48000 : RateAtMost(shape.rate, p.output.MaxRate);
        // AAC takes some rates only: another goes up to the next one it takes.
        if (p.output.Kind == TOutputKind::Aac) p.outputRate = AacRateFor(p.outputRate);
        if (p.output.Kind != TOutputKind::Opus && p.outputRate != shape.rate) p.convertRate = p.outputRate;
        if (const std::string problem =
                OutputFormatProblem(p.output, p.channels, p.outputRate, p.convertBits ? 16 : shape.bits);
            !problem.empty()) {
            p.error = TrackError::Settings;
            p.message = problem;
        }
        return;
    }
    const std::uint32_t cap = p.output.MaxRate;
    // A rate LAME takes is kept if it is within the cap, whatever rate the settings name.
    // Otherwise the settings' rate is used, or 44100 if LAME does not take that one: a 96000 Hz
    // source with 48000 in the settings and a cap of 44100 ends at 44100.
    if (p.sink == EncoderSink::Lame) {
        if (LameTakesRate(shape.rate) && (cap == 0 || shape.rate <= cap)) {
            p.outputRate = shape.rate;
        } else {
            p.outputRate = LameTakesRate(p.settings.dwSampleRate) ? p.settings.dwSampleRate : 44100;
            if (cap != 0 && p.outputRate > cap) p.outputRate = cap;  // 44100 and 48000 are LAME's own
            p.convertRate = p.outputRate;
        }
    } else {
        // Here the settings' rate comes before the source's, and convertRate stays unset because
        // the resampling is left to the library. Above the cap, the rate is worked out anew from
        // the source's and not from the settings' one.
        p.outputRate = p.settings.dwSampleRate != 0 ? p.settings.dwSampleRate : Mp3RateAtMost(shape.rate);
        // The library resamples to a lower rate itself.
        if (cap != 0 && p.outputRate > cap) p.outputRate = Mp3RateAtMost(RateAtMost(shape.rate, cap));
    }
    // The settings must carry the rate decided above, as the encoder is set up from them; mono
    // mode follows the channel count in the same way.
    p.settings.dwSampleRate = p.outputRate;
    if (p.channels == 1) p.settings.nMode = BE_MP3_MODE_MONO;
    if (!IsMp3SampleRate(p.outputRate)) {
        p.error = TrackError::Settings;
        p.message = "the encoder cannot write MP3 audio at " + std::to_string(p.outputRate) + " Hz";
        return;
    }
    // Has to come after the rate is final, because the bitrates MP3 allows depend on it: at 22050
    // Hz the format ends at 160 kbit/s, so a setting of 320 cannot stand. The setting serves as
    // the ceiling, or 128 when it is 0.
    if (options.autoBitrate) {
        const unsigned ceiling = p.settings.dwBitrate != 0 ? p.settings.dwBitrate : 128;
        p.settings.dwBitrate = HighestMp3BitrateFor(p.outputRate, ceiling);
    }
    // With VBR on, the fixed bitrate is not held against the table.
    if (!BeIsTrue(p.settings.bEnableVBR) && !IsMp3BitrateFor(p.settings.dwBitrate, p.outputRate)) {
        p.error = TrackError::Settings;
        p.message = "the encoder cannot write " + std::to_string(p.settings.dwBitrate) + " kbit/s at " +
                    std::to_string(p.outputRate) + " Hz; at that rate it takes " + Mp3BitrateList(p.outputRate) +
                    " kbit/s";
    }
}

// Looks at the source and, when encoding, reads its tags through the same open descriptor. It
// changes the track, so it must run before PlanTarget, whose file name may use those tags.
TSourceProbe Probe(const BatchTrack& t, const BatchOptions& options, bool frame) {
    if (options.mode != BatchMode::Encode) return ProbeSource(t.source, frame);
    // TakeSourceTags fills only what is empty, so a second read changes nothing.
    // The whole set of fields goes with the track to its writer, also where the
    // track's values were taken when it was added (the window's list).
    return ProbeSource(t.source, frame, [&t, &options](int fd, const TSourceProbe& found) {
        // A WAV file without a LIST or ID3 chunk has none: not read through.
        const auto* head = found.sound && found.sound->head ? found.sound->head.get() : nullptr;
        const TSourceTags tags = SourceMayHoldTags(found) ? ReadSourceTags(fd, head) : TSourceTags{};
        // The track's own values are filled only if the user wants source tags, but the full set
        // of fields is handed over either way, empty when the file holds none.
        if (options.sourceTags) t.track->TakeSourceTags(tags);
        t.track->SetSourceFields(tags);
    });
}

// In doubt the answer is yes: no is said only for a WAV whose parsed header shows no place for
// tags.
bool SourceMayHoldTags(const TSourceProbe& probe) {
    return probe.kind != TSourceKind::Wave || !probe.wave || probe.wave->mayHoldTags;
}

// Sources without an id are left out; their own plan reports what is wrong with them.
std::set<FileId> SourceIds(const std::vector<BatchTrack>& tracks) {
    std::set<FileId> ids;
    for (const BatchTrack& t : tracks)
        if (const auto id = FileIdOf(t.source)) ids.insert(*id);
    return ids;
}

// Whether an album has several discs shows only over the whole batch, so all tracks are read
// before the first name is built. That costs an extra read per source, so it is done only if the
// pattern uses the disc. Clearing first leaves no albums from an earlier batch.
void GatherDiscs(const std::vector<BatchTrack>& tracks, BatchOptions& options) {
    options.severalDiscs.clear();
    if (!PatternUsesDisc(options.pattern)) return;
    std::vector<const TM3UData*> all;
    all.reserve(tracks.size());
    for (const BatchTrack& t : tracks) {
        if (options.sourceTags && options.mode == BatchMode::Encode) t.track->TakeSourceTags(ReadSourceTags(t.source));
        all.push_back(t.track.get());
    }
    options.severalDiscs = SeveralDiscAlbums(all);
}

std::vector<TrackPlan> PlanBatch(const std::vector<BatchTrack>& tracks, const BatchOptions& batchOptions,
                                 const std::function<bool()>& stop) {
    // An own copy, because GatherDiscs writes the batch's albums into the options.
    BatchOptions options = batchOptions;
    GatherDiscs(tracks, options);
    const std::set<FileId> sources = SourceIds(tracks);
    TBatchNames names;
    std::vector<TrackPlan> plans;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // A stop gives a shorter list: plan i still belongs to track i, and the tracks after it
        // have none.
        if (stop && stop()) break;
        // The dry run frames each source, to tell a damaged one as the run
        // would; the look takes the source's tags, which the name may use.
        const TSourceProbe probe = Probe(tracks[i], options, true);
        TrackPlan p = PlanTarget(tracks[i], options, names, sources);
        if (p.error == TrackError::None && !p.skip) PlanSource(p, tracks[i], probe, options);
        // Taken last, so a track that cannot be converted leaves its name to the next one. A
        // skipped track does take its name, as the file there is its output and no later track may
        // be given it.
        if (p.error == TrackError::None) names.Take(p.target, i);
        plans.push_back(std::move(p));
    }
    return plans;
}

// Climbs to the first folder that exists, then makes the missing ones from the top down: for
// "a/b/c" with "a" there, "a/b" and then "a/b/c". `made` gets just the folders this call created,
// parents first, also when it fails halfway.
bool MakeFolders(const std::string& folder, std::vector<std::string>& made) {
    std::vector<std::string> missing;
    for (std::string f = folder; !f.empty() && f != "/" && f != "." && !DirectoryExists(f); f = FolderPart(f))
        missing.push_back(f);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST with a folder there is no failure: someone else made it between the look and the
        // mkdir.
        if (::mkdir(it->c_str(), 0777) == 0) made.push_back(*it);
        else if (errno != EEXIST || !DirectoryExists(*it)) return false;
    }
    return true;
}

bool MakeFoldersBelow(const std::string& top, const std::string& folder, std::vector<std::string>& made,
                      std::string& link) {
    // The output folder itself is the user's choice; below it a link planted by
    // someone else would carry the output elsewhere.
    const std::string base = top.size() > 1 && top.back() == '/' ? top.substr(0, top.size() - 1) : top;
    // The trailing slash is cut off above so that this test finds '/' right after the prefix. A
    // folder that is `top` itself or lies elsewhere is made without the look for links.
    if (folder.size() <= base.size() || folder.compare(0, base.size(), base) != 0 || folder[base.size()] != '/')
        return MakeFolders(folder, made);
    if (!MakeFolders(base, made)) return false;
    // Checks and makes one level at a time, parents first: for "/out/A/B" below "/out" the parts
    // are "/out/A" and "/out/A/B".
    for (std::size_t at = base.size() + 1; at <= folder.size();) {
        std::size_t end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(0, end);
        struct stat st {};
        // lstat looks at the link itself, where stat would follow it and see a plain folder.
        // `link` and ELOOP tell the caller which one stopped it.
        if (::lstat(part.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                link = part;
                errno = ELOOP;
                return false;
            }
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
        } else if (::mkdir(part.c_str(), 0777) == 0) {
            // When mkdir finds something that was not there a moment ago, it is looked at again
            // without following links. A folder is accepted; anything else, a link included, fails
            // with ENOTDIR, and `link` stays unset.
            made.push_back(part);
        } else if (errno != EEXIST || ::lstat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (errno == EEXIST) errno = ENOTDIR;
            return false;
        }
        at = end + 1;
    }
    return true;
}

// A missing folder is named in place of the system's reason, as it explains the failure better.
// `what` is joined straight to the path, so it must bring its own space at the end; an `err` of 0
// or less adds no reason.
std::string WriteFailure(const std::string& what, const std::string& target, int err) {
    const std::string folder = TFileInfo::FolderOf(target);
    if (!folder.empty() && !DirectoryExists(folder))
        return "could not write " + what + target + ": the folder " + folder + " was removed while the track was converted";
    return "could not write " + what + target + (err > 0 ? ": " + std::string(std::strerror(err)) : std::string());
}

}  // namespace vac
