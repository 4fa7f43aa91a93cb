#include "batch/BatchRunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "batch/FolderImage.h"
#include "encoders/DecodeSink.h"
#include "encoders/FlacSink.h"
#include "encoders/M4aSink.h"
#include "encoders/OpusSink.h"
#include "encoders/VorbisSink.h"
#include "encoders/FhgBinding.h"
#include "encoders/LossyCopy.h"
#include "encoders/LameBinding.h"
#include "encoders/MMLame.h"
#include "encoders/MMVant.h"
#include "engine/ChannelMix.h"
#include "engine/MMACMCvt.h"
#include "tags/SourceTags.h"
#include "engine/MMSoundFile.h"
#include "engine/MMTrigg.h"
#include "engine/MMWave.h"
#include "platform/FileSystem.h"
#include "platform/MainQueue.h"
#include "platform/MessageHook.h"
#include "support/StringFunc.h"
#include "support/TracksAtOnce.h"

namespace vac {
namespace {

std::unique_ptr<TMMEncoderSink> MakeCodecSink(const TOutputFormat& format) {
    std::unique_ptr<TMMCodecSink> sink;
    if (format.Kind == TOutputKind::Opus) sink = std::make_unique<TMMOpusSink>();
    else if (format.Kind == TOutputKind::Vorbis) sink = std::make_unique<TMMVorbisSink>();
    else if (format.Kind == TOutputKind::Aac || format.Kind == TOutputKind::Alac) sink = std::make_unique<TMMM4aSink>(format.Kind);
    else sink = std::make_unique<TMMFlacSink>();
    sink->ApplySettings(format);
    return sink;
}

// A turn of the batch's work on the main thread: long enough to get on,
// short enough that Stop and the window are not kept waiting.
constexpr auto kTurn = std::chrono::milliseconds(10);
// Tracks planned in one turn at most, however quick each look is.
constexpr std::size_t kPlannedPerTurn = 64;

}  // namespace

// ---------------------------------------------------------------- the workers

// A few threads for the work of the tracks outside their encoders. A job
// runs on one of them; the closure it returns runs on the main thread, from
// HandleQueue, in the order the jobs end.
class BatchRunner::Workers {
public:
    using Job = std::function<std::function<void()>()>;

    ~Workers() { Shutdown(); }

    void Ensure(int count) {
        std::lock_guard lock(mutex_);
        while (static_cast<int>(threads_.size()) < count) {
            ++live_;
            threads_.emplace_back([this] { Loop(); });
        }
    }

    void Run(Job job, std::weak_ptr<BatchRunner*> alive) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({std::move(job), std::move(alive)});
        }
        wake_.notify_one();
    }

    // The next closure of an ended job, or none.
    std::function<void()> TakeDone() {
        std::lock_guard lock(mutex_);
        if (done_.empty()) return nullptr;
        std::function<void()> next = std::move(done_.front());
        done_.pop_front();
        return next;
    }

    // Jobs that look at sources skip what is left of them once set.
    std::atomic<bool> cancel{false};

    // Drops what waits, ends every thread (the jobs in progress finish) and
    // drops their closures, on the thread that calls it.
    void Shutdown() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            jobs_.clear();
        }
        wake_.notify_all();
        // A job may wait for the main thread (an element's event run there).
        WaitServingSynchronize([this] { return live_.load() == 0; });
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(done_);
        }
    }

private:
    struct Queued {
        Job job;
        std::weak_ptr<BatchRunner*> alive;
    };

    void Loop() {
        for (;;) {
            Queued next;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
                if (quit_) break;
                next = std::move(jobs_.front());
                jobs_.pop_front();
            }
            std::function<void()> finish = next.job();
            {
                std::lock_guard lock(mutex_);
                done_.push_back(std::move(finish));
            }
            Post([alive = std::move(next.alive)] {
                if (auto self = alive.lock()) (*self)->HandleQueue();
            });
        }
        --live_;
        WakeWaiting();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> jobs_;
    std::deque<std::function<void()>> done_;
    std::vector<std::thread> threads_;
    std::atomic<int> live_{0};
    bool quit_ = false;
};

// ---------------------------------------------------------------- one track's chain

struct BatchRunner::Chain {
    TMMWaveFile wave;
    std::unique_ptr<TMMSoundFile> sound;
    TMMPCMConverter converter;
    TMMChannelMix mix;  // the downmix, when fewer channels are written than the source has
    std::unique_ptr<TMMEncoderSink> sink;
    std::unique_ptr<TMMTrigger> trigger;
    TrackPlan plan;
    std::int64_t totalBytes = 0;
    TFileStamp sourceAtStart;  // the file the source component read
    std::string baseKey;  // of the name before " (n)", which tracks of one name share
    bool stopped = false;
    bool parked = false;      // finished, waiting for an earlier track of its name
    bool committing = false;  // its file is being put in place on a worker
    std::optional<TCoverArt> folderImage;  // for the output's folder, once written

    ~Chain() {
        // The pump ends before the elements it drives go.
        if (trigger) {
            trigger->OnClose = nullptr;
            trigger->OnStop = nullptr;
            trigger.reset();
        }
    }
};

// What a track's opening on a worker came to.
struct BatchRunner::Opened {
    std::unique_ptr<Chain> chain;       // opened, unless the track ended there
    std::optional<TrackResult> failure;  // how it ended
    std::vector<std::string> made;       // folders the pattern names that it made
    bool removeMade = false;             // its made folders go with it
    bool ownFolderFailed = false;        // its own folder could not be made
};

BatchRunner::BatchRunner() : alive_(std::make_shared<BatchRunner*>(this)), workers_(std::make_unique<Workers>()) {}

BatchRunner::~BatchRunner() {
    OnTrackStarted = nullptr;
    OnTrackFinished = nullptr;
    OnTrackDone = nullptr;
    OnBatchDone = nullptr;
    alive_.reset();
    // The workers end first: their jobs touch the tracks and the chains.
    workers_->Shutdown();
    opening_.clear();
    chains_.clear();
}

void BatchRunner::Start(std::vector<BatchTrack> tracks, const BatchOptions& options) {
    if (running_) throw Exception("A batch is running");
    chains_.clear();
    tracks_ = std::move(tracks);
    options_ = options;
    options_.parallel = ClampTracksAtOnce(options_.parallel);
    options_.severalDiscs.clear();
    results_.assign(tracks_.size(), std::nullopt);
    written_.Clear();
    planned_.Clear();
    madeFolders_.clear();
    folderImages_.clear();
    closed_.clear();
    opening_.clear();
    sourceIds_ = SourceIds(tracks_);
    // One look at each source, in the planning, serves the audio total and
    // the track's plan and start. Framing waits for the track's own start,
    // on the open that reads it: walking every source here would hold the
    // batch (and the window) before its first track.
    probes_.assign(tracks_.size(), TSourceProbe{});
    seconds_.assign(tracks_.size(), 0.0);
    unprobed_.assign(tracks_.size(), false);
    carriers_.assign(tracks_.size(), false);
    albumGain_.Plan({}, {});
    secondsTotal_ = 0;
    secondsEnded_ = 0;
    finished_ = 0;
    next_ = 0;
    nextOpen_ = 0;
    nextReport_ = 0;
    nextPlanned_ = 0;
    outstanding_ = 0;
    stopping_ = false;
    planning_ = true;
    running_ = true;
    // A fresh token: messages of an earlier batch find nothing.
    alive_ = std::make_shared<BatchRunner*>(this);
    workers_->cancel = false;
    workers_->Ensure(options_.parallel);
    // An encoder library is loaded once, here: the workers open their chains at once.
    if (options_.mode == BatchMode::Encode) LoadLameLibrary();
    stage_ = PlanStage::Tags;
    stageDispatched_ = false;
    stagePending_ = 0;
    PostHandleQueue();
}

void BatchRunner::Dispatch(std::function<std::function<void()>()> job) {
    ++outstanding_;
    workers_->Run(std::move(job), alive_);
}

void BatchRunner::DispatchEach(const std::vector<std::size_t>& indices, std::function<void(std::size_t)> each) {
    // A few to a job: one look is short, and each job costs a message.
    constexpr std::size_t kPerJob = 8;
    auto shared = std::make_shared<const std::function<void(std::size_t)>>(std::move(each));
    for (std::size_t from = 0; from < indices.size(); from += kPerJob) {
        std::vector<std::size_t> part(indices.begin() + static_cast<std::ptrdiff_t>(from),
                                      indices.begin() + static_cast<std::ptrdiff_t>(std::min(from + kPerJob, indices.size())));
        ++stagePending_;
        Workers* workers = workers_.get();
        Dispatch([this, part = std::move(part), shared, workers]() -> std::function<void()> {
            for (const std::size_t i : part) {
                if (workers->cancel) break;
                (*shared)(i);
            }
            return [this] { --stagePending_; };
        });
    }
}

void BatchRunner::NextStage(PlanStage stage) {
    stage_ = stage;
    stageDispatched_ = false;
    nextPlanned_ = 0;
}

bool BatchRunner::PlanSome() {
    // A second run over a library skips what is there: judged by name and
    // date alone, without a look into a source that will not be converted.
    const bool mayKeep = options_.existing == TExistingOutput::Skip || options_.existing == TExistingOutput::Newer;
    const bool encodeTags = options_.sourceTags && options_.mode == BatchMode::Encode;
    const bool tagsFirst = mayKeep && encodeTags && PatternUsesTags(options_.pattern);
    const bool discs = PatternUsesDisc(options_.pattern);
    for (;;) {
        if (stagePending_ > 0) return false;  // the workers' ends come back through the queue
        const bool dispatch = !stageDispatched_;
        stageDispatched_ = true;
        switch (stage_) {
        case PlanStage::Tags:
            // The names may need the sources' tags before anything is judged.
            if (dispatch && encodeTags && (tagsFirst || discs)) {
                std::vector<std::size_t> all(tracks_.size());
                for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
                DispatchEach(all, [this](std::size_t i) {
                    tracks_[i].track->TakeSourceTags(ReadSourceTags(tracks_[i].source));
                });
                continue;
            }
            if (discs) {
                std::vector<const TM3UData*> all;
                all.reserve(tracks_.size());
                for (const BatchTrack& t : tracks_) all.push_back(t.track.get());
                options_.severalDiscs = SeveralDiscAlbums(all);
            }
            NextStage(PlanStage::Targets);
            continue;
        case PlanStage::Targets: {
            // On the main thread, in turns: the names are the batch's one registry.
            const auto turnEnds = std::chrono::steady_clock::now() + kTurn;
            for (std::size_t inTurn = 0; nextPlanned_ < tracks_.size(); ++nextPlanned_, ++inTurn) {
                if (inTurn == kPlannedPerTurn || std::chrono::steady_clock::now() >= turnEnds) {
                    PostHandleQueue();
                    return false;
                }
                const std::size_t i = nextPlanned_;
                const BatchTrack& t = tracks_[i];
                const TOutputFormat output = TrackOutputFormat(*t.track, options_.output);
                // A RIFF/WAVE container carries none of the values.
                // A copy is a raw stream whatever the MP3 container.
                carriers_[i] = options_.mode == BatchMode::Encode &&
                               (output.Kind != TOutputKind::Mp3 || options_.fileType == ftRAW ||
                                options_.lossy == TLossySources::Copy);
                if (!mayKeep) continue;
                const TrackPlan p = PlanTarget(t, options_, planned_, sourceIds_);
                if (p.error == TrackError::None) planned_.Take(p.target, i);
                unprobed_[i] = p.skip;
            }
            NextStage(PlanStage::Probes);
            continue;
        }
        case PlanStage::Probes:
            if (dispatch) {
                std::vector<std::size_t> looked;
                for (std::size_t i = 0; i < tracks_.size(); ++i)
                    if (!unprobed_[i]) looked.push_back(i);
                DispatchEach(looked, [this](std::size_t i) { probes_[i] = Probe(tracks_[i], options_, false); });
                continue;
            }
            for (std::size_t i = 0; i < tracks_.size(); ++i) seconds_[i] = probes_[i].Seconds();
            NextStage(PlanStage::AlbumTags);
            continue;
        case PlanStage::AlbumTags:
            // A track kept where others of its folder are converted belongs to
            // their album, perhaps: its album is read, so that the album gain is
            // not taken over part of the album.
            if (dispatch && options_.mode == BatchMode::Encode && options_.replayGain == TReplayGainMode::Album &&
                mayKeep && options_.sourceTags && !tagsFirst) {
                std::set<std::string> converting;
                for (std::size_t i = 0; i < tracks_.size(); ++i)
                    if (!unprobed_[i]) converting.insert(FolderPart(tracks_[i].source));
                std::vector<std::size_t> kept;
                for (std::size_t i = 0; i < tracks_.size(); ++i)
                    if (unprobed_[i] && converting.count(FolderPart(tracks_[i].source))) kept.push_back(i);
                DispatchEach(kept, [this](std::size_t i) {
                    tracks_[i].track->TakeSourceTags(ReadSourceTags(tracks_[i].source));
                });
                continue;
            }
            NextStage(PlanStage::Done);
            continue;
        case PlanStage::Done:
            return true;
        }
    }
}

void BatchRunner::EndPlanning() {
    planning_ = false;
    planned_.Clear();
    std::vector<std::string> albumKeys(tracks_.size()), albumNames(tracks_.size()), names(tracks_.size());
    if (options_.mode == BatchMode::Encode && options_.replayGain == TReplayGainMode::Album) {
        for (std::size_t i = 0; i < tracks_.size(); ++i) {
            albumNames[i] = tracks_[i].track->GetAlbum();
            albumKeys[i] = AlbumKeyOf(tracks_[i].source, albumNames[i]);
            // The tracks of an album share their folder: each is named by its file's name.
            names[i] = FileNamePart(tracks_[i].source);
        }
        // A track whose file takes no values is measured all the same when
        // others of its album take them: their album gain is over all of it.
        std::set<std::string> carrying;
        for (std::size_t i = 0; i < tracks_.size(); ++i)
            if (carriers_[i] && !albumKeys[i].empty()) carrying.insert(albumKeys[i]);
        for (std::size_t i = 0; i < tracks_.size(); ++i)
            if (!albumKeys[i].empty() && carrying.count(albumKeys[i])) carriers_[i] = true;
    }
    albumGain_.Plan(albumKeys, albumNames, names);
    secondsTotal_ = 0;
    for (const double s : seconds_) secondsTotal_ += s;
    // Without any length each track weighs the same.
    if (secondsTotal_ <= 0) {
        seconds_.assign(tracks_.size(), 1.0);
        secondsTotal_ = static_cast<double>(tracks_.size());
    }
}

void BatchRunner::Stop() {
    if (!running_ || stopping_) return;
    stopping_ = true;
    workers_->cancel = true;
    // Opened ahead and never started: what they made goes; they end as not converted.
    for (auto it = opening_.begin(); it != opening_.end();) {
        if (it->second.started || !it->second.ready) {
            ++it;
            continue;
        }
        DiscardOpened(*it->second.ready);
        it = opening_.erase(it);
    }
    for (auto& [index, chain] : chains_) {
        if (chain->committing) continue;  // a rename is whole or not at all: it ends as it began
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
        if (std::function<void()> done = workers_->TakeDone()) {
            --outstanding_;
            done();
            if (!alive.lock()) return;  // a callback destroyed the runner
            continue;
        }
        if (planning_) {
            // The planning goes on in stages: the queue (a window's drawing, a
            // Stop) is served meanwhile. A stop waits only for its jobs in progress.
            if (stopping_ || !PlanSome()) break;
            EndPlanning();
            continue;
        }
        if (!closed_.empty()) {
            const std::size_t index = closed_.front();
            closed_.erase(closed_.begin());
            ChainClosed(index);
        } else {
            StartMore();
            if (closed_.empty()) break;
        }
        if (!alive.lock()) return;
    }
    handling_ = false;
    if (chains_.empty() && outstanding_ == 0 && (next_ >= tracks_.size() || stopping_)) {
        planning_ = false;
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
    const auto turnEnds = std::chrono::steady_clock::now() + kTurn;
    while (!stopping_ && next_ < tracks_.size() && Converting() < options_.parallel) {
        if (std::chrono::steady_clock::now() >= turnEnds) {
            PostHandleQueue();
            return;
        }
        if (nextOpen_ == next_) {
            // Its turn came before its open began: started now, opened on a worker.
            if (!MayOpen(next_)) break;
            const std::size_t index = next_++;
            if (OnTrackStarted) OnTrackStarted(index);
            if (!alive.lock()) return;
            Prepare(index, true);
            if (!alive.lock()) return;
            continue;
        }
        const auto it = opening_.find(next_);
        if (it != opening_.end() && !it->second.ready) break;  // its open comes back through the queue
        const std::size_t index = next_++;
        if (OnTrackStarted) OnTrackStarted(index);
        if (!alive.lock()) return;
        StartPrepared(index);
        if (!alive.lock()) return;
    }
    // The next tracks open meanwhile: a place that frees is taken at once.
    while (!stopping_ && nextOpen_ < tracks_.size() && Unstarted() < options_.parallel && MayOpen(nextOpen_))
        Prepare(nextOpen_, false);
}

int BatchRunner::Unstarted() const {
    int n = 0;
    for (const auto& [index, o] : opening_) n += o.started ? 0 : 1;
    return n;
}

void BatchRunner::PostHandleQueue() {
    std::weak_ptr<BatchRunner*> alive = alive_;
    Post([alive] {
        if (auto self = alive.lock()) (*self)->HandleQueue();
    });
}

bool BatchRunner::MayOpen(std::size_t index) const {
    const BatchTrack& t = tracks_[index];
    // The FhG library has one encoder per process: its tracks go one at a
    // time, and none is opened ahead.
    if (options_.mode != BatchMode::Encode || TrackOutputFormat(*t.track, options_.output).Kind != TOutputKind::Mp3 ||
        ChooseEncoderSink(*t.track, options_.encoder, options_.systemFolder) != EncoderSink::Fhg)
        return true;
    if (index != next_) return false;
    const auto usesFhg = [](const TrackPlan& p) {
        return p.output.Kind == TOutputKind::Mp3 && p.sink == EncoderSink::Fhg && !p.copy;
    };
    for (const auto& [other, chain] : chains_)
        if (usesFhg(chain->plan)) return false;
    for (const auto& [other, o] : opening_)
        if (o.fhg) return false;
    return true;
}

void BatchRunner::Prepare(std::size_t index, bool started) {
    const BatchTrack& t = tracks_[index];
    nextOpen_ = index + 1;
    // The name here, where every name of the batch is given; the rest on a worker.
    TrackPlan plan = PlanTarget(t, options_, written_, sourceIds_);
    if (started && (plan.error != TrackError::None || plan.skip)) {
        if (plan.error == TrackError::None) {
            // Its name is taken all the same: a later track of that name numbers past it.
            written_.Take(plan.target, index);
            TrackResult kept{index, TrackError::None, {}, t.source, plan.target, {}};
            kept.skipped = true;
            Finish(index, std::move(kept));
        } else {
            Finish(index, TrackResult{index, plan.error, plan.message, t.source, plan.target, plan.warning});
        }
        return;
    }
    Opening& o = opening_[index];
    o.started = started;
    if (plan.error != TrackError::None || plan.skip) {
        // Said at its start, in its turn.
        o.ready = std::make_shared<Opened>();
        if (plan.error == TrackError::None) {
            // Its name is taken all the same: a later track of that name numbers past it.
            written_.Take(plan.target, index);
            TrackResult kept{index, TrackError::None, {}, t.source, plan.target, {}};
            kept.skipped = true;
            o.ready->failure = std::move(kept);
        } else {
            o.ready->failure = TrackResult{index, plan.error, plan.message, t.source, plan.target, plan.warning};
        }
        return;
    }
    // Held while it opens: a later track of its name numbers past it, and
    // gets it back if this one fails.
    written_.Take(plan.target, index);
    o.baseKey = written_.Key(plan.baseTarget);
    o.target = plan.target;
    // Before its plan says whether it is copied: counted as one of FhG's.
    o.fhg = options_.mode == BatchMode::Encode && plan.output.Kind == TOutputKind::Mp3 && plan.sink == EncoderSink::Fhg;
    o.named = plan;
    DispatchOpen(index, nullptr, std::move(plan), false);
}

void BatchRunner::StartPrepared(std::size_t index) {
    Opening& o = opening_.at(index);
    o.started = true;
    std::shared_ptr<Opened> ready = std::move(o.ready);
    // A source changed since it was opened ahead is opened again, as it now
    // is; so is one whose output folder went meanwhile.
    if (ready->chain && !ready->failure && !ready->ownFolderFailed &&
        (!(FileStampOf(tracks_[index].source) == ready->chain->sourceAtStart) ||
         !DirectoryExists(FolderPart(ready->chain->plan.target)))) {
        DiscardOpened(*ready);
        TrackPlan plan = o.named;
        DispatchOpen(index, nullptr, std::move(plan), false);
        return;
    }
    TrackOpened(index, std::move(*ready));
}

void BatchRunner::DiscardOpened(Opened& opened) {
    if (opened.chain) {
        // Closed on the main thread, where every chain closes; what it wrote goes.
        if (opened.chain->trigger) {
            opened.chain->trigger->OnClose = nullptr;
            opened.chain->trigger->OnStop = nullptr;
            opened.chain->trigger->Close();
        }
        const std::string target = opened.chain->plan.target;
        if (opened.chain->sink) opened.chain->sink->DiscardOutput();
        opened.chain.reset();
        if (opened.removeMade) RemoveMadeFolders(target);
    }
    opened.failure.reset();
}

void BatchRunner::DispatchOpen(std::size_t index, std::unique_ptr<Chain> chain, TrackPlan plan, bool fromFolders) {
    std::weak_ptr<BatchRunner*> alive = alive_;
    // The job owns the chain while it runs; std::function needs a copyable callable.
    auto held = std::make_shared<std::unique_ptr<Chain>>(std::move(chain));
    auto shared = std::make_shared<TrackPlan>(std::move(plan));
    Dispatch([this, index, held, shared, alive, fromFolders]() -> std::function<void()> {
        auto opened = std::make_shared<Opened>(OpenTrack(index, std::move(*held), std::move(*shared), alive, fromFolders));
        return [this, index, opened] { TrackOpened(index, std::move(*opened)); };
    });
}

BatchRunner::Opened BatchRunner::OpenTrack(std::size_t index, std::unique_ptr<Chain> chain, TrackPlan plan,
                                            std::weak_ptr<BatchRunner*> alive, bool fromFolders) {
    // Nothing of a track stops the batch to ask: what it would show goes into its result.
    TMessageCapture capture;
    const BatchTrack& t = tracks_[index];
    Opened out;
    const auto fail = [&](TrackError error, std::string message) {
        out.failure = TrackResult{index, error, std::move(message), t.source, plan.target, plan.warning};
        return std::move(out);
    };
    if (workers_->cancel) return fail(TrackError::Stopped, "stopped");
    if (!fromFolders) {
        // A source changed since the batch looked at it is looked at again, never
        // planned from what it was.
        TSourceProbe& probe = probes_[index];
        if (unprobed_[index]) probe = Probe(t, options_, false);
        else if (!(FileStampOf(t.source) == probe.stamp)) probe = ProbeSource(t.source, false);
        PlanSource(plan, t, probe, options_);
        if (plan.error != TrackError::None) return fail(plan.error, plan.message);
        chain = MakeChain(index, plan, alive);
        Chain& c = *chain;
        try {
            // The source first: a damaged one is refused before anything is written.
            if (c.sound) {
                c.sound->SetFileName(t.source, *probe.sound);  // framed here, on the open that reads it
                if (auto* copy = dynamic_cast<TMMCopySink*>(c.sink.get())) copy->SetMpegSpan(c.sound->Header().mpegSpan, c.sound->Header().head);
                c.sourceAtStart = c.sound->Stamp();
                c.totalBytes = std::max<std::int64_t>(c.sound->Frames(), 0) * c.sound->StreamFormat()->nBlockAlign;
            } else {
                c.wave.Wave().SetFileName(t.source, *probe.wave);
                c.sourceAtStart = probe.stamp;
                c.totalBytes = wioSamplesToBytes(c.wave.Wave().Format(), c.wave.Wave().DataSize());
            }
        } catch (const Exception& e) {
            out.chain = std::move(chain);
            return fail(TrackError::NotWave, e.Message());
        }
        StampChain(index, c);
        plan = c.plan;
        // An own folder that cannot be made leaves the track to the output folder.
        const std::string& own = t.track->GetPath();
        std::vector<std::string> madeOwn;
        if (!own.empty() && c.plan.folder == own && !MakeFolders(own, madeOwn)) {
            out.chain = std::move(chain);
            out.ownFolderFailed = true;
            return out;
        }
    }
    Chain& c = *chain;
    std::vector<std::string> made;
    if (!MakeFolders(c.plan.folder, made)) {
        out.chain = std::move(chain);
        return fail(TrackError::Folder, "Cannot create the output folder " + plan.folder);
    }
    // The folders the pattern names go again with a track that fails; the
    // user's own and output folders stay (the playlist goes there).
    made.clear();
    std::string link;
    const bool madeAll = MakeFoldersBelow(c.plan.folder, FolderPart(c.plan.target), made, link);
    const int err = errno;
    out.made = std::move(made);
    if (!madeAll) {
        out.removeMade = true;
        out.chain = std::move(chain);
        return fail(TrackError::Folder,
                    "Cannot create the folder " + FolderPart(plan.target) + ": " +
                        (link.empty() ? std::string(std::strerror(err))
                                      : link + " is a link, and nothing is written through a link in the output folder"));
    }
    TMMTrigger& trigger = *c.trigger;
    std::string failure;
    try {
        c.sink->SetFileName(c.plan.target);
        // The other formats are their own containers.
        if (options_.mode == BatchMode::Encode)
            c.sink->SetFileType(c.plan.output.Kind == TOutputKind::Mp3 && !c.plan.copy ? options_.fileType : ftRAW);
        // Opened here (the encoder's set-up, the output file); started on the
        // main thread, where its stop and close come.
        trigger.Open();
        out.chain = std::move(chain);
        return out;
    } catch (const ELameEncError&) {
        failure = "cannot load the encoder library " + LameLibraryFile();
    } catch (const Exception& e) {
        failure = trigger.LastError().empty() ? e.Message() : trigger.LastError();
    }
    for (const std::string& text : capture.Texts())
        if (failure.find(text) == std::string::npos) failure += " (" + text + ")";
    out.removeMade = true;
    out.chain = std::move(chain);
    return fail(TrackError::Encoder, failure);
}

void BatchRunner::TrackOpened(std::size_t index, Opened opened) {
    madeFolders_.insert(opened.made.begin(), opened.made.end());
    Opening& o = opening_.at(index);
    if (opened.chain) opened.chain->baseKey = o.baseKey;
    if (!o.started) {
        // Opened ahead: it waits for its place, unless the batch stops.
        if (stopping_) {
            DiscardOpened(opened);
            opening_.erase(index);
            return;
        }
        o.ready = std::make_shared<Opened>(std::move(opened));
        return;
    }
    if (opened.ownFolderFailed) {
        MoveToOutputFolder(index, std::move(opened.chain));
        return;
    }
    opening_.erase(index);
    if (opened.failure) {
        EndUnstarted(index, std::move(opened.chain), std::move(*opened.failure), opened.removeMade);
        return;
    }
    std::unique_ptr<Chain> chain = std::move(opened.chain);
    if (stopping_) {
        EndUnstarted(index, std::move(chain), TrackResult{index, TrackError::Stopped, "stopped", tracks_[index].source,
                                                          {}, {}},
                     true);
        return;
    }
    TMessageCapture capture;
    Chain& c = *chain;
    TMMTrigger& trigger = *c.trigger;
    TrackResult failure{index, TrackError::Encoder, {}, tracks_[index].source, c.plan.target, c.plan.warning};
    try {
        chains_[index] = std::move(chain);
        trigger.Start();
        return;
    } catch (const ELameEncError&) {
        failure.message = "cannot load the encoder library " + LameLibraryFile();
    } catch (const Exception& e) {
        failure.message = trigger.LastError().empty() ? e.Message() : trigger.LastError();
    }
    for (const std::string& text : capture.Texts())
        if (failure.message.find(text) == std::string::npos) failure.message += " (" + text + ")";
    const std::string target = failure.target;
    chains_.erase(index);
    RemoveMadeFolders(target);
    Finish(index, failure);
}

void BatchRunner::MoveToOutputFolder(std::size_t index, std::unique_ptr<Chain> chain) {
    const BatchTrack& t = tracks_[index];
    TrackPlan& plan = chain->plan;
    written_.Release(plan.target, index);
    TrackPlan moved = PlanTarget(t, options_, written_, sourceIds_, false);
    if (moved.error != TrackError::None) {
        opening_.erase(index);
        EndUnstarted(index, std::move(chain),
                     TrackResult{index, moved.error, moved.message, t.source, moved.target, plan.warning}, false);
        return;
    }
    written_.Take(moved.target, index);
    if (moved.skip) {
        opening_.erase(index);
        TrackResult kept{index, TrackError::None, {}, t.source, moved.target, plan.warning};
        kept.skipped = true;
        EndUnstarted(index, std::move(chain), std::move(kept), false);
        return;
    }
    plan.folder = moved.folder;
    plan.baseTarget = moved.baseTarget;
    plan.target = moved.target;
    chain->baseKey = written_.Key(plan.baseTarget);
    Opening& o = opening_[index];
    o.baseKey = chain->baseKey;
    o.target = plan.target;
    TrackPlan again = plan;
    DispatchOpen(index, std::move(chain), std::move(again), true);
}

void BatchRunner::EndUnstarted(std::size_t index, std::unique_ptr<Chain> chain, TrackResult result, bool removeMade) {
    const std::string target = chain ? chain->plan.target : result.target;
    if (chain) {
        // Closed on the main thread, where every chain closes; what it wrote goes.
        if (chain->trigger) {
            chain->trigger->OnClose = nullptr;
            chain->trigger->OnStop = nullptr;
            chain->trigger->Close();
        }
        if (chain->sink) chain->sink->DiscardOutput();
        chain.reset();
    }
    if (removeMade) RemoveMadeFolders(target);
    Finish(index, std::move(result));
}

std::unique_ptr<BatchRunner::Chain> BatchRunner::MakeChain(std::size_t index, const TrackPlan& plan,
                                                          const std::weak_ptr<BatchRunner*>& alive) {
    auto chain = std::make_unique<Chain>();
    Chain& c = *chain;
    c.plan = plan;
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
        // MP3 always takes 16 bits; the other writers keep the depth unless FLAC is asked for 16.
        const bool bits = plan.convertBits || plan.output.Kind == TOutputKind::Mp3 || options_.mode == BatchMode::Decode;
        c.converter.SetAutoConvert(false);
        c.converter.SetRequired(plan.convertRate != 0 ? (bits ? TMMRequiredParams{rpBits, rpSampleRate}
                                                               : TMMRequiredParams{rpSampleRate})
                                                      : TMMRequiredParams{rpBits});
        if (plan.convertRate != 0) c.converter.SetSampleRate(static_cast<std::int32_t>(plan.convertRate));
        c.converter.SetBitLength(b16Bit);
        c.converter.SetDither(options_.mode == BatchMode::Encode && plan.output.Kind == TOutputKind::Flac);
    }
    // Float samples reach these writers whole: FLAC keeps 24 bits of them.
    c.converter.SetKeepsFloat(options_.mode == BatchMode::Encode && (plan.output.Kind != TOutputKind::Mp3 || plan.copy));
    // The downmix comes before the converter where that makes 16-bit stereo
    // (MP3, the decoded WAV), so the converter sees no more than two
    // channels; after it for the other writers, which take what it decodes.
    const bool mixFirst = options_.mode == BatchMode::Decode || plan.output.Kind == TOutputKind::Mp3;
    c.mix.SetChannels(plan.channels < plan.sourceChannels ? plan.channels : 0);
    TMMDSPComponent* last = &c.converter;
    if (mixFirst) {
        c.mix.SetInput(&trigger);
        c.converter.SetInput(&c.mix);
    } else {
        c.converter.SetInput(&trigger);
        c.mix.SetInput(&c.converter);
        last = &c.mix;
    }
    if (options_.mode == BatchMode::Decode) {
        c.sink = std::make_unique<TMMDecodeSink>();
    } else if (plan.copy) {
        c.sink = std::make_unique<TMMCopySink>(plan.output.Kind, tracks_[index].source);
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
    if (auto* codec = dynamic_cast<TMMCodecSink*>(c.sink.get()); codec && plan.channels == plan.sourceChannels)
        codec->SetChannelMask(plan.channelMask);
    c.sink->SetInput(last);
    c.sink->CommitOnClose = false;  // put in place once its name is decided
    // What takes no values is not measured, unless its album needs it.
    c.sink->MeasureLoudness = options_.mode == BatchMode::Encode && options_.replayGain != TReplayGainMode::Off &&
                              carriers_[index];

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
    return chain;
}

void BatchRunner::StampChain(std::size_t index, Chain& c) {
    if (options_.mode != BatchMode::Encode) return;
    const BatchTrack& t = tracks_[index];
    // Read now, not at the batch's start: only the running tracks' pictures are held.
    const bool carried = c.plan.output.Kind != TOutputKind::Mp3 || (options_.writeId3v2 && (options_.fileType == ftRAW || c.plan.copy));
    const bool embed = options_.embedCover && carried;
    // The open read the source's head just now: its picture is taken from there.
    const auto* head = c.sound && c.sound->Header().head ? c.sound->Header().head.get() : nullptr;
    auto cover = TrackCover(*t.track, t.source, embed || options_.copyFolderImages, c.plan.warning,
                            options_.coverMaxSize, SourceMayHoldTags(probes_[index]), head);
    if (c.sound) c.sound->ReleaseHead();
    if (options_.copyFolderImages) c.folderImage = cover;
    StampTrack(*c.sink, *t.track, options_.writeId3v2, embed ? std::move(cover) : std::nullopt, c.plan.warning);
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
        CommitTrack(index, std::move(r), capture.Texts());
        return;
    }
    EndChain(index, std::move(r), capture.Texts());
}

int BatchRunner::Converting() const {
    // A commit keeps its track's place: the tracks at once are the ones not yet ended.
    int n = 0;
    for (const auto& [index, o] : opening_) n += o.started ? 1 : 0;
    for (const auto& [index, chain] : chains_) n += chain->parked ? 0 : 1;
    return n;
}

bool BatchRunner::EarlierOfSameName(std::size_t index) const {
    const std::string& key = chains_.at(index)->baseKey;
    for (const auto& [other, chain] : chains_) {
        if (other >= index) break;
        if (chain->baseKey == key) return true;
    }
    for (const auto& [other, o] : opening_) {
        if (other >= index) break;
        if (o.baseKey == key) return true;
    }
    return false;
}

void BatchRunner::CommitTrack(std::size_t index, TrackResult r, std::vector<std::string> texts) {
    Chain& c = *chains_.at(index);
    c.committing = true;
    // The lowest free name now that every earlier track of this name has ended.
    written_.Release(c.plan.target, index);
    // Only a mode that replaces writes over what is there now, and only over a file.
    struct stat st {};
    const bool keep = options_.existing == TExistingOutput::Rename || options_.existing == TExistingOutput::Skip ||
                      (options_.existing == TExistingOutput::Sync && !MayReplace(options_, c.plan.baseTarget)) ||
                      (::lstat(c.plan.baseTarget.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    std::string target = written_.Free(c.plan.baseTarget, keep);
    // Held while the worker puts the file there.
    written_.Take(target, index);
    DispatchCommit(index, std::move(target), keep, std::move(r), std::move(texts));
}

void BatchRunner::DispatchCommit(std::size_t index, std::string target, bool keep, TrackResult r,
                                 std::vector<std::string> texts) {
    TMMEncoderSink* sink = chains_.at(index)->sink.get();
    auto result = std::make_shared<TrackResult>(std::move(r));
    auto said = std::make_shared<std::vector<std::string>>(std::move(texts));
    Dispatch([this, index, sink, target, keep, result, said]() -> std::function<void()> {
        // The sync and the rename wait for the disk: never on the main thread.
        TMessageCapture capture;
        bool placed = true;
        try {
            sink->SetFileName(target);
            placed = sink->CommitOutput(!keep);
        } catch (const EInOutError& e) {
            result->error = TrackError::Write;
            result->message = WriteFailure("", target, e.ErrorCode);
        } catch (const Exception& e) {
            result->error = TrackError::Write;
            result->message = e.Message();
        }
        said->insert(said->end(), capture.Texts().begin(), capture.Texts().end());
        return [this, index, target, placed, result, said] {
            Chain& c = *chains_.at(index);
            if (!placed) {
                // A file that took the name since it was looked at stays too: that
                // name counts as taken, and the output takes the next free one.
                std::string next = written_.Free(c.plan.baseTarget, true);
                written_.Take(next, index);
                DispatchCommit(index, std::move(next), true, std::move(*result), std::move(*said));
                return;
            }
            c.committing = false;
            c.plan.target = target;
            result->target = target;
            EndChain(index, std::move(*result), *said);
        };
    });
}

void BatchRunner::EndChain(std::size_t index, TrackResult r, const std::vector<std::string>& texts) {
    Chain& c = *chains_.at(index);
    const std::string& target = c.plan.target;
    // A folder removed under the track explains whatever failed after it.
    if (const std::string folder = TFileInfo::FolderOf(target); !r.Ok() && r.error != TrackError::Stopped &&
                                                                r.error != TrackError::SourceChanged && !folder.empty() &&
                                                                !DirectoryExists(folder)) {
        r.error = TrackError::Write;
        r.message = WriteFailure("", target, 0);
    }
    for (const std::string& text : texts)
        if (!r.Ok() && r.message.find(text) == std::string::npos) r.message += " (" + text + ")";
    if (!r.Ok()) {
        c.sink->DiscardOutput();
        RemoveMadeFolders(target);
    }
    // An MP3 carries the album values only in its ID3v2 tag.
    const bool carriesTags = c.plan.output.Kind != TOutputKind::Mp3 || (options_.writeId3v2 && c.sink->FileType() == ftRAW);
    if (r.Ok()) {
        r.loudness = c.sink->Loudness();
        albumGain_.Converted(index, target, c.plan.output.Kind, carriesTags, r.loudness);
    }
    // One folder image per output folder and batch, from its first track that has a cover.
    if (r.Ok() && c.folderImage && folderImages_.insert(FolderPart(target)).second)
        if (std::string note = WriteFolderImage(FolderPart(target), *c.folderImage); !note.empty())
            r.warning += (r.warning.empty() ? "" : "; ") + note;
    chains_.erase(index);
    std::weak_ptr<BatchRunner*> alive = alive_;
    Finish(index, std::move(r));
    if (alive.lock()) CommitParked();
}

void BatchRunner::CommitParked() {
    // Every parked track that no earlier one of its name holds back; each
    // holds back the later ones of its name while it commits.
    std::vector<std::size_t> ready;
    for (const auto& [index, chain] : chains_)
        if (chain->parked && !EarlierOfSameName(index)) ready.push_back(index);
    for (const std::size_t index : ready) {
        Chain& c = *chains_.at(index);
        c.parked = false;
        CommitTrack(index, TrackResult{index, TrackError::None, {}, tracks_[index].source, c.plan.target, c.plan.warning},
                    {});
    }
}

void BatchRunner::RemoveMadeFolders(const std::string& target) {
    // Only what this batch made, and only while empty: a folder that was
    // there before, or holds anything, stays.
    for (std::string folder = FolderPart(target); !folder.empty() && folder != "/"; folder = FolderPart(folder)) {
        if (!madeFolders_.count(folder)) {
            if (DirectoryExists(folder)) break;  // there before: so is all above it
            continue;                            // one that could not be made
        }
        if (::rmdir(folder.c_str()) != 0) break;
        madeFolders_.erase(folder);
    }
}

void BatchRunner::Finish(std::size_t index, TrackResult result) {
    if (!result.Ok()) {
        written_.Release(result.target, index);
        if (result.error != TrackError::SameAsSource && result.error != TrackError::Folder) result.target.clear();
    }
    const TTrackEnd end = result.skipped                       ? TTrackEnd::Kept
                          : result.Ok()                          ? TTrackEnd::Converted
                          : result.error == TrackError::Stopped ? TTrackEnd::Stopped
                                                                 : TTrackEnd::Failed;
    if (std::string note = albumGain_.Ended(index, end); !note.empty()) {
        // Said with the album's last track, after the reasons of those that failed.
        const std::size_t last = albumGain_.LastTrackOf(index);
        std::string& warning = last != index && results_[last] ? results_[last]->warning : result.warning;
        warning += (warning.empty() ? "" : "; ") + note;
    }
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
