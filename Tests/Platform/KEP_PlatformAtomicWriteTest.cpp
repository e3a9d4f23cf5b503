/*
 * Runs the file-writing layer against real temporary folders and checks content, permission bits
 * and the folder's listing afterwards. Two parameterised suites repeat their test bodies, one for
 * several umasks and one for several ways of moving a file without replacing; two plain tests
 * cover writes that cannot succeed. Each test has its own QTemporaryDir, so nothing is shared on
 * disk. The umask, the file size limit and the SIGXFSZ action belong to the whole process, though,
 * and must be put back before the next test runs.
 */
#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformAtomicWritePosix.h"
#include "KEP_PlatformProfile.h"
#include "KEP_TestFiles.h"
#include "KEP_TestUmask.h"
#include "KEP_Types.h"

#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Prepares files without going through the layer under test. The stream's destructor flushes and
// closes, so the content is on disk when this returns; binary mode and the string's own length let
// zero bytes and "\r\n" through unchanged.
void WriteAll(const std::string& Name, const std::string& Text) {
    std::ofstream Out(Name, std::ios::binary);
    Out << Text;
}

// The names in a folder, so that a stray temporary file shows.
std::vector<std::string> Entries(const std::string& Folder) {
    std::vector<std::string> List;
    for (const auto& E : fs::directory_iterator(Folder)) List.push_back(E.path().filename().string());
    // A directory iterator has no defined order, so the names are sorted to be comparable. The
    // order is by character code: "TONVIK.ini" comes before "kept.txt".
    std::sort(List.begin(), List.end());
    return List;
}

struct TUmaskCase {
    const char* Name;
    mode_t Mask;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const TUmaskCase& C, std::ostream* Out) { *Out << C.Name; }

class AtomicWriteUmask : public ::testing::TestWithParam<TUmaskCase> {
protected:
    QTemporaryDir Dir;
    std::string Path(const std::string& Leaf) const { return Dir.path().toStdString() + "/" + Leaf; }
};

// Every way this layer creates a file gets read and write for everyone less the umask, and a file
// that is replaced keeps the permissions it had.
TEST_P(AtomicWriteUmask, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    // For the mask 027 this is 0666 & ~027 = 0640; 077 gives 0600 and 022 gives 0644.
    const int Expected = 0666 & ~static_cast<int>(GetParam().Mask);
    std::string Temporary;
    {
        // The mask acts at the moment a file is created, so the creating calls sit inside this
        // block; permission bits read later are not affected by it.
        TUmaskScope Umask(GetParam().Mask);
        WriteFileAtomically(Path("new.txt"), "new");
        TKEPProfile(Path("TONVIK.ini")).WriteString("Test", "File", "a.mp3");
        Temporary = WriteTemporaryFile(Path("results.TVK"), "results");
        // Has to be checked before the move, which takes this name away.
        EXPECT_EQ(PermissionBits(Temporary), Expected) << "temporary file";
        ASSERT_EQ(MoveFileNoReplace(Temporary, Path("results.TVK")), TMoveResult::mrMoved);

        WriteAll(Path("kept.txt"), "old");
        // 0604 is a mode that none of the three masks can produce from 0666, so finding it after
        // the replacement proves that it was carried over.
        ASSERT_EQ(::chmod(Path("kept.txt").c_str(), 0604), 0);
        WriteFileAtomically(Path("kept.txt"), "replaced");
    }
    EXPECT_EQ(PermissionBits(Path("new.txt")), Expected) << "new file";
    EXPECT_EQ(PermissionBits(Path("TONVIK.ini")), Expected) << "settings file";
    EXPECT_EQ(PermissionBits(Path("results.TVK")), Expected) << "moved file";
    EXPECT_EQ(PermissionBits(Path("kept.txt")), 0604) << "replaced file";
    EXPECT_EQ(ReadWholeFile(Path("kept.txt")), "replaced");
    // A temporary file left behind by any of the calls above would show here as a fifth name.
    EXPECT_EQ(Entries(Dir.path().toStdString()),
              (std::vector<std::string>{"TONVIK.ini", "kept.txt", "new.txt", "results.TVK"}));
}

INSTANTIATE_TEST_SUITE_P(Masks, AtomicWriteUmask,
                         ::testing::Values(TUmaskCase{"private", 077}, TUmaskCase{"group", 027},
                                           TUmaskCase{"usual", 022}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Each way of moving without replacing, and the choice among them, on this machine's file system.
struct TMoveCase {
    const char* Name;
    std::optional<TNoReplaceMethod> Method; // none: MoveFileNoReplace's own choice
};
void PrintTo(const TMoveCase& C, std::ostream* Out) { *Out << C.Name; }

class NoReplaceMove : public ::testing::TestWithParam<TMoveCase> {
protected:
    QTemporaryDir Dir;
    std::string Path(const std::string& Leaf) const { return Dir.path().toStdString() + "/" + Leaf; }
    // An empty Method goes through the public entry, which chooses for itself; otherwise the named
    // method is forced. The same test bodies thus hold the choice and each single method to one
    // behaviour.
    TMoveResult Move(const std::string& From, const std::string& To) const {
        return GetParam().Method ? MoveFileNoReplaceBy(*GetParam().Method, From, To)
                                 : MoveFileNoReplace(From, To);
    }
};

TEST_P(NoReplaceMove, AFreeNameGetsTheFileWithItsContentAndMode) {
    // The length is given because a plain literal would end at the zero: 7 characters, the zero
    // and 11 more make 19.
    WriteAll(Path("from"), std::string("content\0with a zero", 19));
    // Set explicitly so that a method which creates a second file has to bring the mode along.
    ASSERT_EQ(::chmod(Path("from").c_str(), 0640), 0);
    EXPECT_EQ(Move(Path("from"), Path("to")), TMoveResult::mrMoved);
    EXPECT_EQ(ReadWholeFile(Path("to")), std::string("content\0with a zero", 19));
    EXPECT_EQ(PermissionBits(Path("to")), 0640);
    EXPECT_EQ(Entries(Dir.path().toStdString()), std::vector<std::string>{"to"});
}

TEST_P(NoReplaceMove, WhateverStandsUnderTheNameStaysAsItWas) {
    WriteAll(Path("from"), "new results");
    WriteAll(Path("file"), "a listener's results");
    // The link points to nothing. A check that follows links would take the name for free, so this
    // case needs one that looks at the link itself.
    ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("link").c_str()), 0);
    fs::create_directory(Path("folder"));
    // One source serves all three attempts, so every refusal must also leave "from" in place for
    // the next.
    for (const char* Taken : {"file", "link", "folder"}) {
        SCOPED_TRACE(Taken);
        EXPECT_EQ(Move(Path("from"), Path(Taken)), TMoveResult::mrTargetExists);
        EXPECT_EQ(ReadWholeFile(Path("from")), "new results");
    }
    EXPECT_EQ(ReadWholeFile(Path("file")), "a listener's results");
    EXPECT_EQ(fs::read_symlink(Path("link")), Path("nowhere"));
    EXPECT_TRUE(fs::is_empty(Path("folder")));
    EXPECT_EQ(Entries(Dir.path().toStdString()),
              (std::vector<std::string>{"file", "folder", "from", "link"}));
}

TEST_P(NoReplaceMove, AMissingSourceIsAnErrorNamingTheTarget) {
    try {
        Move(Path("missing"), Path("to"));
        ADD_FAILURE() << "no error";
    } catch (const EKEPError& E) {
        // The message names the target although the source is what is missing; the text after the
        // colon is the system's own for ENOENT.
        EXPECT_EQ(std::string(E.what()), "Cannot write " + Path("to") + ": No such file or directory");
    }
    // symlink_status does not follow links, so even a dangling link left under the name would
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("to"))));
}

INSTANTIATE_TEST_SUITE_P(Methods, NoReplaceMove,
                         ::testing::Values(TMoveCase{"Chosen", std::nullopt},
                                           TMoveCase{"RenameNoReplace", TNoReplaceMethod::nrRenameNoReplace},
                                           TMoveCase{"LinkThenUnlink", TNoReplaceMethod::nrLinkThenUnlink},
                                           TMoveCase{"ExclusiveCreate", TNoReplaceMethod::nrExclusiveCreate}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A write that fails midway (here the process's file size limit stops it) must leave the old
// file as it was: the content goes to a temporary file first.
TEST(AtomicWrite, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/Temp.log";
    const std::string Old = "10:00:00 - Full test started\r\nAge: 30\r\n";
    WriteAll(Name, Old);
    rlimit Saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &Saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which the
    // layer can report.
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Small = Saved;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // without privileges. 4096 bytes cannot fit into 16.
    Small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Small), 0);
    // The text is kept and checked later, because the limit holds for every regular file this
    // process writes, a redirected test log included.
    std::string Error;
    try {
        WriteFileAtomically(Name, std::string(4096, 'x'));
    } catch (const EKEPError& E) {
        Error = E.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    // Comes after the limit is restored: with the default action back and 16 bytes still in force,
    // the next longer write would kill the process.
    std::signal(SIGXFSZ, OldHandler);
    EXPECT_EQ(Error, "Cannot write " + Name + ": File too large");
    EXPECT_EQ(ReadWholeFile(Name), Old);
    EXPECT_EQ(Entries(Dir.path().toStdString()), std::vector<std::string>{"Temp.log"});
}

TEST(AtomicWrite, AFolderUnderTheNameIsAnErrorAndStaysEmpty) {
    QTemporaryDir Dir;
    const std::string Name = Dir.path().toStdString() + "/Temp.log";
    fs::create_directory(Name);
    try {
        WriteFileAtomically(Name, "lines\r\n");
        ADD_FAILURE() << "no error";
    } catch (const EKEPError& E) {
        // rfind with position 0 can match only at the start, so this tests the prefix. The
        // system's reason after it is left open.
        EXPECT_EQ(std::string(E.what()).rfind("Cannot write " + Name + ": ", 0), 0u) << E.what();
    }
    EXPECT_TRUE(fs::is_directory(Name));
    EXPECT_TRUE(fs::is_empty(Name));
    EXPECT_EQ(Entries(Dir.path().toStdString()), std::vector<std::string>{"Temp.log"});
}

} // namespace
