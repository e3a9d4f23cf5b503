/*
 * Checks the INI file class that keeps the program's settings: lookups with defaults, number
 * formats, writes that leave other lines alone, and damaged files. Most tests write a file as raw
 * text, read it through TKEPProfile, or change it and compare the whole file again. A value that
 * is missing or can't be read gives the caller's default, while a failed write raises an
 * exception. The fixture gives each test a temporary folder of its own, in which the file does not
 * exist at first.
 */
#include "KEP_PlatformProfile.h"
#include "KEP_TestFiles.h"
#include "KEP_Types.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// Replaces the whole file. Binary mode keeps LF and CR LF as given, and the stream closes on
// return, so a profile can read the text at once.
void WriteAll(const std::string& Name, const std::string& Text) {
    std::ofstream Out(Name, std::ios::binary);
    Out << Text;
}

class ProfileTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::string Name() const { return Dir.path().toStdString() + "/TOVNIK.ini"; }
};

TEST_F(ProfileTest, MissingFileSectionOrKeyGivesDefaults) {
    TKEPProfile P(Name());
    EXPECT_EQ(P.ReadString("Test", "File", "none"), "none");
    EXPECT_EQ(P.ReadInteger("Setup", "ASIO Driver", -1), -1);
    EXPECT_DOUBLE_EQ(P.ReadFloat("Test", "Volume", -3), -3);
    EXPECT_TRUE(P.ReadBool("Settings", "Latch Buttons", true));
    WriteAll(Name(), "[Test]\nVolume=1\n");
    // Here the section exists but lacks the key. In the next check the key exists, but in another
    // section, and its 1 must not be found.
    EXPECT_DOUBLE_EQ(P.ReadFloat("Test", "Gain", 15), 15);
    EXPECT_EQ(P.ReadInteger("Other", "Volume", 7), 7);
}

TEST_F(ProfileTest, NamesIgnoreCaseAndBlanksQuotesAndComments) {
    // Blanks around the section name, the key and the value are dropped, and so are the quotes.
    // The line ";Volume=9" is a comment, so Volume reads as -6.5. The hex value 0x1F reads as 31.
    WriteAll(Name(), "; comment\r\n [ test ] \r\n;Volume=9\r\n  VOLUME  =  -6.5  \r\nFile=\"/a b/c.mp3\"\r\n"
                     "[Setup]\r\nASIO Driver = 0x1F\r\n");
    TKEPProfile P(Name());
    EXPECT_DOUBLE_EQ(P.ReadFloat("Test", "volume", 0), -6.5);
    EXPECT_EQ(P.ReadString("TEST", "file", ""), "/a b/c.mp3");
    EXPECT_EQ(P.ReadInteger("setup", "asio driver", -1), 31);
    EXPECT_TRUE(P.SectionExists("SETUP"));
    // Volume stands in the section before this one, so a lookup must stay within its own section.
    EXPECT_FALSE(P.ValueExists("Setup", "Volume"));
}

// One value text and what it should read as. Where IntOk or RealOk is false the default is
// expected and the number beside it is not used.
struct TValueCase {
    const char* Name;
    const char* Text;
    bool IntOk;
    int IntValue;
    bool RealOk;
    double RealValue;
};

// GoogleTest finds this by its name and the argument's type, and shows the value text in failures
// instead of the struct's bytes.
void PrintTo(const TValueCase& C, std::ostream* Out) { *Out << '"' << C.Text << '"'; }

// ProfileTest already derives from testing::Test, so just the parameter interface is added here;
// TestWithParam would bring in a second Test base.
class ProfileValueTest : public ProfileTest, public ::testing::WithParamInterface<TValueCase> {};

TEST_P(ProfileValueTest, ReadsAsIntegerAndRealOrGivesTheDefault) {
    const TValueCase& C = GetParam();
    WriteAll(Name(), std::string("[S]\nK=") + C.Text + "\n");
    TKEPProfile P(Name());
    // No case has 99 or 99.5 as its value, so a default can't be mistaken for a value that was
    // read.
    EXPECT_EQ(P.ReadInteger("S", "K", 99), C.IntOk ? C.IntValue : 99);
    EXPECT_DOUBLE_EQ(P.ReadFloat("S", "K", 99.5), C.RealOk ? C.RealValue : 99.5);
}

// Hex is for integers alone and is taken as 32 bits, so 0xFFFFFFFF gives -1. 2147483648 is one
// above the largest int: the integer read gives the default, the real read works. A real must be
// finite, so inf, nan and 1e999 are refused. Text after the number refuses both reads.
INSTANTIATE_TEST_SUITE_P(
    Values, ProfileValueTest,
    ::testing::Values(
        TValueCase{"Decimal", "12", true, 12, true, 12}, TValueCase{"Negative", "-7", true, -7, true, -7},
        TValueCase{"PlusSign", "+3", true, 3, true, 3}, TValueCase{"Hex", "0x10", true, 16, false, 0},
        TValueCase{"HexMixedCase", "0XfF", true, 255, false, 0},
        TValueCase{"HexAllOnes", "0xFFFFFFFF", true, -1, false, 0},
        TValueCase{"BeyondInt", "2147483648", false, 0, true, 2147483648.0},
        TValueCase{"TrailingLetters", "12abc", false, 0, false, 0},
        TValueCase{"Empty", "", false, 0, false, 0}, TValueCase{"HexWithoutDigits", "0x", false, 0, false, 0},
        TValueCase{"Fraction", "1.5", false, 0, true, 1.5},
        TValueCase{"Exponent", "1e3", false, 0, true, 1000},
        TValueCase{"Infinity", "inf", false, 0, false, 0}, TValueCase{"NaN", "nan", false, 0, false, 0},
        TValueCase{"ExponentOverflow", "1e999", false, 0, false, 0},
        TValueCase{"DoubleMinus", "--1", false, 0, false, 0},
        TValueCase{"Spaces", " 42 ", true, 42, true, 42}),
    [](const ::testing::TestParamInfo<TValueCase>& Info) { return std::string(Info.param.Name); });

TEST_F(ProfileTest, BooleansReadAsIntegersAndBadOnesGiveTheDefault) {
    // A 2 counts as true, not just a 1. The x is no integer, so the default comes back.
    WriteAll(Name(), "[S]\nK=2\nB=x\n");
    EXPECT_TRUE(TKEPProfile(Name()).ReadBool("S", "K", false));
    EXPECT_TRUE(TKEPProfile(Name()).ReadBool("S", "B", true));
}

TEST_F(ProfileTest, StringsAreLimitedTo2047Characters) {
    WriteAll(Name(), "[S]\nK=" + std::string(5000, 'x') + "\n");
    EXPECT_EQ(TKEPProfile(Name()).ReadString("S", "K", "").size(), 2047u);
    // A multi-byte character across the limit is dropped whole.
    WriteAll(Name(), "[S]\nK=" + std::string(2046, 'x') + "\xC3\xA4" + "\n");
    // The text is 2046 + 2 = 2048 bytes long. A plain cut at 2047 would keep half of the last
    // character, so the result ends at 2046.
    EXPECT_EQ(TKEPProfile(Name()).ReadString("S", "K", ""), std::string(2046, 'x'));
}

TEST_F(ProfileTest, WritesReplaceInPlaceAppendAndKeepOtherLines) {
    WriteAll(Name(), "; keep me\n[Test]\nVolume=1\n\n[Layout]\nSetup Top=5\n");
    TKEPProfile P(Name());
    P.WriteFloat("Test", "Volume", -3);
    // 0.1f has no exact double, so the file gets the widened float with 15 significant digits:
    // 0.100000001490116.
    P.WriteFloat("test", "Gain", 0.1f);
    P.WriteInteger("Setup", "ASIO Driver", 2);
    P.WriteBool("Settings", "Latch Buttons", true);
    P.WriteString("Layout", "setup top", "7");
    // Gain goes in before the blank line that ends [Test], and new sections follow at the end. A
    // replaced line takes the writer's spelling of the key, here "setup top", while section lines
    // keep theirs.
    EXPECT_EQ(ReadWholeFile(Name()),
              "; keep me\n[Test]\nVolume=-3\nGain=0.100000001490116\n\n[Layout]\nsetup top=7\n"
              "[Setup]\nASIO Driver=2\n[Settings]\nLatch Buttons=1\n");
    EXPECT_DOUBLE_EQ(P.ReadFloat("Test", "Gain", 0), 0.100000001490116);
    EXPECT_TRUE(P.ReadBool("Settings", "Latch Buttons", false));
}

TEST_F(ProfileTest, ValuesWithLineBreaksCannotAddLines) {
    TKEPProfile P(Name());
    // If the line breaks were written as they are, the rest of the value would become a section
    // and a key of its own. They are dropped and the text around them is joined.
    P.WriteString("Test", "File", "/tmp/a\n[Decrypt]\nPassword=x");
    EXPECT_FALSE(P.SectionExists("Decrypt"));
    EXPECT_EQ(P.ReadString("Test", "File", ""), "/tmp/a[Decrypt]Password=x");
}

TEST_F(ProfileTest, CrLfFilesStayCrLf) {
    WriteAll(Name(), "[Test]\r\nVolume=1\r\n");
    // The new line takes CR LF from the file, so line ends are not mixed.
    TKEPProfile(Name()).WriteInteger("Test", "Gain", 2);
    EXPECT_EQ(ReadWholeFile(Name()), "[Test]\r\nVolume=1\r\nGain=2\r\n");
}

TEST_F(ProfileTest, AtomicWriteLeavesNoTemporaryFilesAndFailsCleanly) {
    TKEPProfile P(Name());
    // Five writes must leave one file in the folder, the profile itself.
    for (int i = 0; i < 5; ++i) P.WriteInteger("S", "K" + std::to_string(i), i);
    int Files = 0;
    for (const auto& E : std::filesystem::directory_iterator(Dir.path().toStdString())) {
        (void)E;
        ++Files;
    }
    EXPECT_EQ(Files, 1);
    const std::string Missing = Dir.path().toStdString() + "/no/such/folder/x.ini";
    try {
        TKEPProfile(Missing).WriteInteger("S", "K", 1);
        FAIL() << "write into a missing folder succeeded";
    } catch (const EKEPError& E) {
        // The message has to name the file, so that a user can tell which one could not be
        // written.
        EXPECT_NE(std::string(E.what()).find(Missing), std::string::npos) << E.what();
    }
}

TEST_F(ProfileTest, TruncatedAndCorruptedFilesNeverFailReading) {
    const std::string Good = "[Test]\nVolume=-12.25\nFile=\"/m/x.mp3\"\n[Setup]\nASIO Driver=0x3\n";
    // Tries each length from nothing to the whole text, once as it is and once with the byte in
    // the middle overwritten.
    for (std::size_t Cut = 0; Cut <= Good.size(); ++Cut) {
        for (int Corrupt = 0; Corrupt < 2; ++Corrupt) {
            std::string Text = Good.substr(0, Cut);
            if (Corrupt && !Text.empty()) Text[Cut / 2] = static_cast<char>(0xFF);
            WriteAll(Name(), Text);
            TKEPProfile P(Name());
            const double V = P.ReadFloat("Test", "Volume", 1);
            // A cut inside the number leaves a shorter one that is still valid, such as -1, -12 or
            // -12.2. If no number is left, or the section or key is damaged, the default 1 is
            // read.
            EXPECT_TRUE(V == 1 || V == -12.25 || V == -1 || V == -12 || V == -12.2 || V == -12.0) << Cut;
            const int D = P.ReadInteger("Setup", "ASIO Driver", -1);
            // A cut after the 0 of "0x3" reads as 0, and "0x" alone gives the default -1.
            EXPECT_TRUE(D == -1 || D == 3 || D == 0) << Cut;
            // The path has 8 characters, or 10 with both quotes, should damage keep them from
            // being removed.
            EXPECT_LE(P.ReadString("Test", "File", "").size(), 10u);
        }
    }
}

} // namespace
