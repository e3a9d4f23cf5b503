// The contract of the atomic writes and the no-replace move that holds on every system (the
// Windows bodies included); permissions, umask and the POSIX ways of moving are tested with the
// modules on Qt.
#include "KEP_PlatformAtomicWrite.h"
#include "KEP_TestFiles.h"
#include "KEP_TestFolder.h"
#include "KEP_Types.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own and lists it at the end, so a leftover temporary file or
// a name made by mistake shows up as an extra entry.
class AtomicWritePlain : public ::testing::Test {
protected:
    TTestFolder Dir{"kep-atomic"};
    std::string Path(const std::string& Leaf) const { return Dir.Path() + "/" + Leaf; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> Names;
        for (const auto& E : fs::directory_iterator(Dir.FsPath()))
            Names.push_back(E.path().filename().string());
        // A directory iterator gives no particular order; sorting lets tests compare with a fixed
        // list.
        std::sort(Names.begin(), Names.end());
        return Names;
    }
    // A UTF-8 name as the C++ library's path.
    static fs::path Fs(const std::string& Name) { return fs::path(std::u8string(Name.begin(), Name.end())); }
    void Write(const std::string& Leaf, const std::string& Content) const {
        // Binary mode keeps zero bytes and line ends as given. The stream is a temporary, so the
        // file is closed when the statement ends.
        std::ofstream(Fs(Path(Leaf)), std::ios::binary) << Content;
    }
    // The error's text, "" when there was none.
    template <typename F> static std::string ErrorOf(F&& Call) {
        // Catches EKEPError alone; an exception of another type leaves the function and fails the
        // test.
        try {
            Call();
        } catch (const EKEPError& E) {
            return E.what();
        }
        return "";
    }
};

TEST_F(AtomicWritePlain, ReplacesOrCreatesTheWholeFileAndLeavesNoTemporaryFile) {
    // The explicit length 13 = 5 + 1 + 7 keeps the zero byte, at which a plain literal would end.
    // The content must come through whole, neither cut at the zero nor at some block size.
    const std::string Long = std::string("first\0content", 13) + std::string(100000, 'x');
    WriteFileAtomically(Path("TOVNIK.ini"), Long);
    EXPECT_EQ(ReadWholeFile(Path("TOVNIK.ini")), Long);
    WriteFileAtomically(Path("TOVNIK.ini"), "second");
    EXPECT_EQ(ReadWholeFile(Path("TOVNIK.ini")), "second") << "the shorter content replaces all of the old";
    WriteFileAtomically(Path("TOVNIK.ini"), "");
    EXPECT_EQ(ReadWholeFile(Path("TOVNIK.ini")), "");
    // A single entry after three writes: no temporary file is left, and empty content gives an
    // empty file, not a missing one.
    EXPECT_EQ(Entries(), std::vector<std::string>{"TOVNIK.ini"});
}

TEST_F(AtomicWritePlain, WhatCannotBeWrittenIsAnErrorNamingTheFileAndChangesNothing) {
    fs::create_directory(Fs(Path("Temp.log")));
    const struct {
        const char* Name;
        std::string Target;
    } Cases[] = {{"folder under the name", Path("Temp.log")}, {"missing folder", Path("no/such/Temp.log")}};
    for (const auto& C : Cases) {
        const std::string E = ErrorOf([&] { WriteFileAtomically(C.Target, "lines\r\n"); });
        // rfind from position 0 tests for a prefix; what follows the colon is left open because it
        // may differ between systems.
        EXPECT_EQ(E.rfind("Cannot write " + C.Target + ": ", 0), 0u) << C.Name << ": " << E;
    }
    EXPECT_TRUE(fs::is_empty(Fs(Path("Temp.log"))));
    EXPECT_EQ(Entries(), std::vector<std::string>{"Temp.log"});
}

TEST_F(AtomicWritePlain, TemporaryFilesAreNewFilesBesideTheName) {
    const std::string A = WriteTemporaryFile(Path("Test.TVK"), "one");
    // The same target a second time must give another name and not overwrite the first file.
    const std::string B = WriteTemporaryFile(Path("Test.TVK"), "two");
    EXPECT_NE(A, B);
    for (const std::string& T : {A, B}) EXPECT_EQ(T.rfind(Path("Test.TVK"), 0), 0u) << T;
    EXPECT_EQ(ReadWholeFile(A), "one");
    EXPECT_EQ(ReadWholeFile(B), "two");
    EXPECT_EQ(Entries().size(), 2u) << "the name itself is not made";
}

TEST_F(AtomicWritePlain, NoReplaceMoveTakesAFreeNameAndLeavesATakenOneAsItWas) {
    Write("from", std::string("new results\0", 12));
    Write("file", "a listener's results");
    fs::create_directory(Fs(Path("folder")));
    for (const char* Taken : {"file", "folder"}) {
        // A taken name is an ordinary result and not an exception. A folder counts as taken too,
        // even an empty one, and the source must still be complete afterwards.
        EXPECT_EQ(MoveFileNoReplace(Path("from"), Path(Taken)), TMoveResult::mrTargetExists) << Taken;
        EXPECT_EQ(ReadWholeFile(Path("from")), std::string("new results\0", 12)) << Taken;
    }
    EXPECT_EQ(ReadWholeFile(Path("file")), "a listener's results");
    EXPECT_TRUE(fs::is_empty(Fs(Path("folder"))));
    EXPECT_EQ(MoveFileNoReplace(Path("from"), Path("to")), TMoveResult::mrMoved);
    EXPECT_EQ(ReadWholeFile(Path("to")), std::string("new results\0", 12));
    // "from" is gone, so the file was moved and not copied.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"file", "folder", "to"}));
}

TEST_F(AtomicWritePlain, NoReplaceMoveOfAMissingFileIsAnErrorNamingTheTarget) {
    const std::string E = ErrorOf([&] { MoveFileNoReplace(Path("missing"), Path("to")); });
    // The text names the target, not the missing source, and the failed move creates nothing under
    // that name.
    EXPECT_EQ(E.rfind("Cannot write " + Path("to") + ": ", 0), 0u) << E;
    EXPECT_TRUE(Entries().empty());
}

} // namespace
