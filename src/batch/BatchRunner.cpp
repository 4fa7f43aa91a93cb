#include "batch/BatchRunner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "encoders/DecodeSink.h"
#include "encoders/FlacSink.h"
#include "encoders/OpusSink.h"
#include "encoders/VorbisSink.h"
#include "encoders/FhgBinding.h"
#include "encoders/LameBinding.h"
#include "encoders/MMLame.h"
#include "encoders/MMVant.h"
#include "encoders/Mp3Formats.h"
#include "engine/MMACMCvt.h"
#include "tags/SourceTags.h"
#include "engine/MMSoundFile.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "support/OutputNames.h"
#include "support/StringFunc.h"
#include "support/TracksAtOnce.h"

namespace vac {
namespace {

bool LameTakesRate(std::uint32_t rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

// What a source decodes to, or why it cannot be converted.
struct SourceShape {
    TrackError error = TrackError::None;
    std::string message;
    TSourceKind kind = TSourceKind::None;
    std::string kindName;
    std::uint32_t rate = 0;
    unsigned bits = 0;
    unsigned channels = 0;
    std::string warning;  // a file shorter than its header says
};

void ReadSoundSource(const TSoundFileHeader& h, SourceShape& s) {
    s.kindName = SoundFileKindName(h.format);
    const WAVEFORMATEX stream = SoundStreamFormat(h);
    const WaveFormatPtr pcm = SuggestPCM(&stream);
    s.rate = pcm ? pcm->nSamplesPerSec : 0;
    s.bits = pcm ? pcm->wBitsPerSample : 0;
    s.channels = h.channels;
    if (h.frames == 0) {
        s.error = TrackError::NotWave;
        s.message = "holds no audio";
    }
}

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
        s.channels = pcm->nChannels;
        if (wave.DataSize() == 0) {
            s.error = TrackError::NotWave;
            s.message = "holds no audio (its data chunk is empty)";
            return;
        }
        wave.SetTimeFormat(tfMillisecond);
        if (wave.DeclaredDataSize() > wave.DataSize()) {
            char text[160];
            std::snprintf(text, sizeof text, "the file ends after %.1f s of the %.1f s its header promises; what is there is converted",
                          wave.DataSize() / 1000.0, wave.DeclaredDataSize() / 1000.0);
            s.warning = text;
        }
    } catch (const Exception& e) {
        s.error = TrackError::NotWave;
        s.message = e.Message();
    }
}

// What the look at the source found, as the plan needs it.
SourceShape ReadSource(const std::string& path, const TSourceProbe& probe) {
    SourceShape s;
    s.kind = probe.kind;
    if (s.kind == TSourceKind::None) {
        const std::string& reason = probe.reason;
        s.error = FileExists(path) || DirectoryExists(path) ? TrackError::NotWave : TrackError::NoSource;
        // What stops the read: the system's reason, or what the file lacks.
        if (reason == "Permission denied" || reason == "No such file or directory") s.error = TrackError::NoSource;
        s.message = reason;
        return s;
    }
    if (s.kind == TSourceKind::Sound) ReadSoundSource(*probe.sound, s);
    else ReadWaveSource(path, *probe.wave, s);
    // The sinks take one or two channels.
    if (s.error == TrackError::None && s.channels > 2) {
        s.error = TrackError::Settings;
        s.message = "Unsupported Input Format: the audio has " + std::to_string(s.channels) +
                    " channels; only mono and stereo can be converted";
    }
    return s;
}

// The first free name from `base` on: none an earlier track of the batch
// writes (as the file system sees names: one folder however it is reached,
// letters of either case, one Unicode form) and, with `keepExisting`, none
// that is there already.
std::string FreeName(const std::string& base, const std::map<std::string, std::size_t>& taken, bool keepExisting) {
    for (int n = 1;; ++n) {
        std::string candidate = n == 1 ? base : NumberedName(base, n);
        if (taken.count(OutputNameKey(candidate)) != 0) continue;
        struct stat st {};
        if (keepExisting && ::lstat(candidate.c_str(), &st) == 0) continue;
        return candidate;
    }
}

// The first half of a track's plan: its output, and what becomes of one
// that is there. `taken` holds the targets of earlier tracks.
TrackPlan PlanTarget(const BatchTrack& t, const BatchOptions& options, bool create,
                     const std::map<std::string, std::size_t>& taken, const std::set<FileId>& sources) {
    TrackPlan p;
    const bool decode = options.mode == BatchMode::Decode;
    p.settings = options.settings;
    p.output = TrackOutputFormat(*t.track, options.output);
    if (!decode && p.output.Kind == TOutputKind::Mp3) ApplyTrackFormat(p.settings, *t.track);
    p.sink = ChooseEncoderSink(*t.track, options.encoder, options.systemFolder);
    p.year = TrackYear(*t.track);
    const std::string fileKind = decode ? "WAV" : OutputFormatName(p.output.Kind);
    try {
        p.baseTarget = PrepareTrackTarget(*t.track, t.source, options.outputFolder, create,
                                          decode ? ".wav" : OutputExtension(p.output.Kind), options.pattern);
        p.target = FreeName(p.baseTarget, taken, false);
    } catch (const Exception& e) {
        p.error = TrackError::Folder;
        p.message = e.Message();
        return p;
    }
    if (const auto id = FileIdOf(p.target); id && sources.count(*id)) {
        p.error = TrackError::SameAsSource;
        p.message = "the " + fileKind + " file " + p.target + " would replace the source " +
                    (FileIdOf(t.source) == id ? std::string("itself") : "of another track") + "; choose another output folder";
        return p;
    }
    struct stat st {};
    if (::lstat(p.target.c_str(), &st) != 0) return p;
    const TExistingOutput mode = options.existing;
    if (S_ISREG(st.st_mode) && (mode == TExistingOutput::Skip ||
                                (mode == TExistingOutput::Newer && OutputUpToDate(p.target, t.source)))) {
        p.skip = true;
    } else if (!S_ISREG(st.st_mode) || mode == TExistingOutput::Rename || mode == TExistingOutput::Skip) {
        // What is there stays; the new file takes the next free name.
        p.target = FreeName(p.baseTarget, taken, true);
    }
    return p;
}

// The second half: what the source is and how it reaches the output.
void PlanSource(TrackPlan& p, const BatchTrack& t, const TSourceProbe& probe, const BatchOptions& options) {
    const bool decode = options.mode == BatchMode::Decode;
    const bool mp3 = !decode && p.output.Kind == TOutputKind::Mp3;
    const SourceShape shape = ReadSource(t.source, probe);
    if (shape.error != TrackError::None) {
        p.error = shape.error;
        p.message = shape.message;
        return;
    }
    p.warning = shape.warning;
    if (mp3)
        for (const std::string& note : TrackTagNotes(*t.track, options.writeId3v2 && options.fileType == ftRAW))
            p.warning += (p.warning.empty() ? "" : "; ") + note;
    p.source = shape.kind;
    p.sourceKind = shape.kindName;
    p.channels = shape.channels;
    // The encoder gets what it takes: 16-bit samples, and for LAME an MPEG-1 rate.
    p.convertBits = shape.bits != 16;
    if (decode) {
        p.outputRate = shape.rate;  // a WAV file takes any rate
        return;
    }
    if (!mp3) {
        // These writers take the source's samples as they are: any rate, 8 to 32 bits, float.
        p.convertBits = false;
        p.outputRate = p.output.Kind == TOutputKind::Opus ? 48000 : shape.rate;
        if (const std::string problem = OutputFormatProblem(p.output, shape.channels, shape.rate, shape.bits);
            !problem.empty()) {
            p.error = TrackError::Settings;
            p.message = problem;
        }
        return;
    }
    if (p.sink == EncoderSink::Lame) {
        if (LameTakesRate(shape.rate)) {
            p.outputRate = shape.rate;
        } else {
            p.outputRate = LameTakesRate(p.settings.dwSampleRate) ? p.settings.dwSampleRate : 44100;
            p.convertRate = p.outputRate;
        }
    } else {
        p.outputRate = p.settings.dwSampleRate != 0 ? p.settings.dwSampleRate : Mp3RateAtMost(shape.rate);
    }
    p.settings.dwSampleRate = p.outputRate;
    if (!IsMp3SampleRate(p.outputRate)) {
        p.error = TrackError::Settings;
        p.message = "the encoder cannot write MP3 audio at " + std::to_string(p.outputRate) + " Hz";
        return;
    }
    if (options.autoBitrate) {
        const unsigned ceiling = p.settings.dwBitrate != 0 ? p.settings.dwBitrate : 128;
        p.settings.dwBitrate = HighestMp3BitrateFor(p.outputRate, ceiling);
    }
    if (!BeIsTrue(p.settings.bEnableVBR) && !IsMp3BitrateFor(p.settings.dwBitrate, p.outputRate)) {
        p.error = TrackError::Settings;
        p.message = "the encoder cannot write " + std::to_string(p.settings.dwBitrate) + " kbit/s at " +
                    std::to_string(p.outputRate) + " Hz; at that rate it takes " + Mp3BitrateList(p.outputRate) +
                    " kbit/s";
    }
}

TrackPlan PlanTrack(const BatchTrack& t, const TSourceProbe& probe, const BatchOptions& options, bool create,
                    const std::map<std::string, std::size_t>& taken, const std::set<FileId>& sources) {
    TrackPlan p = PlanTarget(t, options, create, taken, sources);
    if (p.error == TrackError::None && !p.skip) PlanSource(p, t, probe, options);
    return p;
}

std::set<FileId> SourceIds(const std::vector<BatchTrack>& tracks) {
    std::set<FileId> ids;
    for (const BatchTrack& t : tracks)
        if (const auto id = FileIdOf(t.source)) ids.insert(*id);
    return ids;
}

// A failed write said with the file the user knows (never the hidden
// temporary one), and why when it can be told.
std::string WriteFailure(const std::string& what, const std::string& target, int err) {
    const std::string folder = TFileInfo::FolderOf(target);
    if (!folder.empty() && !DirectoryExists(folder))
        return "could not write " + what + target + ": the folder " + folder + " was removed while the track was converted";
    return "could not write " + what + target + (err > 0 ? ": " + std::string(std::strerror(err)) : std::string());
}

}  // namespace

namespace {

std::unique_ptr<TMMEncoderSink> MakeCodecSink(const TOutputFormat& format) {
    std::unique_ptr<TMMCodecSink> sink;
    if (format.Kind == TOutputKind::Opus) sink = std::make_unique<TMMOpusSink>();
    else if (format.Kind == TOutputKind::Vorbis) sink = std::make_unique<TMMVorbisSink>();
    else sink = std::make_unique<TMMFlacSink>();
    sink->ApplySettings(format);
    return sink;
}

// One look at a track's source, which also takes its tags when the options ask.
TSourceProbe Probe(const BatchTrack& t, const BatchOptions& options, bool frame) {
    if (!options.sourceTags || options.mode != BatchMode::Encode) return ProbeSource(t.source, frame);
    // TakeSourceTags fills only what is empty, so a second read changes nothing.
    return ProbeSource(t.source, frame, [&t](int fd) { t.track->TakeSourceTags(ReadSourceTags(fd)); });
}

}  // namespace

std::vector<TrackPlan> PlanBatch(const std::vector<BatchTrack>& tracks, const BatchOptions& options) {
    const std::set<FileId> sources = SourceIds(tracks);
    std::map<std::string, std::size_t> taken;
    std::vector<TrackPlan> plans;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // The dry run frames each source, to tell a damaged one as the run would.
        plans.push_back(PlanTrack(tracks[i], Probe(tracks[i], options, true), options, false, taken, sources));
        if (plans.back().error == TrackError::None) taken[OutputNameKey(plans.back().target)] = i;
    }
    return plans;
}

// ---------------------------------------------------------------- one track's chain

struct BatchRunner::Chain {
    TMMWaveFile wave;
    std::unique_ptr<TMMSoundFile> sound;
    TMMPCMConverter converter;
    std::unique_ptr<TMMEncoderSink> sink;
    std::unique_ptr<TMMTrigger> trigger;
    TrackPlan plan;
    std::int64_t totalBytes = 0;
    TFileStamp sourceAtStart;  // the file the source component read
    std::string baseKey;  // of the name before " (n)", which tracks of one name share
    bool stopped = false;
    bool parked = false;  // finished, waiting for an earlier track of its name

    ~Chain() {
        // The pump ends before the elements it drives go.
        if (trigger) {
            trigger->OnClose = nullptr;
            trigger->OnStop = nullptr;
            trigger.reset();
        }
    }
};

BatchRunner::BatchRunner() : alive_(std::make_shared<BatchRunner*>(this)) {}

BatchRunner::~BatchRunner() {
    OnTrackStarted = nullptr;
    OnTrackFinished = nullptr;
    OnTrackDone = nullptr;
    OnBatchDone = nullptr;
    alive_.reset();
    chains_.clear();
}

void BatchRunner::Start(std::vector<BatchTrack> tracks, const BatchOptions& options) {
    if (running_) throw Exception("A batch is running");
    chains_.clear();
    tracks_ = std::move(tracks);
    options_ = options;
    options_.parallel = ClampTracksAtOnce(options_.parallel);
    results_.assign(tracks_.size(), std::nullopt);
    written_.clear();
    closed_.clear();
    sourceIds_ = SourceIds(tracks_);
    // One look at each source now serves the audio total and the track's
    // plan and start. Framing waits for the track's own start, on the open
    // that reads it: walking every source here would hold the batch (and
    // the window) before its first track.
    probes_.clear();
    seconds_.clear();
    unprobed_.assign(tracks_.size(), false);
    // A second run over a library skips what is there: judged by name and
    // date alone, without a look into a source that will not be converted.
    const bool mayKeep = options_.existing == TExistingOutput::Skip || options_.existing == TExistingOutput::Newer;
    const bool tagsFirst = mayKeep && options_.sourceTags && options_.mode == BatchMode::Encode &&
                           PatternUsesTags(options_.pattern);
    std::map<std::string, std::size_t> named;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        const BatchTrack& t = tracks_[i];
        if (mayKeep) {
            if (tagsFirst) t.track->TakeSourceTags(ReadSourceTags(t.source));
            const TrackPlan p = PlanTarget(t, options_, false, named, sourceIds_);
            if (p.error == TrackError::None) named[OutputNameKey(p.target)] = i;
            if (p.skip) {
                unprobed_[i] = true;
                probes_.emplace_back();
                seconds_.push_back(0);
                continue;
            }
        }
        probes_.push_back(Probe(t, options_, false));
        seconds_.push_back(probes_.back().Seconds());
    }
    std::vector<std::string> albumKeys(tracks_.size()), albumNames(tracks_.size());
    if (options_.mode == BatchMode::Encode && options_.replayGain == TReplayGainMode::Album) {
        // A track kept where others of its folder are converted belongs to
        // their album, perhaps: its album is read, so that the album gain is
        // not taken over part of the album.
        if (mayKeep && options_.sourceTags && !tagsFirst) {
            std::set<std::string> converting;
            for (std::size_t i = 0; i < tracks_.size(); ++i)
                if (!unprobed_[i]) converting.insert(FolderPart(tracks_[i].source));
            for (std::size_t i = 0; i < tracks_.size(); ++i)
                if (unprobed_[i] && converting.count(FolderPart(tracks_[i].source)))
                    tracks_[i].track->TakeSourceTags(ReadSourceTags(tracks_[i].source));
        }
        for (std::size_t i = 0; i < tracks_.size(); ++i) {
            albumNames[i] = tracks_[i].track->GetAlbum();
            albumKeys[i] = AlbumKeyOf(tracks_[i].source, albumNames[i]);
        }
    }
    albumGain_.Plan(albumKeys, albumNames);
    secondsTotal_ = 0;
    for (const double s : seconds_) secondsTotal_ += s;
    // Without any length each track weighs the same.
    if (secondsTotal_ <= 0) {
        seconds_.assign(tracks_.size(), 1.0);
        secondsTotal_ = static_cast<double>(tracks_.size());
    }
    secondsEnded_ = 0;
    finished_ = 0;
    next_ = 0;
    nextReport_ = 0;
    stopping_ = false;
    running_ = true;
    // A fresh token: messages of an earlier batch find nothing.
    alive_ = std::make_shared<BatchRunner*>(this);
    PostHandleQueue();
}

void BatchRunner::Stop() {
    if (!running_ || stopping_) return;
    stopping_ = true;
    for (auto& [index, chain] : chains_) {
        chain->stopped = true;
        chain->trigger->Close();  // its close arrives through the queue
    }
    PostHandleQueue();
}

std::vector<BatchRunner::Progress> BatchRunner::RunningProgress() const {
    std::vector<Progress> out;
    for (const auto& [index, chain] : chains_) {
        // An MP3's length is an estimate: never more than all of it done.
        const auto done = static_cast<std::int64_t>(chain->trigger->BytesDelivered());
        out.push_back({index, chain->totalBytes > 0 ? std::min(done, chain->totalBytes) : done, chain->totalBytes});
    }
    return out;
}

BatchRunner::Audio BatchRunner::AudioProgress() const {
    Audio a{secondsEnded_, secondsTotal_};
    for (const auto& [index, chain] : chains_) {
        if (chain->totalBytes <= 0) continue;
        const double delivered = static_cast<double>(chain->trigger->BytesDelivered());
        a.done += seconds_[index] * std::min(1.0, delivered / static_cast<double>(chain->totalBytes));
    }
    a.done = std::min(a.done, a.total);
    return a;
}

void BatchRunner::HandleQueue() {
    // Tagging a file pumps the queue; what arrives meanwhile waits for this loop.
    if (handling_ || !running_) return;
    handling_ = true;
    std::weak_ptr<BatchRunner*> alive = alive_;
    for (;;) {
        if (!closed_.empty()) {
            const std::size_t index = closed_.front();
            closed_.erase(closed_.begin());
            ChainClosed(index);
        } else {
            StartMore();
            if (closed_.empty()) break;
        }
        if (!alive.lock()) return;  // a callback destroyed the runner
    }
    handling_ = false;
    if (chains_.empty() && (next_ >= tracks_.size() || stopping_)) {
        for (std::size_t i = next_; i < tracks_.size(); ++i) {
            Finish(i, TrackResult{i, TrackError::Stopped, "not converted: the batch was stopped", tracks_[i].source, {}, {}});
            if (!alive.lock()) return;
        }
        next_ = tracks_.size();
        running_ = false;
        if (OnBatchDone) OnBatchDone();
    }
}

void BatchRunner::StartMore() {
    std::weak_ptr<BatchRunner*> alive = alive_;
    // Tracks refused at their start take no time of the pump: many of them in
    // a row would hold the event loop, so a turn ends after a few milliseconds
    // and the rest waits for the next (Stop and the window go on meanwhile).
    const auto turnEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    while (!stopping_ && next_ < tracks_.size() && Converting() < options_.parallel) {
        if (std::chrono::steady_clock::now() >= turnEnds) {
            PostHandleQueue();
            return;
        }
        // The FhG library has one encoder per process: its tracks go one at a time.
        const BatchTrack& t = tracks_[next_];
        const auto usesFhg = [](const TrackPlan& p) {
            return p.output.Kind == TOutputKind::Mp3 && p.sink == EncoderSink::Fhg;
        };
        if (options_.mode == BatchMode::Encode &&
            TrackOutputFormat(*t.track, options_.output).Kind == TOutputKind::Mp3 &&
            ChooseEncoderSink(*t.track, options_.encoder, options_.systemFolder) == EncoderSink::Fhg) {
            bool fhgRunning = false;
            for (const auto& [index, chain] : chains_) fhgRunning = fhgRunning || usesFhg(chain->plan);
            if (fhgRunning) break;
        }
        const std::size_t index = next_++;
        if (OnTrackStarted) OnTrackStarted(index);
        if (!alive.lock()) return;
        StartTrack(index);
        if (!alive.lock()) return;
    }
}

void BatchRunner::PostHandleQueue() {
    std::weak_ptr<BatchRunner*> alive = alive_;
    Post([alive] {
        if (auto self = alive.lock()) (*self)->HandleQueue();
    });
}

bool BatchRunner::StartTrack(std::size_t index) {
    // Nothing of a track stops the batch to ask: what it would show goes into its result.
    TMessageCapture capture;
    BatchTrack& t = tracks_[index];
    // Whether it is kept is known without making a folder: folders are for tracks that convert.
    TrackPlan plan = PlanTarget(t, options_, false, written_, sourceIds_);
    if (!plan.skip) plan = PlanTarget(t, options_, true, written_, sourceIds_);
    if (plan.error == TrackError::None && plan.skip) {
        // Its name is taken all the same: a later track of that name numbers past it.
        written_[OutputNameKey(plan.target)] = index;
        TrackResult kept{index, TrackError::None, {}, t.source, plan.target, {}};
        kept.skipped = true;
        Finish(index, std::move(kept));
        return false;
    }
    // A source changed since the batch looked at it is looked at again, never
    // planned from what it was.
    if (unprobed_[index]) probes_[index] = Probe(t, options_, false);
    else if (!(FileStampOf(t.source) == probes_[index].stamp)) probes_[index] = ProbeSource(t.source, false);
    const TSourceProbe& probe = probes_[index];
    if (plan.error == TrackError::None) PlanSource(plan, t, probe, options_);
    if (plan.error != TrackError::None) {
        Finish(index, TrackResult{index, plan.error, plan.message, t.source, plan.target, plan.warning});
        return false;
    }
    written_[OutputNameKey(plan.target)] = index;

    auto chain = std::make_unique<Chain>();
    Chain& c = *chain;
    c.plan = plan;
    c.baseKey = OutputNameKey(plan.baseTarget);
    c.trigger = std::make_unique<TMMTrigger>();
    TMMTrigger& trigger = *c.trigger;
    trigger.SetBufferSize(2304);
    if (plan.source == TSourceKind::Sound) {
        c.sound = std::make_unique<TMMSoundFile>();
        trigger.SetInput(c.sound.get());
    } else {
        trigger.SetInput(&c.wave);
    }
    trigger.ShowErrors = false;  // each track's error goes into its result
    ApplyMainWindowSettings(c.converter);
    if (plan.convertBits || plan.convertRate != 0) {
        c.converter.SetAutoConvert(false);
        c.converter.SetRequired(plan.convertRate != 0 ? TMMRequiredParams{rpBits, rpSampleRate} : TMMRequiredParams{rpBits});
        if (plan.convertRate != 0) c.converter.SetSampleRate(static_cast<std::int32_t>(plan.convertRate));
        c.converter.SetBitLength(b16Bit);
    }
    // Float samples reach these writers whole: FLAC keeps 24 bits of them.
    c.converter.SetKeepsFloat(options_.mode == BatchMode::Encode && plan.output.Kind != TOutputKind::Mp3);
    c.converter.SetInput(&trigger);
    if (options_.mode == BatchMode::Decode) {
        c.sink = std::make_unique<TMMDecodeSink>();
    } else if (plan.output.Kind != TOutputKind::Mp3) {
        c.sink = MakeCodecSink(plan.output);
    } else if (plan.sink == EncoderSink::Fhg) {
        auto fhg = std::make_unique<TMMVantEnc>();
        SetMainWindowDesign(*fhg);
        fhg->ApplySettings(plan.settings);
        c.sink = std::move(fhg);
    } else {
        auto lame = std::make_unique<TMMLameEnc>();
        lame->ApplySettings(plan.settings);
        c.sink = std::move(lame);
    }
    c.sink->SetInput(&c.converter);
    c.sink->CommitOnClose = false;  // put in place once its name is decided
    if (options_.mode == BatchMode::Encode) {
        // Read now, not at the batch's start: only the running tracks' pictures are held.
        const bool carried = plan.output.Kind != TOutputKind::Mp3 || (options_.writeId3v2 && options_.fileType == ftRAW);
        StampTrack(*c.sink, *t.track, options_.writeId3v2,
                   TrackCover(*t.track, t.source, options_.embedCover && carried, plan.warning), plan.warning);
        c.plan.warning = plan.warning;
    }
    // A RIFF/WAVE container carries none of the values.
    c.sink->MeasureLoudness = options_.mode == BatchMode::Encode && options_.replayGain != TReplayGainMode::Off &&
                              (plan.output.Kind != TOutputKind::Mp3 || options_.fileType == ftRAW);

    std::weak_ptr<BatchRunner*> alive = alive_;
    trigger.OnStop = [&trigger](TObject*) { trigger.Close(); };
    trigger.OnClose = [alive, index](TObject*) {
        // Finished on a fresh stack: the chain may go away then.
        Post([alive, index] {
            if (auto self = alive.lock()) {
                (*self)->closed_.push_back(index);
                (*self)->HandleQueue();
            }
        });
    };

    TrackResult failure{index, TrackError::None, {}, t.source, plan.target, plan.warning};
    try {
        // The source first: a damaged one is refused before anything is written.
        if (c.sound) {
            c.sound->SetFileName(t.source, *probe.sound);  // framed here, on the open that reads it
            c.sourceAtStart = c.sound->Stamp();
            c.totalBytes = std::max<std::int64_t>(c.sound->Frames(), 0) * c.sound->StreamFormat()->nBlockAlign;
        } else {
            c.wave.Wave().SetFileName(t.source, *probe.wave);
            c.sourceAtStart = probe.stamp;
            c.totalBytes = wioSamplesToBytes(c.wave.Wave().Format(), c.wave.Wave().DataSize());
        }
    } catch (const Exception& e) {
        Finish(index, TrackResult{index, TrackError::NotWave, e.Message(), t.source, plan.target, plan.warning});
        return false;
    }
    try {
        c.sink->SetFileName(plan.target);
        // The other formats are their own containers.
        if (options_.mode == BatchMode::Encode)
            c.sink->SetFileType(plan.output.Kind == TOutputKind::Mp3 ? options_.fileType : ftRAW);
        chains_[index] = std::move(chain);
        trigger.Start();
        return true;
    } catch (const ELameEncError&) {
        failure.error = TrackError::Encoder;
        failure.message = "cannot load the encoder library " + LameLibraryFile();
    } catch (const Exception& e) {
        failure.error = TrackError::Encoder;
        failure.message = trigger.LastError().empty() ? e.Message() : trigger.LastError();
    }
    for (const std::string& text : capture.Texts())
        if (failure.message.find(text) == std::string::npos) failure.message += " (" + text + ")";
    chains_.erase(index);
    Finish(index, failure);
    return false;
}

void BatchRunner::ChainClosed(std::size_t index) {
    const auto it = chains_.find(index);
    if (it == chains_.end()) return;  // a start that failed closed its chain too
    TMessageCapture capture;
    Chain& c = *it->second;
    BatchTrack& t = tracks_[index];
    const std::string& target = c.plan.target;
    TrackResult r{index, TrackError::None, {}, t.source, target, c.plan.warning};
    if (c.stopped) {
        r.error = TrackError::Stopped;
        r.message = "stopped";
    } else if (!(FileStampOf(t.source) == c.sourceAtStart) || (!c.sound && c.wave.Wave().ReadCutShort())) {
        // Cut, rewritten or gone: what was converted is not the file that is there.
        r.error = TrackError::SourceChanged;
        r.message = "the source file changed while it was converted";
    } else if (!c.trigger->LastError().empty()) {
        r.error = TrackError::Encoder;
        r.message = c.trigger->LastError();
    } else if (c.sink->WriteFailed()) {
        r.error = TrackError::Write;
        r.message = WriteFailure("", target, ENOSPC);
    } else if (!c.sink->OutputPending()) {
        r.error = TrackError::Encoder;
        r.message = "the encoder wrote nothing";
    } else if (c.sink->SamplesEncoded() == 0) {
        // An encoder flushed on no input still writes a few frames of silence.
        r.error = TrackError::NotWave;
        r.message = "its audio data decodes to nothing (damaged or not " +
                    (c.sound ? c.sound->KindName() : c.wave.Wave().FormatString()) + " data)";
    }
    if (r.Ok()) {
        // The name waits for the earlier tracks of the same name: one that
        // fails leaves its name to this one, not a gap before " (2)".
        if (EarlierOfSameName(index)) {
            c.parked = true;
            return;
        }
        CommitTrack(index, r);
    }
    EndChain(index, std::move(r), capture);
}

int BatchRunner::Converting() const {
    int n = 0;
    for (const auto& [index, chain] : chains_) n += chain->parked ? 0 : 1;
    return n;
}

bool BatchRunner::EarlierOfSameName(std::size_t index) const {
    const std::string& key = chains_.at(index)->baseKey;
    for (const auto& [other, chain] : chains_) {
        if (other >= index) break;
        if (chain->baseKey == key) return true;
    }
    return false;
}

void BatchRunner::CommitTrack(std::size_t index, TrackResult& r) {
    Chain& c = *chains_.at(index);
    // The lowest free name now that every earlier track of this name has ended.
    const auto tentative = written_.find(OutputNameKey(c.plan.target));
    if (tentative != written_.end() && tentative->second == index) written_.erase(tentative);
    // Only a mode that replaces writes over what is there now, and only over a file.
    struct stat st {};
    const bool keep = options_.existing == TExistingOutput::Rename || options_.existing == TExistingOutput::Skip ||
                      (::lstat(c.plan.baseTarget.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    std::string target = FreeName(c.plan.baseTarget, written_, keep);
    try {
        c.sink->SetFileName(target);
        // A file that took the name since it was looked at stays too: that name
        // counts as taken, and the output takes the next free one.
        while (!c.sink->CommitOutput(!keep)) {
            written_[OutputNameKey(target)] = index;
            c.sink->SetFileName(target = FreeName(c.plan.baseTarget, written_, true));
        }
    } catch (const EInOutError& e) {
        r.error = TrackError::Write;
        r.message = WriteFailure("", target, e.ErrorCode);
    } catch (const Exception& e) {
        r.error = TrackError::Write;
        r.message = e.Message();
    }
    written_[OutputNameKey(target)] = index;
    c.plan.target = target;
    r.target = target;
}

void BatchRunner::EndChain(std::size_t index, TrackResult r, const TMessageCapture& capture) {
    Chain& c = *chains_.at(index);
    const std::string& target = c.plan.target;
    // A folder removed under the track explains whatever failed after it.
    if (const std::string folder = TFileInfo::FolderOf(target); !r.Ok() && r.error != TrackError::Stopped &&
                                                                r.error != TrackError::SourceChanged && !folder.empty() &&
                                                                !DirectoryExists(folder)) {
        r.error = TrackError::Write;
        r.message = WriteFailure("", target, 0);
    }
    for (const std::string& text : capture.Texts())
        if (!r.Ok() && r.message.find(text) == std::string::npos) r.message += " (" + text + ")";
    if (!r.Ok()) c.sink->DiscardOutput();
    // An MP3 carries the album values only in its ID3v2 tag.
    const bool carriesTags = c.plan.output.Kind != TOutputKind::Mp3 || (options_.writeId3v2 && c.sink->FileType() == ftRAW);
    if (r.Ok()) albumGain_.Converted(index, target, c.plan.output.Kind, carriesTags, c.sink->Loudness());
    chains_.erase(index);
    std::weak_ptr<BatchRunner*> alive = alive_;
    Finish(index, std::move(r));
    if (alive.lock()) CommitParked();
}

void BatchRunner::CommitParked() {
    for (const auto& [index, chain] : chains_) {
        if (!chain->parked || EarlierOfSameName(index)) continue;
        chain->parked = false;
        TMessageCapture capture;
        TrackResult r{index, TrackError::None, {}, tracks_[index].source, chain->plan.target, chain->plan.warning};
        CommitTrack(index, r);
        // Ending it (which changes chains_) finishes the rest of the parked tracks.
        EndChain(index, std::move(r), capture);
        return;
    }
}

void BatchRunner::Finish(std::size_t index, TrackResult result) {
    if (!result.Ok()) {
        const auto it = written_.find(OutputNameKey(result.target));
        if (it != written_.end() && it->second == index) written_.erase(it);
        if (result.error != TrackError::SameAsSource && result.error != TrackError::Folder) result.target.clear();
    }
    if (std::string note = albumGain_.Ended(index, result.Ok() && !result.skipped, result.skipped); !note.empty())
        result.warning += (result.warning.empty() ? "" : "; ") + note;
    results_[index] = std::move(result);
    ++finished_;
    secondsEnded_ += seconds_[index];
    if (OnTrackFinished) {
        std::weak_ptr<BatchRunner*> alive = alive_;
        OnTrackFinished(*results_[index]);
        if (!alive.lock()) return;
    }
    ReportInOrder();
}

void BatchRunner::ReportInOrder() {
    std::weak_ptr<BatchRunner*> alive = alive_;
    while (nextReport_ < results_.size() && results_[nextReport_]) {
        const TrackResult result = *results_[nextReport_];
        ++nextReport_;
        if (OnTrackDone) OnTrackDone(result);
        if (!alive.lock()) return;
    }
}

}  // namespace vac
