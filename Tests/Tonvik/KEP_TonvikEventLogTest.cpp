#include "KEP_TonvikEventLog.h"
#include "KEP_PlatformErrorHandler.h"
#include "KEP_TestFiles.h"
#include "KEP_Types.h"

#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>

namespace {

// Makes every write past Bytes of a file fail (EFBIG) for the lifetime of the object: a full disk
// that even root cannot write past.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) : FOldHandler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        rlimit Small = FSaved;
        Small.rlim_cur = Bytes;
        ::setrlimit(RLIMIT_FSIZE, &Small);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    void (*FOldHandler)(int);
    rlimit FSaved{};
};

std::size_t EntryCount(const QTemporaryDir& Dir) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(Dir.path().toStdString()),
                      std::filesystem::directory_iterator()));
}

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

// The log is written whole to a temporary file and then moved over the old one, so a write that
// fails (a full disk, a folder under the name) never cuts the old "Temp.log" short.
TEST(EventLogTest, AFailedWriteAtExitLeavesTheOldFileAsItWas) {
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/Temp.log";
    const std::string Old = "10:00:00 - Full test started\r\nAge: 30\r\n";
    std::ofstream(Name, std::ios::binary) << Old;
    TTonvikEventLog Log;
    for (int I = 0; I < 200; ++I) Log.Add("10:00:" + std::to_string(I % 60) + " - Selection: A");
    {
        TFileSizeLimit Full(Old.size());
        EXPECT_THROW(Log.SaveToFile(Name), EKEPError);
    }
    EXPECT_EQ(ReadWholeFile(Name), Old);
    EXPECT_EQ(EntryCount(Dir), 1u);

    const std::string Folder = Dir.path().toStdString() + "/Folder.log";
    std::filesystem::create_directory(Folder);
    try {
        Log.SaveToFile(Folder);
        ADD_FAILURE() << "no error";
    } catch (const EKEPError& E) {
        EXPECT_EQ(std::string(E.what()).rfind("Cannot write " + Folder + ": ", 0), 0u) << E.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(Folder));
    EXPECT_EQ(EntryCount(Dir), 2u);
}

// Taking over turns the old file into the journal in one step: when the journal cannot be
// written, the carried-over lines are still on the disk for the next start.
TEST(EventLogTest, AJournalThatCannotBeWrittenAtTakeOverLeavesTheOldFile) {
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/Temp.log";
    const std::string Old = "10:00:00 - Full test started\r\nAge: 30\r\n";
    std::ofstream(Name, std::ios::binary) << Old;
    std::vector<std::string> Reports;
    SetErrorPresenter([&](const std::string& M) { Reports.push_back(M); });
    TTonvikEventLog Log;
    for (int I = 0; I < 20; ++I) Log.Add("before the carry-over " + std::to_string(I));
    {
        TFileSizeLimit Full(Old.size());
        Log.TakeOver(Name);
    }
    SetErrorPresenter({});
    EXPECT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Log.Count(), 22u);
    EXPECT_EQ(ReadWholeFile(Name), Old);
    EXPECT_EQ(EntryCount(Dir), 1u);
}

// A carried-over file past the reading limits of event logs is refused in words and read into
// nothing; it is moved aside unchanged, so the log written at exit under its name replaces
// nothing, and an earlier file set aside is not replaced either.
TEST(EventLogTest, ACarriedOverFilePastTheLimitsIsRefusedAndKeptAside) {
    struct Case {
        const char* Row;
        std::string Bytes;
        std::string Error; // after the file's name
    };
    const std::vector<Case> Cases = {
        {"larger than any log", std::string((std::size_t{8} << 20) + 1, '\n'),
         " is larger than 8 MiB: not a Tonvik log"},
        {"too many lines", std::string(100001, '\n'), " has more than 100000 lines: not a Tonvik log"},
        {"an endless line", std::string(20000, 'x'), " has a line longer than 16 KiB: not a Tonvik log"},
    };
    for (const Case& K : Cases) {
        QTemporaryDir Dir;
        const std::string Folder = Dir.path().toStdString();
        const std::string Name = Folder + "/Temp.log";
        const std::string Earlier = Folder + "/Temp-unread-1.log";
        std::ofstream(Earlier, std::ios::binary) << "set aside before";
        std::ofstream(Name, std::ios::binary) << K.Bytes;
        TTonvikEventLog Log;
        Log.Add("this run");
        try {
            Log.TakeOver(Name);
            ADD_FAILURE() << K.Row << ": taken over";
        } catch (const EKEPError& E) {
            EXPECT_EQ(E.what(), Name + K.Error + "; it is kept unread as " + Folder + "/Temp-unread-2.log")
                << K.Row;
        }
        EXPECT_EQ(Log.Lines(), std::vector<std::string>{"this run"}) << K.Row;
        EXPECT_EQ(ReadWholeFile(Folder + "/Temp-unread-2.log"), K.Bytes) << K.Row;
        EXPECT_EQ(ReadWholeFile(Earlier), "set aside before") << K.Row;
        // This run keeps its journal, and the write at exit takes the free name.
        Log.Add("after the refusal");
        EXPECT_EQ(ReadWholeFile(Name), "this run\r\nafter the refusal\r\n") << K.Row;
        Log.CloseJournal();
        Log.SaveToFile(Name);
        EXPECT_EQ(ReadWholeFile(Folder + "/Temp-unread-2.log"), K.Bytes) << K.Row;
    }
}

// Where the refused file cannot be moved (every name to set it aside under is taken), it keeps
// its name: this run gets no journal there and the log is never written over it.
TEST(EventLogTest, ARefusedFileThatCannotBeMovedIsNeverWrittenOver) {
    QTemporaryDir Dir;
    const std::string Folder = Dir.path().toStdString();
    const std::string Name = Folder + "/Temp.log";
    for (int N = 1; N <= 1000; ++N) std::ofstream(Folder + "/Temp-unread-" + std::to_string(N) + ".log");
    const std::string Bytes(100001, '\n');
    std::ofstream(Name, std::ios::binary) << Bytes;
    TTonvikEventLog Log;
    Log.Add("this run");
    try {
        Log.TakeOver(Name);
        ADD_FAILURE() << "taken over";
    } catch (const EKEPError& E) {
        EXPECT_EQ(
            E.what(),
            Name + " has more than 100000 lines: not a Tonvik log; it could not be set aside (no free name)");
    }
    Log.Add("after the refusal");
    EXPECT_THROW(Log.SaveToFile(Name), EKEPError);
    EXPECT_EQ(ReadWholeFile(Name), Bytes);
}

} // namespace
