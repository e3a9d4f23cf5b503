/*
 * Checks the in-memory registry that lists drivers, the text format it loads, and how the program
 * picks its registry. Keys form a tree with backslashes between the levels, and names match in any
 * case. Loading merges into what is there and counts bad lines instead of failing. The file tests
 * load from a temporary folder, and the last one goes through KEPRegistry, which gives the
 * program's own registry unless a caller has set another. That choice is shared by the whole
 * process, so TearDown resets it.
 */
#include "KEP_PlatformRegistry.h"
#include "KEP_PlatformSystem.h"
#include "KEP_TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// Mixes LF and CR LF line ends, comments, a blank line, a quoted value and "@", the key's default
// value. Several tests below rely on its two driver keys and their order.
const char* const SampleText = "; drivers\n"
                               "[software\\asio\\KEP Null]\n"
                               "clsid = {4B45504E-554C-4C00-8A5D-0000000000A1}\n"
                               "description=\"  KEP Null  \"\n"
                               "# another comment\n"
                               "[software\\asio\\Second]\r\n"
                               "clsid={11111111-2222-3333-4444-555555555555}\r\n"
                               "\n"
                               "[clsid\\{4b45504e-554c-4c00-8a5d-0000000000a1}\\InprocServer32]\n"
                               "@=/opt/drivers/null.so\n"
                               "ThreadingModel=Both\n";

TEST(PlatformRegistry, ParsesKeysValuesAndEnumerationOrder) {
    TKEPMemoryRegistry Registry;
    // The result is the number of skipped lines. Comments and blank lines are no errors and don't
    // count.
    EXPECT_EQ(Registry.LoadFromText(SampleText), 0);
    std::vector<std::string> Names;
    // Gives the direct children alone, in the order of the text and with their spelling there.
    ASSERT_TRUE(Registry.GetKeyNames("software\\asio", Names));
    EXPECT_EQ(Names, (std::vector<std::string>{"KEP Null", "Second"}));
    // No line names "software" by itself; it exists because longer paths lead through it.
    ASSERT_TRUE(Registry.GetKeyNames("SOFTWARE", Names)) << "intermediate keys exist";
    EXPECT_EQ(Names, std::vector<std::string>{"asio"});
    std::string Value;
    ASSERT_TRUE(Registry.ReadString("Software\\ASIO\\kep null", "CLSID", Value));
    EXPECT_EQ(Value, "{4B45504E-554C-4C00-8A5D-0000000000A1}");
    ASSERT_TRUE(Registry.ReadString("software\\asio\\KEP Null", "description", Value));
    EXPECT_EQ(Value, "  KEP Null  ") << "quotes keep the blanks";
    ASSERT_TRUE(Registry.ReadString("software\\asio\\Second", "clsid", Value));
    EXPECT_EQ(Value, "{11111111-2222-3333-4444-555555555555}") << "CR LF line ends";
    // Extra backslashes at the start, in the middle or at the end of a path are ignored, and the
    // empty value name reads the "@" line.
    ASSERT_TRUE(Registry.ReadString("\\clsid\\{4B45504E-554C-4C00-8A5D-0000000000A1}\\\\InprocServer32\\", "",
                                    Value));
    EXPECT_EQ(Value, "/opt/drivers/null.so");
    EXPECT_FALSE(Registry.ReadString("software\\asio\\Second", "description", Value));
    EXPECT_FALSE(Registry.ReadString("software\\asio\\Third", "clsid", Value));
    // Names still holds "asio" from above, so the check for empty shows that a failed call clears
    // the list.
    EXPECT_FALSE(Registry.GetKeyNames("software\\nothing", Names));
    EXPECT_TRUE(Names.empty());
    EXPECT_TRUE(Registry.KeyExists("software\\asio\\second"));
    EXPECT_FALSE(Registry.KeyExists("software\\asio\\second\\deeper"));
}

TEST(PlatformRegistry, LaterTextAddsKeysAndReplacesValues) {
    TKEPMemoryRegistry Registry;
    Registry.LoadFromText(SampleText);
    // "kep null" finds the existing key in spite of its case, so no second key appears and the
    // first spelling stays. The value is replaced, and Third goes to the end of the list.
    Registry.LoadFromText(
        "[software\\asio\\kep null]\ndescription=Renamed\n[software\\asio\\Third]\nclsid=x\n");
    std::vector<std::string> Names;
    Registry.GetKeyNames("software\\asio", Names);
    EXPECT_EQ(Names, (std::vector<std::string>{"KEP Null", "Second", "Third"}));
    std::string Value;
    Registry.ReadString("software\\asio\\KEP Null", "description", Value);
    EXPECT_EQ(Value, "Renamed");
}

TEST(PlatformRegistry, MalformedLinesAreSkippedAndReported) {
    TKEPMemoryRegistry Registry;
    std::vector<std::string> Problems;
    const int Skipped = Registry.LoadFromText("orphan=1\n"
                                              "[software\\asio\\Good]\n"
                                              "no equals sign\n"
                                              "clsid=ok\n"
                                              "[unterminated\n"
                                              "lost=1\n"
                                              "[]\n"
                                              "[\\\\]\n"
                                              "[software\\asio\\Good]\n"
                                              "description=kept\n",
                                              &Problems);
    EXPECT_EQ(Skipped, 6);
    ASSERT_EQ(Problems.size(), 6u);
    // Line numbers in the messages count from 1.
    EXPECT_EQ(Problems[0], "line 1: value outside a key");
    EXPECT_EQ(Problems[1], "line 3: no '=' in value line");
    EXPECT_EQ(Problems[2], "line 5: malformed section line");
    EXPECT_EQ(Problems[3], "line 6: value outside a key");
    std::string Value;
    EXPECT_TRUE(Registry.ReadString("software\\asio\\Good", "clsid", Value));
    EXPECT_TRUE(Registry.ReadString("software\\asio\\Good", "description", Value));
    EXPECT_EQ(Value, "kept");
    std::vector<std::string> Names;
    Registry.GetKeyNames("", Names);
    // The empty path lists the top level.
    EXPECT_EQ(Names, std::vector<std::string>{"software"}) << "nothing from the bad lines was added";
}

TEST(PlatformRegistry, TruncatedOrCorruptedTextGivesADefinedResult) {
    const std::string Text = SampleText;
    // Cuts the text at each length, as a file that was only partly written would be. A section
    // line without its closing bracket must not make a key.
    for (std::size_t Length = 0; Length <= Text.size(); ++Length) {
        TKEPMemoryRegistry Registry;
        const std::string Prefix = Text.substr(0, Length);
        ASSERT_NO_THROW(Registry.LoadFromText(Prefix));
        // A section is present exactly when its line is complete in the prefix.
        const bool FirstComplete = Prefix.find("[software\\asio\\KEP Null]") != std::string::npos;
        EXPECT_EQ(Registry.KeyExists("software\\asio\\KEP Null"), FirstComplete) << Length;
    }
    // Characters with a meaning in the format, a line break, a zero byte that would end a C
    // string, and 0xFF, which is negative where char is signed.
    const char Specials[] = {'[', ']', '=', '\\', '\n', '\0', '"', '@', '\xFF'};
    for (std::size_t Pos = 0; Pos < Text.size(); ++Pos)
        for (char C : Specials) {
            std::string Corrupt = Text;
            // One byte is replaced at a time, so each special character is tried at each position
            // of the text.
            Corrupt[Pos] = C;
            TKEPMemoryRegistry Registry;
            ASSERT_NO_THROW(Registry.LoadFromText(Corrupt)) << Pos;
            std::vector<std::string> Names;
            Registry.GetKeyNames("software\\asio", Names);
            std::string Value;
            // The damaged names are used for lookups as well. Whether a value is found doesn't
            // matter here.
            for (const auto& Name : Names) Registry.ReadString("software\\asio\\" + Name, "clsid", Value);
            // The text has two driver keys, and one changed byte may not make more than three.
            EXPECT_LE(Names.size(), 3u);
        }
}

class RegistryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = std::make_unique<TTestFolder>("kep_registry");
        Root = Folder->FsPath();
        ASSERT_FALSE(Root.empty());
    }
    void TearDown() override {
        // Drops a registry the test has set, so that later tests don't get it.
        KEPSetRegistry(nullptr);
        Folder.reset();
    }
    std::unique_ptr<TTestFolder> Folder;
    std::filesystem::path Root;
};

TEST_F(RegistryFiles, FilesLoadUnlessMissingOrTooLarge) {
    TKEPMemoryRegistry Registry;
    EXPECT_FALSE(Registry.LoadFromFile((Root / "missing.reg").string()));
    // A folder can be opened on some systems, so it has to be refused explicitly or by a failed
    // read.
    EXPECT_FALSE(Registry.LoadFromFile(Root.string())) << "a folder is no registry file";
    const auto Good = Root / "good.reg";
    std::ofstream(Good) << SampleText;
    EXPECT_TRUE(Registry.LoadFromFile(Good.string()));
    EXPECT_TRUE(Registry.KeyExists("software\\asio\\KEP Null"));
    const auto Huge = Root / "huge.reg";
    { std::ofstream(Huge) << "[software\\asio\\Huge]\nclsid=x\n"; }
    // Grows the file to one byte above the limit. The valid lines stay at its start, so the
    // missing key below shows that a file too large is refused as a whole, not read up to the
    // limit.
    std::filesystem::resize_file(Huge, RegistryFileLimit + 1);
    std::vector<std::string> Problems;
    EXPECT_FALSE(Registry.LoadFromFile(Huge.string(), &Problems));
    EXPECT_FALSE(Registry.KeyExists("software\\asio\\Huge"));
    EXPECT_EQ(Problems.size(), 1u);
}

// Windows keeps the driver list in the system registry, not in files (tested with it).
#ifndef _WIN32
TEST_F(RegistryFiles, ProgramRegistryReadsTheBuildTreeAndTheUserFile) {
    // Empty when the variable was not set; the end of the test then clears it instead of setting
    // it to some text.
    const auto OldConfig = EnvironmentValue("XDG_CONFIG_HOME");
    // Must be set before the file names are asked for, because the user's file is looked up below
    // this folder.
    SetEnvironmentValue("XDG_CONFIG_HOME", Root.string());
    std::filesystem::create_directories(Root / "Tonvik");
    std::ofstream(Root / "Tonvik" / "asio-drivers.reg") << "[software\\asio\\User Driver]\nclsid=user\n";
    const auto Files = KEPRegistryFileNames();
    ASSERT_GE(Files.size(), 2u);
    // The user's file comes last in the list, after that of the build tree.
    EXPECT_EQ(Files.back(), (Root / "Tonvik" / "asio-drivers.reg").string());
    // Gives up any registry set before, so that the next call returns the program's own, with the
    // user file written above.
    KEPSetRegistry(nullptr);
    const auto Registry = KEPRegistry();
    EXPECT_TRUE(Registry->KeyExists("software\\asio\\User Driver"));
    // This test runs inside the build tree, whose registry lists the null driver.
    EXPECT_TRUE(Registry->KeyExists("software\\asio\\KEP Null"));
    // A registry set by a caller replaces the program's.
    auto Own = std::make_shared<TKEPMemoryRegistry>();
    KEPSetRegistry(Own);
    // Compares the pointers: the caller's object itself is used, not a copy, so later changes to
    // it take effect.
    EXPECT_EQ(KEPRegistry().get(), Own.get());
    if (OldConfig)
        SetEnvironmentValue("XDG_CONFIG_HOME", *OldConfig);
    else
        ClearEnvironmentValue("XDG_CONFIG_HOME");
}
#endif

} // namespace
