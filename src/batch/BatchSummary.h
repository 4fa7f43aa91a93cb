#pragma once
// What the end of a batch tells: how many tracks were converted, which
// failed and why, and what was converted but is worth a look.
#include <cstddef>
#include <string>
#include <vector>

namespace vac {

struct TSummaryLine {
    std::string file;  // the track's source
    std::string text;  // why it failed, or what to look at
};

struct TBatchSummary {
    std::size_t total = 0;      // tracks in the batch
    std::size_t converted = 0;  // tracks written
    std::size_t skipped = 0;    // tracks whose output was there already and stays
    std::vector<TSummaryLine> failures;  // in the order of the tracks
    std::vector<TSummaryLine> warnings;  // converted tracks worth a look
    std::vector<std::string> problems;   // what went wrong beside the tracks (the playlist)
    bool decode = false;                 // the tracks were decoded to WAV, not converted
    // A run that kept the output folder in step: what it moved and removed, and what was in step already.
    bool sync = false;
    std::size_t moved = 0, removed = 0, unchanged = 0;
    // Tracks neither converted nor failed: Stop came first.
    std::size_t NotConverted() const;
    // Something the user should read (a failure, a warning or a problem).
    bool WorthShowing() const { return sync || !failures.empty() || !warnings.empty() || !problems.empty(); }
};

// 20000 as "20,000".
std::string GroupedNumber(std::size_t n);

// "3 of 20,000 tracks converted, 19,997 failed", ", 12 skipped (their files
// are there)" when some were, and ", 5 not converted (the batch was
// stopped)" when Stop left some. A sync run: "3 converted, 1 moved, 2
// removed, 19,994 unchanged", and the failed ones.
std::string SummaryCounts(const TBatchSummary& summary);

// The counts, then every failed track, every warning and every problem, one
// line each ("file: reason"): the text the summary copies.
std::string SummaryText(const TBatchSummary& summary);

// The message of a batch whose failed tracks stay in the list: how many were
// not converted (and whether Stop ended the batch), then the first ones of
// them, each with its reason indented below it, and how many more there are.
std::string NotConvertedMessage(const TBatchSummary& summary, bool stopped);

}  // namespace vac
