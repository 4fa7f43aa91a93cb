/*
 * Turns the counts and lists of an ended batch into text. SummaryCounts writes the one-line tally,
 * SummaryText sets it above the failures, warnings and problems, and NotConvertedMessage builds a
 * separate message with a capped list of failures. The functions keep no state and read only what
 * they are passed, so the summary must be filled before they are called.
 */
#include "batch/BatchSummary.h"

namespace vac {

namespace {

// Failures listed one by one in the end message; the rest are counted.
constexpr std::size_t kListedFailures = 15;

}  // namespace

std::size_t TBatchSummary::NotConverted() const {
    const std::size_t done = converted + skipped + failures.size();
    // With a total of 10, 6 converted, 1 skipped and 1 failure this gives 2. The comparison keeps
    // the unsigned subtraction from wrapping to a huge count if the parts ever exceed the total.
    return total > done ? total - done : 0;
}

std::string GroupedNumber(std::size_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so the positions still to come are not shifted by an insertion:
    // "1234567" becomes "1234,567" with at = 7, then "1,234,567" with at = 4, and at = 1 ends the
    // loop.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string SummaryCounts(const TBatchSummary& s) {
    const std::string verb = s.decode ? "decoded" : "converted";
    if (s.sync) {
        std::string text = GroupedNumber(s.converted) + " converted, " + GroupedNumber(s.moved) + " moved, " +
                           GroupedNumber(s.removed) + " removed, " + GroupedNumber(s.unchanged) + " unchanged";
        if (!s.failures.empty()) text += ", " + GroupedNumber(s.failures.size()) + " failed";
        if (s.NotConverted() > 0) text += ", " + GroupedNumber(s.NotConverted()) + " not converted (the batch was stopped)";
        return text;
    }
    std::string text =
        GroupedNumber(s.converted) + " of " + GroupedNumber(s.total) + (s.total == 1 ? " track " : " tracks ") + verb;
    if (s.skipped > 0) text += ", " + GroupedNumber(s.skipped) + " skipped (their files are there)";
    if (!s.failures.empty()) text += ", " + GroupedNumber(s.failures.size()) + " failed";
    if (s.NotConverted() > 0) text += ", " + GroupedNumber(s.NotConverted()) + " not " + verb + " (the batch was stopped)";
    return text;
}

std::string SummaryText(const TBatchSummary& s) {
    std::string text = SummaryCounts(s) + "\n";
    if (!s.failures.empty()) {
        text += "\nFailed:\n";
        for (const TSummaryLine& f : s.failures) text += f.file + ": " + f.text + "\n";
    }
    if (!s.warnings.empty()) {
        text += s.decode ? "\nDecoded, but worth a look:\n" : "\nConverted, but worth a look:\n";
        for (const TSummaryLine& w : s.warnings) text += w.file + ": " + w.text + "\n";
    }
    if (!s.problems.empty()) {
        text += "\n";
        for (const std::string& p : s.problems) text += p + "\n";
    }
    return text;
}

std::string NotConvertedMessage(const TBatchSummary& s, bool stopped) {
    const std::vector<TSummaryLine>& failed = s.failures;
    std::string text = std::to_string(failed.size()) + " of " + std::to_string(s.total) +
                       (s.total == 1 ? " track was" : " tracks were") + " not converted" +
                       (stopped ? " (the batch was stopped)" : "") + ". They stay in the list.\n";
    for (std::size_t i = 0; i < failed.size() && i < kListedFailures; ++i) {
        text += "\n" + failed[i].file + "\n";
        std::string reason = failed[i].text;
        // The replacement is five characters long, newline included, so the search resumes at + 5.
        // Resuming at the same place would find the newline just put in, over and over.
        for (std::size_t at = reason.find('\n'); at != std::string::npos; at = reason.find('\n', at + 5))
            reason.replace(at, 1, "\n    ");
        text += "    " + reason + "\n";
    }
    if (failed.size() > kListedFailures)
        text += "\n... and " + std::to_string(failed.size() - kListedFailures) + " more.\n";
    return text;
}

}  // namespace vac
