/*
 * Checks how a study line in an event log is read, first alone and then as part of a whole log.
 * ParseStudyMessage fills a record from the line's items, using -1 for unknown whole numbers and
 * NaN for unknown measures. ParseEventLog attaches such a line to the full test it follows, where
 * its trial count decides when that test is complete.
 */
#include "KEP_ResultsStudy.h"
#include "KEP_ResultsLog.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(StudyMessageTest, ReadsTolerantly) {
    TStudyRecord R;
    // Items in another order, other letter case, an item this reader does not know, a comma.
    ASSERT_TRUE(
        ParseStudyMessage("study: Loudness; ORDER PLACE: 3; Bandwidth: 2,5; Mood: calm; Listener: 12; "
                          "Condition: 4; Frequency: 1,5 kHz",
                          R));
    EXPECT_EQ(R.Name, "Loudness");
    EXPECT_EQ(R.OrderPlace, 3);
    // The item gave a place without "of N", so the count stays unknown.
    EXPECT_EQ(R.OrderCount, -1);
    EXPECT_EQ(R.Bandwidth, 2.5);
    EXPECT_EQ(R.Listener, 12);
    EXPECT_EQ(R.Condition, 4);
    EXPECT_EQ(R.ConditionCount, -1);
    EXPECT_EQ(R.FrequencyHz, 1500);
    EXPECT_EQ(R.Trials, -1);
    EXPECT_TRUE(std::isnan(R.Start));
    // An unknown item is kept as a name and value pair rather than dropped.
    ASSERT_EQ(R.Extra.size(), 1u);
    EXPECT_EQ(R.Extra[0].first, "Mood");
    EXPECT_EQ(R.Extra[0].second, "calm");
    // Unreadable values stay unknown, the rest is read.
    ASSERT_TRUE(ParseStudyMessage("Study: X; Listener: three; Frequency: loud; Trials: 5", R));
    // R still held listener 12 and 1500 Hz from the first message, so this also shows that old
    // values do not survive a new parse.
    EXPECT_EQ(R.Listener, -1);
    EXPECT_TRUE(std::isnan(R.FrequencyHz));
    EXPECT_EQ(R.Trials, 5);
    EXPECT_FALSE(ParseStudyMessage("Full test started", R));
    // Text shorter than the prefix must be refused too.
    EXPECT_FALSE(ParseStudyMessage("Stud", R));
}

TEST(StudyMessageTest, FrequencyCaptions) {
    EXPECT_EQ(ParseStudyFrequency("4 kHz"), 4000);
    EXPECT_EQ(ParseStudyFrequency("500 Hz"), 500);
    // A bare number is taken as hertz.
    EXPECT_EQ(ParseStudyFrequency("250"), 250);
    EXPECT_EQ(ParseStudyFrequency("1.25kHz"), 1250);
    // A unit without a number gives NaN, not zero.
    EXPECT_TRUE(std::isnan(ParseStudyFrequency("kHz")));
}

// A condition's test with its own trial count ends there, runs at the condition's filter and
// carries the study line; an abandoned condition before it stays incomplete.
TEST(StudyLogTest, TheStudyLineGivesTheTestItsConditionAndLength) {
    const std::vector<std::string> Lines = {
        "10:00:00 - Frequency changed: 4 kHz",
        "10:00:00 - Full test started",
        "10:00:00 - Study: S; Listener: 2; Condition: 2 of 2; Order place: 1 of 2; Frequency: 4 kHz; "
        "Bandwidth: 0,5; Trials: 3; Start: 6; Signal: Pink Noise",
        "10:00:01 - Trial 1: Correct (6)",
        "10:00:05 - Full test started",
        "10:00:05 - Study: S; Listener: 2; Condition: 2 of 2; Order place: 1 of 2; Frequency: 4 kHz; "
        "Bandwidth: 0,5; Trials: 3; Start: 6; Signal: Pink Noise",
        "10:00:06 - Trial 1: Correct (6)",
        "10:00:07 - Trial 2: Correct (4,5)",
        "10:00:08 - Trial 3: Wrong (3,375)",
        "10:00:09 - Study: S; Listener: 2",
    };
    const TEventLogContents C = ParseEventLog(Lines);
    ASSERT_EQ(C.Tests.size(), 2u);
    // The first test has one of its three answers when the next one starts.
    EXPECT_FALSE(C.Tests[0].Completed);
    EXPECT_TRUE(C.Tests[0].CarriedOver);
    const TTestRecord& T = C.Tests[1];
    // Three answers complete this test because its study line says Trials: 3.
    EXPECT_TRUE(T.Completed);
    ASSERT_TRUE(T.Study.Present);
    EXPECT_EQ(T.Study.Listener, 2);
    EXPECT_EQ(T.Study.Condition, 2);
    EXPECT_EQ(T.FrequencyHz, 4000);
    EXPECT_EQ(T.Bandwidth, 0.5);
    ASSERT_FALSE(C.Notes.empty());
    // Line numbers in notes count from 1. The tenth entry comes after the third answer has already
    // ended the test, so it belongs to none.
    EXPECT_NE(C.Notes.back().find("line 10: study line outside"), std::string::npos) << C.Notes.back();
    // Without the study line a full test still needs its 20 answers.
    std::vector<std::string> Plain(Lines.begin() + 4, Lines.begin() + 9);
    // Removes the study line from the copied second test, leaving its start and three answers.
    Plain.erase(Plain.begin() + 1);
    const TEventLogContents P = ParseEventLog(Plain);
    ASSERT_EQ(P.Tests.size(), 1u);
    EXPECT_FALSE(P.Tests[0].Completed);
    EXPECT_FALSE(P.Tests[0].Study.Present);
    // The copy also lacks the frequency change at the top of the log, so the test falls back to
    // 1000 Hz.
    EXPECT_EQ(P.Tests[0].FrequencyHz, 1000);
}

} // namespace
