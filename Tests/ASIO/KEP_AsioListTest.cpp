/*
 * Checks how the driver list is built from the registry: a key under software\asio gives a class
 * id and a description, the class id leads to a server path, and the driver is listed when a file
 * is found for that path. The registry and the fallback folders are global settings, so the
 * fixture points them at temporary ones and resets them afterwards. Each test writes its files and
 * keys first and then calls UpdateList, because the list shows the state at the last scan.
 */
#include "KEP_AsioList.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_TestFolder.h"
#include "KEP_Types.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// A registry and three folders (registered, system, windows) in a temporary directory.
class DriverListTest : public ::testing::Test {
protected:
    void SetUp() override {
        TempFolder = std::make_unique<TTestFolder>("kep_asiolist");
        Root = TempFolder->FsPath();
        // With an empty root the folders below would be created relative to the working directory,
        // so set-up stops here.
        ASSERT_FALSE(Root.empty());
        for (const char* Sub : {"registered", "system", "windows"}) fs::create_directories(Root / Sub);
        Registry = std::make_shared<TKEPMemoryRegistry>();
        KEPSetRegistry(Registry);
        KEPSetDriverFolders((Root / "system").string(), (Root / "windows").string());
    }
    // Both settings outlive the fixture, so they are reset before the folder object goes; a later
    // test would otherwise still use this test's registry and paths.
    void TearDown() override {
        KEPSetRegistry(nullptr);
        KEPSetDriverFolders("", "");
        TempFolder.reset();
    }
    // The file holds plain text, not a loadable module, which is enough because the scan only
    // needs the file to exist. The temporary stream closes at the end of its statement, so the
    // file is complete when the path is returned.
    std::string Touch(const std::string& Folder, const std::string& Name) {
        const fs::path P = Root / Folder / Name;
        std::ofstream(P) << "module";
        return P.string();
    }
    // Registers a driver under software\asio\<Key>; an empty Description leaves the value out.
    void Register(const std::string& Key, const std::string& ClassId, const std::string& Description,
                  const std::string& ServerPath) {
        const std::string Path = "software\\asio\\" + Key;
        // Creates the key even when both values are left out.
        Registry->AddKey(Path);
        if (!ClassId.empty()) Registry->WriteString(Path, "clsid", ClassId);
        if (!Description.empty()) Registry->WriteString(Path, "description", Description);
        // The path is stored under the class id rather than the driver's key, so drivers
        // registered with the same id would share the last path written.
        if (!ClassId.empty() && !ServerPath.empty())
            Registry->WriteString("clsid\\" + ClassId + "\\InprocServer32", "", ServerPath);
    }

    std::unique_ptr<TTestFolder> TempFolder;
    fs::path Root;
    std::shared_ptr<TKEPMemoryRegistry> Registry;
};

const std::string IdA = "{11111111-2222-3333-4444-555555555501}";
const std::string IdB = "{11111111-2222-3333-4444-555555555502}";
const std::string IdC = "{11111111-2222-3333-4444-555555555503}";
const std::string IdD = "{11111111-2222-3333-4444-555555555504}";

TEST_F(DriverListTest, NoAsioKeyGivesAnEmptyListWithoutError) {
    TKEPAsioDriverList List;
    EXPECT_NO_THROW(List.UpdateList());
    EXPECT_EQ(List.Count(), 0);
    EXPECT_TRUE(List.DriverNames().empty());
    EXPECT_EQ(List.IndexOfName("anything"), -1);
}

TEST_F(DriverListTest, ListsDriversInOrderWithDescriptionOrKeyName) {
    Register("First", IdA, "Alpha Driver", Touch("registered", "a.so"));
    Register("NoDescription", IdB, "", Touch("registered", "b.so"));
    Register("NoClass", "", "Ignored", "");
    // Of the four keys only two are listed: NoClass has no class id, and gone.so is never created.
    Register("Missing", IdC, "Missing File", (Root / "registered" / "gone.so").string());
    TKEPAsioDriverList List;
    List.UpdateList();
    ASSERT_EQ(List.Count(), 2);
    EXPECT_EQ(List.Items(0).Name, "Alpha Driver");
    EXPECT_EQ(List.Items(0).Guid, StringToGUID(IdA));
    EXPECT_EQ(List.Items(0).FileName, (Root / "registered" / "a.so").string());
    EXPECT_EQ(List.Items(1).Name, "NoDescription");
    EXPECT_EQ(List.DriverNames(), (std::vector<std::string>{"Alpha Driver", "NoDescription"}));
    // Names and items must keep the same positions, since the host tests pass an index into the
    // name list as the driver index.
    for (int i = 0; i < List.Count(); ++i)
        EXPECT_EQ(List.DriverNames()[static_cast<std::size_t>(i)], List.Items(i).Name);
    EXPECT_THROW(List.Items(2), EKEPError);
    EXPECT_THROW(List.Items(-1), EKEPError);
}

TEST_F(DriverListTest, ServerPathFallsBackToSystemThenWindowsFolder) {
    // sys.so exists in both folders, so finding the system copy shows that this folder is tried
    // first; win.so can only come from the windows folder.
    Touch("system", "sys.so");
    Touch("windows", "sys.so");
    Touch("windows", "win.so");
    Register("Sys", IdA, "Sys", (Root / "registered" / "sys.so").string());
    // Only the file name survives the fallback: /nowhere/at/all/win.so is looked up as win.so.
    Register("Win", IdB, "Win", "/nowhere/at/all/win.so");
    Register("Bare", IdC, "Bare", "sys.so");
    Register("Gone", IdD, "Gone", (Root / "registered" / "none.so").string());
    TKEPAsioDriverList List;
    List.UpdateList();
    ASSERT_EQ(List.Count(), 3);
    EXPECT_EQ(List.Items(0).FileName, (Root / "system" / "sys.so").string());
    EXPECT_EQ(List.Items(1).FileName, (Root / "windows" / "win.so").string());
    // A bare registered name resolves through the folders, never through the working directory.
    EXPECT_EQ(List.Items(2).FileName, (Root / "system" / "sys.so").string());
    EXPECT_EQ(TKEPAsioDriverList::GetDriverFileName(""), "");
    // IdD has a registered path, but none.so is in none of the folders, so the result is empty, as
    // for an empty class id.
    EXPECT_EQ(TKEPAsioDriverList::GetDriverFileName(IdD), "");
    // The registered class key may be written in either case.
    Registry->WriteString("clsid\\{ABCDEF00-2222-3333-4444-5555555555AA}\\InprocServer32", "",
                          (Root / "windows" / "win.so").string());
    EXPECT_EQ(TKEPAsioDriverList::GetDriverFileName("{abcdef00-2222-3333-4444-5555555555aa}"),
              (Root / "windows" / "win.so").string());
}

TEST_F(DriverListTest, DuplicatesAreBothListedAndLookupIgnoresCase) {
    const std::string File = Touch("registered", "d.so");
    Register("One", IdA, "Same Name", File);
    Register("Two", IdB, "Same Name", File);
    Register("Three", IdC, "Other", File);
    TKEPAsioDriverList List;
    List.UpdateList();
    ASSERT_EQ(List.Count(), 3);
    // Items 0 and 1 share this name, and the lookup returns the first.
    EXPECT_EQ(List.IndexOfName("Same Name"), 0);
    EXPECT_EQ(List.IndexOfName("sAME nAME"), 0);
    EXPECT_EQ(List.IndexOfName("OTHER"), 2);
    // Only case is ignored: a trailing space is not trimmed, and an empty name matches nothing.
    EXPECT_EQ(List.IndexOfName("Other "), -1);
    EXPECT_EQ(List.IndexOfName(""), -1);
}

TEST_F(DriverListTest, MalformedClassIdEndsTheScanKeepingEarlierDrivers) {
    const std::string File = Touch("registered", "e.so");
    Register("Good", IdA, "Good", File);
    // Keys are scanned in the order they were written; sorted by name, Bad would come first and
    // Good would be missing from the list.
    Register("Bad", "{not-a-guid}", "Bad", File);
    Register("Later", IdB, "Later", File);
    TKEPAsioDriverList List;
    try {
        List.UpdateList();
        FAIL() << "a malformed class id must end the scan with an error";
    } catch (const EKEPError& E) {
        EXPECT_STREQ(E.what(), "'{not-a-guid}' is not a valid GUID value");
    }
    // Later is valid but comes after the bad key, so the scan never reaches it.
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List.Items(0).Name, "Good");
    // A fresh scan starts from an empty list.
    Registry->WriteString("software\\asio\\Bad", "clsid", IdC);
    Registry->WriteString("clsid\\" + IdC + "\\InprocServer32", "", File);
    List.UpdateList();
    // Good, Bad and Later are now all valid. Had the earlier Good been kept, the count would be 4.
    EXPECT_EQ(List.Count(), 3);
}

} // namespace
