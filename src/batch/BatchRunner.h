#pragma once
// Runs the tracks of a batch: for each track a chain of its own (wave or
// sound file -> trigger -> PCM converter -> encoder sink), up to `parallel`
// of them at once, with the batch rules applied, each finished MP3 tagged and
// then put in place. Decoding runs the same way into WAV files. Event-driven
// like the chain itself: every callback runs on the main thread, from the
// main-thread queue. The window and vantle-encode are two front ends over it.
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
#include "batch/BatchRules.h"
#include "encoders/BeConfig.h"
#include "encoders/OutputFormat.h"
#include "encoders/EncoderSink.h"
#include "engine/AudioFiles.h"
#include "tracklist/M3UData.h"

namespace vac {

class TMessageCapture;

struct BatchTrack {
    std::string source;
    std::unique_ptr<TM3UData> track;  // tag values, own folder, format and encoder texts
};

enum class BatchMode {
    Encode,  // MP3 files, tagged
    Decode,  // 16-bit PCM WAV files at the source's rate and channels; no encoder, no tag
};

struct BatchOptions {
    BatchMode mode = BatchMode::Encode;
    std::string outputFolder;
    // The options' settings; a track that names its encoder overrides them
    // from its format text. For the FhG encoder a sample rate of 0 keeps the
    // source's rate (the highest MP3 rate not above it).
    BE_CONFIG settings = BeConfigZero();
    // The format written (MP3 through `settings` and `encoder`); a track whose
    // format text names another format is written in that one.
    TOutputFormat output;
    EncoderSink encoder = EncoderSink::Lame;  // the sink the options name
    TMMFileType fileType = ftRAW;
    // FhG: the settings' bit rate is a ceiling; the highest the output rate carries is used.
    bool autoBitrate = false;
    std::string systemFolder;  // where the encoder libraries are looked for
    int parallel = 1;
    // An ID3v2 tag (UTF-8) before the audio of every MP3 stream; a RIFF/WAVE
    // file gets only the ID3v1 tag, which every file gets.
    bool writeId3v2 = true;
    // Each track's empty values are filled from its source's tags, read on
    // the open that recognises the source (encoding only).
    bool sourceTags = false;
    // How an output is named below its folder (support/OutputPattern).
    std::string pattern = kDefaultOutputPattern;
    // What becomes of an output that is there already.
    TExistingOutput existing = TExistingOutput::Rename;
    // Each output carries its track's cover (TrackCover); an MP3 only in its ID3v2 tag.
    bool embedCover = true;
    // Loudness measured while encoding: each track's ReplayGain, and with
    // Album its album's once the album's last track of the batch is done.
    TReplayGainMode replayGain = TReplayGainMode::Album;
};

enum class TrackError {
    None,
    NoSource,      // missing, a folder, unreadable
    NotWave,       // no audio file the program reads, damaged, or no audio in it
    Folder,        // no output folder could be had
    SameAsSource,  // the output would replace a source of the batch
    Settings,      // the encoder cannot write these settings, or more than two channels
    Encoder,       // the encoder library is missing or failed
    Write,         // the output could not be written
    SourceChanged, // the source was changed (cut short, rewritten) while it was converted
    Stopped,       // Stop ended the track
};

// What a track will do, decided without converting anything.
struct TrackPlan {
    TrackError error = TrackError::None;  // a plan that cannot run, and why
    std::string message;
    std::string target;    // the MP3 file (the WAV file when decoding)
    std::string baseTarget;  // the target before " (n)" kept it apart from an earlier track's
    TSourceKind source = TSourceKind::None;  // which component reads the source
    std::string sourceKind;                  // "WAV", "FLAC", ...
    unsigned channels = 0;
    EncoderSink sink = EncoderSink::Lame;  // the MP3 encoder, when the output is MP3
    TOutputFormat output;                  // the format written (Decode: none of these, a WAV file)
    BE_CONFIG settings = BeConfigZero();  // as the sink will be given them
    std::uint32_t outputRate = 0;         // the output's sample rate; 0 when the source is unreadable
    std::uint32_t convertRate = 0;        // the converter's target rate, 0: none forced
    bool convertBits = false;             // the converter makes 16-bit samples
    std::string year;                     // the year the tag gets
    std::string warning;                  // something the user should know, not an error
    bool skip = false;                    // the output is there and stays: nothing to convert
};

struct TrackResult {
    std::size_t index = 0;
    TrackError error = TrackError::None;
    std::string message;
    std::string source;
    std::string target;  // the file written (when error is None)
    std::string warning;
    bool skipped = false;  // its output was there already and stays (`target`)
    bool Ok() const { return error == TrackError::None; }
};

// The plan of every track, as a run that succeeds in full would make them
// (later tracks writing a name an earlier one wrote get " (2)" and so on).
// Creates no folder and writes nothing.
std::vector<TrackPlan> PlanBatch(const std::vector<BatchTrack>& tracks, const BatchOptions& options);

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

    // Raises an Exception when a batch is running.
    void Start(std::vector<BatchTrack> tracks, const BatchOptions& options);
    // The running tracks end as Stopped (their output is removed); no other starts.
    void Stop();
    bool Running() const { return running_; }
    bool Stopping() const { return stopping_; }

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
    // at Start, done as far as its trigger delivered; an ended track counts
    // whole, whatever its end. Never goes back during a batch. When no header
    // gave a length, each track counts as one.
    struct Audio {
        double done = 0;
        double total = 0;
    };
    Audio AudioProgress() const;

private:
    struct Chain;
    void StartMore();
    void PostHandleQueue();
    bool StartTrack(std::size_t index);
    void ChainClosed(std::size_t index);
    int Converting() const;  // chains not parked
    bool EarlierOfSameName(std::size_t index) const;
    void CommitTrack(std::size_t index, TrackResult& result);
    void EndChain(std::size_t index, TrackResult result, const TMessageCapture& capture);
    void CommitParked();
    void Finish(std::size_t index, TrackResult result);
    void ReportInOrder();
    void HandleQueue();

    std::vector<BatchTrack> tracks_;
    BatchOptions options_;
    std::map<std::size_t, std::unique_ptr<Chain>> chains_;
    std::vector<std::optional<TrackResult>> results_;
    // Name key (OutputNameKey) -> track, of the running and the written tracks.
    std::map<std::string, std::size_t> written_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> sourceIds_;  // device, inode of every source
    std::vector<std::size_t> closed_;                                 // chains that closed, to finish
    std::vector<TSourceProbe> probes_;                                // what the batch's look at each source found
    std::vector<bool> unprobed_;  // judged skipped at Start, so not looked into
    std::vector<double> seconds_;                                     // each track's length, for AudioProgress
    double secondsTotal_ = 0;
    double secondsEnded_ = 0;  // of the tracks that ended
    std::size_t finished_ = 0;
    std::size_t next_ = 0;
    std::size_t nextReport_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    bool handling_ = false;
    std::shared_ptr<BatchRunner*> alive_;
    TAlbumGain albumGain_;
};

}  // namespace vac
