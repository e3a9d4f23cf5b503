#include "KEP_TonvikEventLog.h"
#include "KEP_PlatformErrorHandler.h"
#include "KEP_TestFiles.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

TEST(EventLogTest, SplitLinesAcceptsEveryLineEnd) {
    using V = std::vector<std::string>;
    EXPECT_EQ(TTonvikEventLog::SplitLines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(TTonvikEventLog::SplitLines("a\r\n\r\nb\r\n"), (V{"a", "", "b"}));
    EXPECT_EQ(TTonvikEventLog::SplitLines("\n\r"), (V{"", ""}));
    EXPECT_EQ(TTonvikEventLog::SplitLines(""), V{});
}

TEST(EventLogTest, TakeOverLoadsAndKeepsTheFileCurrentLineByLine) {
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/Temp.log";
    std::ofstream(Name, std::ios::binary) << "10:00:00 - Full test started\nAge: 30\r";
    const auto OldInode = std::filesystem::status(Name).type();
    (void)OldInode;
    {
        TTonvikEventLog Log;
        Log.Add("before");
        Log.TakeOver(Name);
        EXPECT_EQ(Log.Lines(),
                  (std::vector<std::string>{"before", "10:00:00 - Full test started", "Age: 30"}));
        // The file mirrors the log at every moment: what a kill leaves behind.
        EXPECT_EQ(ReadWholeFile(Name), "before\r\n10:00:00 - Full test started\r\nAge: 30\r\n");
        Log.Add("10:00:01 - Selection: A");
        EXPECT_EQ(ReadWholeFile(Name), Log.Text());
        Log.Clear();
        EXPECT_EQ(ReadWholeFile(Name), "");
        Log.Add("after");
        EXPECT_EQ(ReadWholeFile(Name), "after\r\n");
        Log.CloseJournal();
        Log.SaveToFile(Name);
    }
    EXPECT_EQ(ReadWholeFile(Name), "after\r\n");
}

TEST(EventLogTest, MissingFileStartsEmptyAndAnEmptyLogGivesAnEmptyFile) {
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/Temp.log";
    TTonvikEventLog Log;
    Log.TakeOver(Name);
    EXPECT_EQ(Log.Count(), 0u);
    Log.CloseJournal();
    Log.SaveToFile(Name);
    EXPECT_TRUE(std::filesystem::exists(Name));
    EXPECT_EQ(std::filesystem::file_size(Name), 0u);
}

TEST(EventLogTest, UnwritableJournalIsReportedOnceAndTheLogStaysComplete) {
    std::vector<std::string> Reports;
    SetErrorPresenter([&](const std::string& M) { Reports.push_back(M); });
    TTonvikEventLog Log;
    Log.TakeOver("/nonexistent-folder-xyz/Temp.log");
    Log.Add("a");
    Log.Add("b");
    SetErrorPresenter({});
    EXPECT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"a", "b"}));
}

} // namespace
