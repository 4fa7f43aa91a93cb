#pragma once
// A batch's plan: what each track will write and how, decided from its
// source's header and the batch's options without converting anything; and
// the names the batch gives its outputs. The runner plans each track again
// at its start, against what the batch has written by then.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch/BatchRules.h"
#include "encoders/BeConfig.h"
#include "encoders/EncoderSink.h"
#include "encoders/LossyCopy.h"
#include "encoders/OutputFormat.h"
#include "engine/AudioFiles.h"
#include "support/OutputNames.h"
#include "tracklist/M3UData.h"

namespace vac {

struct BatchTrack {
    std::string source;
    std::unique_ptr<TM3UData> track;  // tag values, own folder, format and encoder texts
};

enum class BatchMode {
    Encode,  // files of the track's output format (MP3, Opus, Ogg Vorbis, FLAC), tagged
    Decode,  // 16-bit PCM WAV files at the source's rate and channels; no encoder, no tag
};

struct BatchOptions {
    BatchMode mode = BatchMode::Encode;
    std::string outputFolder;
    // The options' MP3 settings; a track that names its encoder overrides them
    // from its format text. For the FhG encoder a sample rate of 0 keeps the
    // source's rate (the highest MP3 rate not above it).
    BE_CONFIG settings = BeConfigZero();
    // The format written (MP3 through `settings` and `encoder`); a track whose
    // format text names another format is written in that one.
    TOutputFormat output;
    EncoderSink encoder = EncoderSink::Lame;  // the MP3 sink the options name
    TMMFileType fileType = ftRAW;             // an MP3's container
    // FhG: the settings' bit rate is a ceiling; the highest the output rate carries is used.
    bool autoBitrate = false;
    std::string systemFolder;  // where the encoder libraries are looked for
    int parallel = 1;
    // An ID3v2 tag (UTF-8) before the audio of every MP3 stream; a RIFF/WAVE
    // file gets only the ID3v1 tag, which every MP3 gets.
    bool writeId3v2 = true;
    // Each track's empty values are filled from its source's tags, read on
    // the open that recognises the source (encoding only).
    bool sourceTags = false;
    // How an output is named below its folder (support/OutputPattern).
    std::string pattern = kDefaultOutputPattern;
    // What becomes of an output that is there already.
    TExistingOutput existing = TExistingOutput::Rename;
    // With Sync: whether the file at a path is one this program wrote (the
    // library record's), which alone may be replaced; any other is renamed around.
    std::function<bool(const std::string& path)> ownsOutput;
    // Each output carries its track's cover (TrackCover); an MP3 only in its ID3v2 tag.
    bool embedCover = true;
    // The longest side a cover keeps (FitCover: larger ones are scaled down to
    // a baseline JPEG); 0 keeps every cover as it is.
    unsigned coverMaxSize = 0;
    // Each output folder gets its tracks' cover (after coverMaxSize) as
    // cover.jpg (cover.png for a PNG kept as it is), once (WriteFolderImage).
    bool copyFolderImages = false;
    // Loudness measured while encoding: each track's ReplayGain, and with
    // Album its album's once the album's last track of the batch is done.
    TReplayGainMode replayGain = TReplayGainMode::Album;
    // The albums whose disc number counts in the names (SeveralDiscAlbums):
    // found by GatherDiscs at the batch's start, over all of its tracks.
    std::set<std::string> severalDiscs;
    // The channels written: the source's (MP3: a stereo downmix of more than
    // two), a stereo downmix or mono (the mean of that downmix), for every format.
    TChannelChoice channels = TChannelChoice::Keep;
    // Which MP3, Opus and Ogg Vorbis sources are copied as they are (LossyCopy).
    TLossySources lossy = TLossySources::SameFormat;
};

enum class TrackError {
    None,
    NoSource,      // missing, a folder, unreadable
    NotWave,       // no audio file the program reads, damaged, or no audio in it
    Folder,        // no output folder could be had
    SameAsSource,  // the output would replace a source of the batch
    Settings,      // the encoder cannot write these settings (channels included)
    Encoder,       // the encoder library is missing or failed
    Write,         // the output could not be written
    SourceChanged, // the source was changed (cut short, rewritten) while it was converted
    Stopped,       // Stop ended the track
};

// What a track will do, decided without converting anything.
struct TrackPlan {
    TrackError error = TrackError::None;  // a plan that cannot run, and why
    std::string message;
    std::string folder;      // the track's output folder, below which the pattern names the target
    std::string target;      // the file written
    std::string baseTarget;  // the target before " (n)" kept it apart from an earlier track's
    TSourceKind source = TSourceKind::None;  // which component reads the source
    std::string sourceKind;                  // "WAV", "FLAC", ...
    unsigned channels = 0;        // the channels written
    unsigned sourceChannels = 0;  // the source's; more than `channels` when the chain mixes down
    std::uint32_t channelMask = 0;  // the source's speakers (WAV mask); 0: the default for the count
    EncoderSink sink = EncoderSink::Lame;  // the MP3 encoder, when the output is MP3
    TOutputFormat output;                  // the format written (Decode: none of these, a WAV file)
    BE_CONFIG settings = BeConfigZero();  // as the sink will be given them
    std::uint32_t outputRate = 0;         // the output's sample rate; 0 when the source is unreadable
    std::uint32_t convertRate = 0;        // the converter's target rate, 0: none forced
    bool convertBits = false;             // the converter makes 16-bit samples
    std::string year;                     // the year the tag gets
    std::string warning;                  // something the user should know, not an error
    bool skip = false;                    // the output is there and stays: nothing to convert
    bool copy = false;                    // the source's audio is copied as it is: `output.Kind` is its kind
};

// The names one batch has given, as the file system sees them
// (OutputNameKey): each folder is looked up once, and each name counts on
// from the last number it gave, so the n-th track of one name costs what
// the first did. The folders the pattern names keep the spelling of the
// first track that named them, so names that are one folder to the key
// (letter case, Unicode form) are one folder on every file system.
class TBatchNames {
public:
    std::string Key(const std::string& path);
    // `target` with each folder below `top` spelled as first named.
    std::string Spelled(const std::string& top, const std::string& target);
    // The first free name from `base` on: none this batch has given and,
    // with `keepExisting`, none that is there already.
    std::string Free(const std::string& base, bool keepExisting);
    void Take(const std::string& path, std::size_t owner);
    // Gives the name back when `owner` holds it: the next search of its name finds it again.
    void Release(const std::string& path, std::size_t owner);
    void Clear();

private:
    TResolvedFolders folders_;
    std::unordered_map<std::string, std::size_t> owners_;           // key -> track
    std::unordered_map<std::string, std::string> spellings_;        // folder key -> first spelling
    std::unordered_map<std::string, int> from_[2];                  // base key -> first number that may be free
    std::unordered_map<std::string, std::vector<std::pair<std::string, int>>> numbers_;  // key -> (base key, n)
};

// The target half of a track's plan: its output (no folder made), and what
// becomes of one that is there. `names` holds the targets of earlier
// tracks; `ownFolder` false puts the output in the output folder even when
// the track has a folder of its own (one that could not be made).
TrackPlan PlanTarget(const BatchTrack& t, const BatchOptions& options, TBatchNames& names,
                     const std::set<FileId>& sources, bool ownFolder = true);
// The source half: what the source is and how it reaches the output.
void PlanSource(TrackPlan& p, const BatchTrack& t, const TSourceProbe& probe, const BatchOptions& options);

// One look at a track's source (`frame`: its frames walked, as the open
// does), which also takes its tags when the options ask.
TSourceProbe Probe(const BatchTrack& t, const BatchOptions& options, bool frame);
// False for a source whose look found no place a tag (or picture) could be in.
bool SourceMayHoldTags(const TSourceProbe& probe);
// The device and inode of every source: no output may replace one.
std::set<FileId> SourceIds(const std::vector<BatchTrack>& tracks);

// Fills `options.severalDiscs` when the pattern uses {disc}: the disc
// numbers of every track, after its source's tags when the options take them
// (which fill only what the track lacks, so the look at its start changes nothing).
void GatherDiscs(const std::vector<BatchTrack>& tracks, BatchOptions& options);

// The plan of every track, as a run that succeeds in full would make them
// (later tracks writing a name an earlier one wrote get " (2)" and so on).
// Creates no folder and writes nothing. When `stop` says so between two
// tracks, the plans made so far (fewer than the tracks).
std::vector<TrackPlan> PlanBatch(const std::vector<BatchTrack>& tracks, const BatchOptions& options,
                                 const std::function<bool()>& stop = nullptr);

// Makes `folder` with its parents; appends each one made to `made`, the
// outermost first. False (errno set) when one cannot be made.
// Whether `options` may write over the file at `path` (Replace; Sync for a file it owns).
bool MayReplace(const BatchOptions& options, const std::string& path);

bool MakeFolders(const std::string& folder, std::vector<std::string>& made);
// MakeFolders for the folders below `top` (the output folder): a link at any of
// their names is not followed (false, errno ELOOP, `link` its path).
bool MakeFoldersBelow(const std::string& top, const std::string& folder, std::vector<std::string>& made,
                      std::string& link);

// A failed write said with the file the user knows (never the hidden
// temporary one), and why when it can be told.
std::string WriteFailure(const std::string& what, const std::string& target, int err);

}  // namespace vac
