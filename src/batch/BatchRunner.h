#pragma once
// Runs the tracks of a batch: for each track a chain of its own (wave or
// sound file -> trigger -> PCM converter -> encoder sink), up to `parallel`
// of them at once, with the batch rules applied, each finished file (MP3,
// Opus, Ogg Vorbis or FLAC) tagged and then put in place. Decoding runs the
// same way into WAV files. Event-driven like the chain itself: every
// callback runs on the main thread, from the main-thread queue. What a track
// costs outside its encoder (the look at its source, its tags and cover, the
// opening of its chain, the commit of its file) runs on a few worker threads
// of the runner; the names, the results and every chain's start and close
// stay on the main thread. The window and vantle-encode are two front ends
// over it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/AlbumGain.h"
#include "batch/BatchPlan.h"
#include "batch/BatchRules.h"

namespace vac {

class TMessageCapture;

struct TrackResult {
    std::size_t index = 0;
    TrackError error = TrackError::None;
    std::string message;
    std::string source;
    std::string target;  // the file written (when error is None)
    std::string warning;
    bool skipped = false;  // its output was there already and stays (`target`)
    std::shared_ptr<const TLoudnessMeter> loudness = nullptr;  // the ended measure of a converted track, when measured
    bool Ok() const { return error == TrackError::None; }
};

class BatchRunner {
public:
    BatchRunner();
    // Stops what runs; nothing it wrote half stays, and no callback runs after it.
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    std::function<void(std::size_t index)> OnTrackStarted;
    // Once per track, as soon as it ends, in the order the tracks end.
    std::function<void(const TrackResult&)> OnTrackFinished;
    // Once per track, in the order of the tracks (after its OnTrackFinished).
    std::function<void(const TrackResult&)> OnTrackDone;
    std::function<void()> OnBatchDone;

    // Raises an Exception when a batch is running. Returns at once: the
    // tracks are planned (their sources looked at on the workers) before the
    // first starts.
    void Start(std::vector<BatchTrack> tracks, const BatchOptions& options);
    // The running tracks end as Stopped (their output is removed); no other
    // starts. During the planning no track has started: all end as Stopped.
    void Stop();
    bool Running() const { return running_; }
    bool Stopping() const { return stopping_; }
    bool Planning() const { return planning_; }

    std::size_t Count() const { return tracks_.size(); }
    // Tracks whose result has been reported.
    std::size_t Reported() const { return nextReport_; }
    const BatchTrack& Track(std::size_t index) const { return tracks_.at(index); }

    struct Progress {
        std::size_t index;
        std::int64_t done;   // source bytes converted
        std::int64_t total;  // source bytes
    };
    std::vector<Progress> RunningProgress() const;

    // Tracks that have ended, in any order.
    std::size_t Finished() const { return finished_; }
    // The batch's audio in seconds: each track's length as its header gave it
    // when the batch was planned (0 of 0 while it is), done as far as its trigger delivered; an ended track counts
    // whole, whatever its end. Never goes back during a batch. When no header
    // gave a length, each track counts as one.
    struct Audio {
        double done = 0;
        double total = 0;
    };
    Audio AudioProgress() const;

private:
    struct Chain;
    struct Opened;
    class Workers;
    enum class PlanStage { Tags, Targets, Probes, AlbumTags, Done };
    // A track whose chain is being opened on a worker, or was opened ahead
    // of its start (so that a place that frees is taken at once).
    struct Opening {
        std::string baseKey;
        std::string target;
        bool fhg = false;
        bool started = false;           // OnTrackStarted ran: it starts once opened
        std::shared_ptr<Opened> ready;  // opened ahead, waiting for its place
        TrackPlan named;                // its plan as named, for an open begun again
    };
    bool PlanSome();
    void NextStage(PlanStage stage);
    // Runs `each(i)` for every index on the workers, a few to a job; the stage waits for them.
    void DispatchEach(const std::vector<std::size_t>& indices, std::function<void(std::size_t)> each);
    // Runs `job` on a worker; what it returns runs on the main thread, from HandleQueue.
    void Dispatch(std::function<std::function<void()>()> job);
    void EndPlanning();
    void StartMore();
    void PostHandleQueue();
    // False for a track that must wait to open (FhG's one encoder is in use).
    bool MayOpen(std::size_t index) const;
    // Names the track and begins its open on a worker, ahead of its start
    // unless `started`.
    void Prepare(std::size_t index, bool started);
    void StartPrepared(std::size_t index);
    void DiscardOpened(Opened& opened);
    int Unstarted() const;
    // On a worker: the source, the plan's source half, the chain, its cover and
    // folders, its elements opened (from its output folder on when `fromFolders`).
    Opened OpenTrack(std::size_t index, std::unique_ptr<Chain> chain, TrackPlan plan, std::weak_ptr<BatchRunner*> alive,
                     bool fromFolders);
    void DispatchOpen(std::size_t index, std::unique_ptr<Chain> chain, TrackPlan plan, bool fromFolders);
    void TrackOpened(std::size_t index, Opened opened);
    std::unique_ptr<Chain> MakeChain(std::size_t index, const TrackPlan& plan, const std::weak_ptr<BatchRunner*>& alive);
    void StampChain(std::size_t index, Chain& c);
    // The own folder failed: the track goes to the output folder, its name planned there again.
    void MoveToOutputFolder(std::size_t index, std::unique_ptr<Chain> chain);
    void EndUnstarted(std::size_t index, std::unique_ptr<Chain> chain, TrackResult result, bool removeMade);
    void ChainClosed(std::size_t index);
    int Converting() const;  // chains opening, converting or committing (not parked)
    bool EarlierOfSameName(std::size_t index) const;
    // Puts the file in place on a worker; EndChain follows on the main thread.
    void CommitTrack(std::size_t index, TrackResult result, std::vector<std::string> texts);
    void DispatchCommit(std::size_t index, std::string target, bool keep, TrackResult result,
                        std::vector<std::string> texts);
    void EndChain(std::size_t index, TrackResult result, const std::vector<std::string>& texts);
    void CommitParked();
    void RemoveMadeFolders(const std::string& target);
    void Finish(std::size_t index, TrackResult result);
    void ReportInOrder();
    void HandleQueue();

    std::vector<BatchTrack> tracks_;
    BatchOptions options_;
    std::map<std::size_t, std::unique_ptr<Chain>> chains_;
    std::vector<std::optional<TrackResult>> results_;
    TBatchNames written_;  // the names of the running, the written and the kept tracks
    TBatchNames planned_;  // the names the planning gave, to judge what is kept
    std::set<std::string> madeFolders_;  // folders this batch made (and has not removed)
    std::set<std::string> folderImages_;  // output folders given their folder image
    std::set<std::pair<std::uint64_t, std::uint64_t>> sourceIds_;  // device, inode of every source
    std::vector<std::size_t> closed_;                                 // chains that closed, to finish
    std::map<std::size_t, Opening> opening_;
    std::vector<TSourceProbe> probes_;                                // what the batch's look at each source found
    std::vector<bool> unprobed_;  // judged skipped when planned, so not looked into
    std::vector<bool> carriers_;  // the output carries ReplayGain values
    std::vector<double> seconds_;                                     // each track's length, for AudioProgress
    double secondsTotal_ = 0;
    double secondsEnded_ = 0;  // of the tracks that ended
    std::size_t finished_ = 0;
    std::size_t next_ = 0;
    std::size_t nextOpen_ = 0;  // the next track whose open begins
    std::size_t nextReport_ = 0;
    std::size_t nextPlanned_ = 0;  // the next track the planning looks at
    PlanStage stage_ = PlanStage::Done;
    bool stageDispatched_ = false;
    std::size_t stagePending_ = 0;  // jobs of the planning's stage not back yet
    std::size_t outstanding_ = 0;   // jobs on the workers or back and not yet handled
    bool running_ = false;
    bool planning_ = false;
    bool stopping_ = false;
    bool handling_ = false;
    std::shared_ptr<BatchRunner*> alive_;
    TAlbumGain albumGain_;
    std::unique_ptr<Workers> workers_;  // last: they end before what their jobs touch
};

}  // namespace vac
