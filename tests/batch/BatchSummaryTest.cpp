/*
 * Builds TBatchSummary records by hand and pins the exact wording that NotConvertedMessage and
 * SummaryCounts make of them, so no batch has to run. One test covers the failure list, the other
 * the counts of a sync run. A changed word, comma or indent in either text fails here.
 */
#include "batch/BatchSummary.h"

#include <gtest/gtest.h>

namespace vac {
namespace {

TEST(BatchSummaryTest, NotConvertedMessageListsTheFirstFailuresWithTheirReasonsIndented) {
    TBatchSummary one;
    one.total = 1;
    one.failures = {{"/m/a.wav", "Stopped"}};
    EXPECT_EQ(NotConvertedMessage(one, true),
              "1 of 1 track was not converted (the batch was stopped). They stay in the list.\n\n/m/a.wav\n    Stopped\n");

    TBatchSummary many;
    many.total = 20;
    // Seventeen failures go past the fifteen the message lists: tracks 0 to 14 are named and the
    // other 17 - 15 = 2 become the closing count.
    for (int i = 0; i < 17; ++i)
        many.failures.push_back({"/m/" + std::to_string(i) + ".wav", "exit status 1:\nline one\nline two"});
    many.converted = 3;
    const std::string text = NotConvertedMessage(many, false);
    EXPECT_EQ(text.rfind("17 of 20 tracks were not converted. They stay in the list.\n\n/m/0.wav\n"
                         "    exit status 1:\n    line one\n    line two\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("/m/14.wav"), std::string::npos);
    EXPECT_EQ(text.find("/m/15.wav"), std::string::npos);
    EXPECT_TRUE(text.ends_with("    line two\n\n... and 2 more.\n")) << text;
}

TEST(BatchSummaryTest, ASyncRunCountsWhatItConvertedMovedAndRemoved) {
    TBatchSummary s;
    s.sync = true;
    s.total = 5;
    s.converted = 3;
    s.moved = 1;
    s.removed = 2;
    s.unchanged = 19994;
    s.failures = {{"/m/a.flac", "damaged"}};
    // 5 in total, less 3 converted and 1 failed, leaves 1 not converted; moved, removed and
    // unchanged do not enter that sum.
    EXPECT_EQ(SummaryCounts(s), "3 converted, 1 moved, 2 removed, 19,994 unchanged, 1 failed, 1 not converted (the batch was stopped)");
    // Shown even when all went well: the counts are what the user wants to see.
    s.failures.clear();
    s.total = 3;
    EXPECT_TRUE(s.WorthShowing());
    EXPECT_EQ(SummaryCounts(s), "3 converted, 1 moved, 2 removed, 19,994 unchanged");
}

}  // namespace
}  // namespace vac
