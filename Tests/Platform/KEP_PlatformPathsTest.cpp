/*
 * Checks the path and file helpers: splitting names, telling absolute from relative paths, the
 * user's base folders, existence checks and reading whole files. The name tests work on text alone
 * and take their cases from tables. The file tests run against a small tree that the fixture
 * builds afresh for each test: a file with content, an empty file, a folder and, where links can
 * be made, a valid and a broken link. Expectations that depend on the system are chosen at compile
 * time.
 */
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformSystem.h"
#include "KEP_TestFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Name becomes part of the test's name, so it must be unique within its suite and made of letters,
// digits or underscores. WithLog is the path expected after the extension is changed to ".log".
struct TNameCase {
    const char* Name;
    std::string Path, FileName, WithLog;
};

class FileNameParts : public ::testing::TestWithParam<TNameCase> {};

// An extension starts at the last dot after the last separator. With no such dot the new one is
// appended: "/music/" becomes "/music/.log".
TEST_P(FileNameParts, NameAndExtension) {
    const TNameCase& C = GetParam();
    EXPECT_EQ(ExtractFileName(C.Path), C.FileName);
    EXPECT_EQ(ChangeFileExt(C.Path, ".log"), C.WithLog);
}

// In "/r.d/Test" the dot belongs to the folder, so ".log" is added at the end and nothing is cut.
// In "a.b.TVK" just the last part is replaced, which gives "a.b.log". The backslash case runs on
// each system, so a Windows path is split on POSIX too.
INSTANTIATE_TEST_SUITE_P(Paths, FileNameParts,
                         ::testing::Values(TNameCase{"Absolute", "/music/song.mp3", "song.mp3",
                                                     "/music/song.log"},
                                           TNameCase{"Bare", "song.mp3", "song.mp3", "song.log"},
                                           TNameCase{"FolderOnly", "/music/", "", "/music/.log"},
                                           TNameCase{"ResultsFile", "/r/Test-2009-3-7-9-5.TVK",
                                                     "Test-2009-3-7-9-5.TVK", "/r/Test-2009-3-7-9-5.log"},
                                           TNameCase{"DotInFolder", "/r.d/Test", "Test", "/r.d/Test.log"},
                                           TNameCase{"TwoDots", "a.b.TVK", "a.b.TVK", "a.b.log"},
                                           TNameCase{"WindowsPath", "C:\\Windows\\System32\\drv.dll",
                                                     "drv.dll", "C:\\Windows\\System32\\drv.log"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

#ifdef _WIN32
// Both separators split a Windows path, also where a folder's name has a dot.
INSTANTIATE_TEST_SUITE_P(
    WindowsPaths, FileNameParts,
    ::testing::Values(TNameCase{"DotInFolder", "C:\\r.d\\Test", "Test", "C:\\r.d\\Test.log"},
                      TNameCase{"MixedSeparators", "C:/r.d\\x.y/Test", "Test", "C:/r.d\\x.y/Test.log"},
                      TNameCase{"Network", "\\\\server\\share.x\\a.mp3", "a.mp3",
                                "\\\\server\\share.x\\a.log"}),
    [](const auto& Info) { return std::string(Info.param.Name); });
#endif

TEST(PathKinds, AbsolutePathsAreThoseThatNeedNoCurrentFolder) {
    struct Case {
        std::string Path;
        bool Absolute;
    };
    // On Windows "\Music\song.mp3" still depends on the current drive and "C:song.mp3" on that
    // drive's current folder, so neither is absolute; a drive must also be a letter, which rules
    // out "1:". On POSIX the leading slash decides, and Windows forms count as relative.
    const Case Cases[] = {{"song.mp3", false},
                          {"./song.mp3", false},
                          {"", false},
#ifdef _WIN32
                          {"C:\\Music\\song.mp3", true},
                          {"c:/Music/song.mp3", true},
                          {"\\\\server\\share\\song.mp3", true},
                          {"//server/share/song.mp3", true},
                          {"\\Music\\song.mp3", false},
                          {"/music/song.mp3", false},
                          {"C:song.mp3", false},
                          {"1:\\song.mp3", false}
#else
                          {"/music/song.mp3", true},
                          {"C:\\Music\\song.mp3", false},
                          {"\\\\server\\share", false}
#endif
    };
    for (const Case& C : Cases) EXPECT_EQ(IsAbsolutePath(C.Path), C.Absolute) << C.Path;
}

// The user's own folders: absolute; on Windows the application-data folder the system keeps,
// on POSIX those the XDG variables name (which need not exist yet).
TEST(PathKinds, UserFoldersAreAbsolute) {
    for (const std::string& Folder : {UserSettingsBaseFolder(), UserDataBaseFolder()}) {
        EXPECT_TRUE(IsAbsolutePath(Folder)) << Folder;
#ifdef _WIN32
        EXPECT_TRUE(DirectoryExists(Folder)) << Folder;
        EXPECT_NE(Folder.find("AppData"), std::string::npos) << Folder;
#endif
    }
#ifndef _WIN32
    // Holds no value when the variable was not set, so that the end of the test can tell "unset"
    // from "set to something".
    const auto Saved = EnvironmentValue("XDG_CONFIG_HOME");
    SetEnvironmentValue("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(UserSettingsBaseFolder(), "/somewhere/config");
    SetEnvironmentValue("XDG_CONFIG_HOME", "relative/config");
    EXPECT_NE(UserSettingsBaseFolder(), "relative/config") << "a relative value is no XDG folder";
    // The checks above are EXPECTs, which don't leave the test when they fail, so the variable is
    // restored in that case too.
    if (Saved)
        SetEnvironmentValue("XDG_CONFIG_HOME", *Saved);
    else
        ClearEnvironmentValue("XDG_CONFIG_HOME");
#endif
}

class FileTests : public ::testing::Test {
protected:
    // Points into the folder that the Folder member holds, so it is of use just between SetUp and
    // TearDown.
    fs::path Root;
    void SetUp() override {
        Folder = std::make_unique<TTestFolder>("kep-paths");
        Root = Folder->FsPath();
        ASSERT_FALSE(Root.empty());
        fs::create_directories(Root / "folder");
        // Binary mode keeps the line ends as written. The content is 15 bytes long, 8 for the
        // first line with CR LF and 7 for the second; the size limits in the read test rely on
        // that.
        std::ofstream(Root / "file.txt", std::ios::binary) << "line 1\r\nline 2\n";
        std::ofstream(Root / "empty.txt", std::ios::binary);
#ifdef _WIN32
        // Windows lets only privileged processes make symbolic links (and the C++ library
        // here makes none): the cases with links are left out there.
        Links = false;
#else
        fs::create_symlink(Root / "file.txt", Root / "link.txt");
        // gone.txt is never created, so this link leads nowhere.
        fs::create_symlink(Root / "gone.txt", Root / "dangling.txt");
        Links = true;
#endif
    }
    void TearDown() override { Folder.reset(); }
    std::unique_ptr<TTestFolder> Folder;
    // True once SetUp has made the two links; the tables skip their link cases while it is false.
    bool Links = false;
    std::string At(const char* Name) const { return (Root / Name).string(); }
    static bool IsLink(const std::string& Name) { return Name == "link.txt" || Name == "dangling.txt"; }
};

TEST_F(FileTests, ExistenceFollowsLinksAndTellsFilesFromFolders) {
    struct Case {
        const char* Name;
        bool File, Directory;
    };
    // A link is judged by its target: link.txt counts as a file, while dangling.txt counts as
    // neither file nor folder, just like the missing gone.txt.
    const Case Cases[] = {{"file.txt", true, false},  {"empty.txt", true, false},
                          {"link.txt", true, false},  {"dangling.txt", false, false},
                          {"gone.txt", false, false}, {"folder", false, true}};
    for (const Case& C : Cases) {
        if (IsLink(C.Name) && !Links) continue;
        EXPECT_EQ(FileExists(At(C.Name)), C.File) << C.Name;
        EXPECT_EQ(DirectoryExists(At(C.Name)), C.Directory) << C.Name;
    }
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
    // The running test program is a file sure to exist, so finding it proves that ExecutableFolder
    // names the right place.
    EXPECT_TRUE(FileExists(ExecutableFolder() + "/" + KEP_TEST_PROGRAM_NAME)) << ExecutableFolder();
}

TEST_F(FileTests, WholeFileReadsKeepEveryByteOrSayWhy) {
    struct Case {
        const char* Name;
        std::size_t Limit;
        TFileRead Result;
        std::string Content;
    };
    // The largest possible size, in effect no limit.
    const std::size_t All = std::numeric_limits<std::size_t>::max();
    // A limit equal to the size still fits: 15 reads all 15 bytes, and 0 reads the empty file.
    // With 14 the result is an error and no content, not the first 14 bytes. A folder is reported
    // as missing.
    const Case Cases[] = {{"file.txt", All, TFileRead::frOk, "line 1\r\nline 2\n"},
                          {"file.txt", 15, TFileRead::frOk, "line 1\r\nline 2\n"},
                          {"file.txt", 14, TFileRead::frTooLarge, ""},
                          {"empty.txt", 0, TFileRead::frOk, ""},
                          {"link.txt", All, TFileRead::frOk, "line 1\r\nline 2\n"},
                          {"gone.txt", All, TFileRead::frMissing, ""},
                          {"dangling.txt", All, TFileRead::frMissing, ""},
                          {"folder", All, TFileRead::frMissing, ""}};
    for (const Case& C : Cases) {
        if (IsLink(C.Name) && !Links) continue;
        // Old text in the output shows that a failed read clears it and that a good one replaces
        // it instead of appending.
        std::string Content = "left over";
        EXPECT_EQ(ReadWholeFile(At(C.Name), Content, C.Limit), C.Result) << C.Name << " limit " << C.Limit;
        EXPECT_EQ(Content, C.Content) << C.Name << " limit " << C.Limit;
    }
    // Some accounts, such as root on POSIX, can read a file whatever its permission bits say; the
    // case would prove nothing there.
    if (FilePermissionsBindThisProcess()) {
        // Has to come after the table, whose cases need file.txt to be readable.
        fs::permissions(Root / "file.txt", fs::perms::none);
        std::string Content;
        EXPECT_EQ(ReadWholeFile(At("file.txt"), Content), TFileRead::frFailed);
    }
}

} // namespace
