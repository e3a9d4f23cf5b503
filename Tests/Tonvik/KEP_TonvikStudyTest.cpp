/*
 * Checks the study file reader, the order in which a listener hears the conditions, and the log
 * line that records a run. The reader tests write a study into a temporary folder, read it and
 * compare the values or the wording of the error. The order tests need no files: they check the
 * rows of a balanced square first, then how listener number, repetitions and seed give a run
 * order. Conditions are numbered from 1 in files and log lines, but the order functions return
 * positions from 0. The last test writes a log line and parses it back.
 */
#include "KEP_TonvikStudy.h"

#include "KEP_ResultsStudy.h"
#include "KEP_Types.h"

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class StudyFileTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::string Root = Dir.path().toStdString();
    std::string Write(const std::string& Name, const std::string& Text) {
        const std::string Path = Root + "/" + Name;
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        // Binary mode keeps the line ends as they are in the text. The stream is a temporary and
        // closes here, so the file is complete when the path is returned.
        std::ofstream(Path, std::ios::binary) << Text;
        return Path;
    }
};

// The conditions stand in reverse order, one number has a decimal comma, the line break in the
// instructions is written as a backslash and an n, and condition 1 leaves out Trials and Start.
const std::string ValidStudy = "[Study]\r\n"
                               "Name = Pitch 2027\r\n"
                               "Instructions = Listen closely.\\nTake your time.\r\n"
                               "Order = balanced\r\n"
                               "Repetitions = 2\r\n"
                               "Collector = lab@example.org\r\n"
                               "; the conditions may come in any order\r\n"
                               "[Condition 2]\r\n"
                               "Signal = sounds/piano.mp3\r\n"
                               "Frequency = 4000\r\n"
                               "Bandwidth = 0,5\r\n"
                               "Trials = 30\r\n"
                               "Start = 6.5\r\n"
                               "[Condition 1]\r\n"
                               "Signal = pink noise\r\n"
                               "Frequency = 250\r\n"
                               "Bandwidth = 2\r\n";

TEST_F(StudyFileTest, AValidFileGivesEveryValue) {
    // The reader looks whether the sound file exists, so it must be there before the study is
    // read.
    Write("sounds/piano.mp3", "not checked here");
    const TStudy S = ReadStudyFile(Write("pitch.tvstudy", ValidStudy));
    EXPECT_EQ(S.Name, "Pitch 2027");
    EXPECT_EQ(S.Instructions, "Listen closely.\nTake your time.");
    EXPECT_EQ(S.Order, TStudyOrder::soBalanced);
    EXPECT_EQ(S.Repetitions, 2);
    EXPECT_EQ(S.Collector, "lab@example.org");
    ASSERT_EQ(S.Conditions.size(), 2u);
    const TStudyCondition& A = S.Conditions[0];
    EXPECT_EQ(A.Number, 1);
    // Pink noise has no file, and its name is recognised in small letters too.
    EXPECT_EQ(A.SignalFile, "");
    EXPECT_EQ(A.Frequency, 250);
    EXPECT_EQ(A.Bandwidth, 2);
    // Not in the file: 20 trials and a start of 10 are the defaults.
    EXPECT_EQ(A.Trials, 20);
    EXPECT_EQ(A.Start, 10);
    const TStudyCondition& B = S.Conditions[1];
    EXPECT_EQ(B.Number, 2);
    EXPECT_EQ(B.Signal, "sounds/piano.mp3");
    EXPECT_EQ(B.SignalFile, Root + "/sounds/piano.mp3") << "relative to the study file's folder";
    EXPECT_EQ(B.Frequency, 4000);
    EXPECT_EQ(B.Bandwidth, 0.5);
    EXPECT_EQ(B.Trials, 30);
    EXPECT_EQ(B.Start, 6.5);
}

TEST(StudyExamplesTest, TheShippedExamplesAreValid) {
    int Count = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(TONVIK_STUDY_EXAMPLES)) {
        if (Entry.path().extension() != ".tvstudy") continue;
        ++Count;
        const TStudy S = ReadStudyFile(Entry.path().string());
        EXPECT_FALSE(S.Conditions.empty()) << Entry.path();
    }
    // Without this check an empty folder would pass, since the loop would test nothing.
    EXPECT_GE(Count, 2);
}

struct TBadStudy {
    const char* Name;
    std::string Text;
    std::vector<std::string> MessageParts; // each must be in the message
};

// Head and Cond1 are valid parts that the rows below combine with a defect. They must stand above
// the table, because its rows are built from them at start-up, in order of definition.
const std::string Head = "[Study]\nName=S\n";
const std::string Cond1 = "[Condition 1]\nSignal=Pink Noise\nFrequency=1000\nBandwidth=1\n";

// A key after Cond1 belongs to [Condition 1], the section still open, so Gain=3 is reported there.
// In ConditionGap the sections are 1 and 3, and the error names the missing 2. SignalIsAFolder
// names the study's own folder, which exists but does not count as a file.
const TBadStudy BadStudies[] = {
    {"EmptyFile", "", {"[Study]", "section missing"}},
    {"NoConditions", Head, {"no [Condition N] section"}},
    {"NoName", "[Study]\nOrder=Fixed\n" + Cond1, {"[Study] Name: missing"}},
    {"NameWithSemicolon", "[Study]\nName=a;b\n" + Cond1, {"[Study] Name:", "';'"}},
    {"UnknownStudyKey", Head + "Speed=3\n" + Cond1, {"[Study] Speed: unknown key"}},
    {"KeyTwice", Head + "Name=T\n" + Cond1, {"[Study] Name: given twice"}},
    {"UnknownOrder", Head + "Order=Shuffled\n" + Cond1, {"[Study] Order:", "Shuffled", "Balanced"}},
    {"RepetitionsZero", Head + "Repetitions=0\n" + Cond1, {"[Study] Repetitions:", "out of range"}},
    {"RepetitionsText", Head + "Repetitions=two\n" + Cond1, {"[Study] Repetitions:", "not a whole number"}},
    {"BadCollector", Head + "Collector=nobody\n" + Cond1, {"[Study] Collector:", "no mail address"}},
    {"UnknownSection", Head + Cond1 + "[Extras]\nA=1\n", {"[Extras]", "unknown section"}},
    {"ConditionZero",
     Head + "[Condition 0]\nSignal=Pink Noise\nFrequency=1000\nBandwidth=1\n",
     {"[Condition 0]", "unknown section"}},
    {"ConditionTwice", Head + Cond1 + Cond1, {"[Condition 1]", "given twice"}},
    {"ConditionGap",
     Head + Cond1 + "[Condition 3]\nSignal=Pink Noise\nFrequency=1000\nBandwidth=1\n",
     {"[Condition 2]", "without gaps"}},
    {"UnknownConditionKey", Head + Cond1 + "Gain=3\n", {"[Condition 1] Gain: unknown key"}},
    {"MissingFrequency",
     Head + "[Condition 1]\nSignal=Pink Noise\nBandwidth=1\n",
     {"[Condition 1] Frequency: missing"}},
    {"MissingSignal",
     Head + "[Condition 1]\nFrequency=1000\nBandwidth=1\n",
     {"[Condition 1] Signal: missing"}},
    {"FrequencyTooHigh",
     Head + "[Condition 1]\nSignal=Pink Noise\nFrequency=30000\nBandwidth=1\n",
     {"[Condition 1] Frequency:", "30000 is out of range", "20000 Hz"}},
    {"FrequencyTooLow",
     Head + "[Condition 1]\nSignal=Pink Noise\nFrequency=19.9\nBandwidth=1\n",
     {"[Condition 1] Frequency:", "out of range"}},
    {"FrequencyNotANumber",
     Head + "[Condition 1]\nSignal=Pink Noise\nFrequency=1 kHz\nBandwidth=1\n",
     {"[Condition 1] Frequency:", "not a number"}},
    {"BandwidthTooSmall",
     Head + "[Condition 1]\nSignal=Pink Noise\nFrequency=1000\nBandwidth=0.05\n",
     {"[Condition 1] Bandwidth:", "out of range"}},
    {"BandwidthTooLarge",
     Head + "[Condition 1]\nSignal=Pink Noise\nFrequency=1000\nBandwidth=11\n",
     {"[Condition 1] Bandwidth:", "out of range"}},
    {"TrialsZero", Head + Cond1 + "Trials=0\n", {"[Condition 1] Trials:", "out of range"}},
    {"TrialsFraction", Head + Cond1 + "Trials=2.5\n", {"[Condition 1] Trials:", "not a whole number"}},
    {"StartZero", Head + Cond1 + "Start=0\n", {"[Condition 1] Start:", "out of range", "above 0"}},
    {"StartTooLarge", Head + Cond1 + "Start=31\n", {"[Condition 1] Start:", "out of range"}},
    {"MissingSignalFile",
     Head + "[Condition 1]\nSignal=missing.mp3\nFrequency=1000\nBandwidth=1\n",
     {"[Condition 1] Signal:", "missing.mp3 does not exist"}},
    {"SignalIsAFolder",
     Head + "[Condition 1]\nSignal=.\nFrequency=1000\nBandwidth=1\n",
     {"[Condition 1] Signal:", "does not exist"}},
};

// Takes the parameter through WithParamInterface because StudyFileTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class BadStudyFileTest : public StudyFileTest, public ::testing::WithParamInterface<TBadStudy> {};

TEST_P(BadStudyFileTest, NamesTheFileTheSectionAndTheKey) {
    const TBadStudy& Case = GetParam();
    const std::string File = Write("bad.tvstudy", Case.Text);
    try {
        ReadStudyFile(File);
        FAIL() << "no error";
    } catch (const EKEPError& E) {
        const std::string M = E.what();
        EXPECT_NE(M.find(File), std::string::npos) << M;
        for (const std::string& Part : Case.MessageParts) EXPECT_NE(M.find(Part), std::string::npos) << M;
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, BadStudyFileTest, ::testing::ValuesIn(BadStudies),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A file cut short or with a byte changed anywhere opens or gives the file's error, nothing else.
TEST_F(StudyFileTest, CutAndCorruptedFilesGiveAClearErrorOrAStudy) {
    // The sound must exist, or even the intact text would fail and Opened would stay 0.
    Write("sounds/piano.mp3", "x");
    const std::string Prefix = "Study file " + Root + "/cut.tvstudy: ";
    int Opened = 0;
    const auto Check = [&](const std::string& Text, const std::string& What) {
        const std::string File = Write("cut.tvstudy", Text);
        try {
            const TStudy S = ReadStudyFile(File);
            ++Opened;
            EXPECT_FALSE(S.Conditions.empty()) << What;
            EXPECT_FALSE(S.Name.empty()) << What;
        } catch (const EKEPError& E) {
            EXPECT_EQ(std::string(E.what()).rfind(Prefix, 0), 0u) << What << ": " << E.what();
        }
    };
    // Runs from the empty text up to and including the uncut one, which is valid.
    for (std::size_t N = 0; N <= ValidStudy.size(); ++N)
        Check(ValidStudy.substr(0, N), "cut at " + std::to_string(N));
    for (std::size_t At = 0; At < ValidStudy.size(); ++At)
        for (const char C : {'\0', ']', '=', '\xFF'}) {
            // One byte is changed in a fresh copy each time: to a zero byte, to one of the
            // characters that shape sections and keys, or to a byte that UTF-8 does not allow.
            std::string Text = ValidStudy;
            Text[At] = C;
            Check(Text, "byte " + std::to_string(At) + " changed");
        }
    EXPECT_GT(Opened, 0) << "the whole file and harmless changes (comments) still open";
}

TEST_F(StudyFileTest, AMissingFileIsNamed) {
    try {
        ReadStudyFile(Root + "/none.tvstudy");
        FAIL() << "no error";
    } catch (const EKEPError& E) {
        EXPECT_NE(std::string(E.what()).find(Root + "/none.tvstudy: the file does not exist"),
                  std::string::npos)
            << E.what();
    }
}

// The property that makes the square balanced: over its rows each condition stands at each
// place equally often, and each ordered pair of different conditions follows on equally often.
TEST(StudyOrderTest, BalancedLatinSquareIsBalanced) {
    for (int K = 1; K <= 7; ++K) {
        // An odd K needs twice the rows for each pair to follow equally often: K = 4 uses 4 rows
        // and expects counts of 1, K = 3 uses 6 and expects 2.
        const int Rows = K % 2 == 0 ? K : 2 * K;
        std::map<std::pair<int, int>, int> Places, Pairs;
        for (int R = 0; R < Rows; ++R) {
            const std::vector<int> Row = BalancedLatinSquareRow(K, R);
            ASSERT_EQ(std::set<int>(Row.begin(), Row.end()).size(), static_cast<std::size_t>(K))
                << K << " " << R;
            for (int J = 0; J < K; ++J) {
                ++Places[{Row[static_cast<std::size_t>(J)], J}];
                if (J > 0) ++Pairs[{Row[static_cast<std::size_t>(J - 1)], Row[static_cast<std::size_t>(J)]}];
            }
        }
        for (const auto& [Key, N] : Places) EXPECT_EQ(N, Rows / K) << "K " << K;
        if (K > 1) {
            // A pair that never occurs has no entry and would escape the loop below, so the number
            // of pairs is checked first: K = 4 gives 4 * 3 = 12.
            EXPECT_EQ(Pairs.size(), static_cast<std::size_t>(K * (K - 1))) << "K " << K;
            for (const auto& [Key, N] : Pairs) EXPECT_EQ(N, Rows / K) << "K " << K;
        }
    }
    EXPECT_EQ(BalancedLatinSquareRow(4, 0), (std::vector<int>{0, 1, 3, 2}));
    // Row 1 is row 0 with 1 added to each entry modulo 4, so the 3 becomes 0.
    EXPECT_EQ(BalancedLatinSquareRow(4, 1), (std::vector<int>{1, 2, 0, 3}));
}

// Builds a study without a file: conditions numbered from 1, all pink noise, with the defaults of
// TStudyCondition for the rest.
TStudy StudyOf(int Conditions, TStudyOrder Order, int Repetitions) {
    TStudy S;
    S.Name = "S";
    S.Order = Order;
    S.Repetitions = Repetitions;
    for (int I = 1; I <= Conditions; ++I) {
        TStudyCondition C;
        C.Number = I;
        C.Signal = "Pink Noise";
        S.Conditions.push_back(C);
    }
    return S;
}

TEST(StudyOrderTest, ListenersFollowTheSquareBlockByBlock) {
    const TStudy Two = StudyOf(2, TStudyOrder::soBalanced, 1);
    EXPECT_EQ(StudyRunOrder(Two, 1, 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(StudyRunOrder(Two, 2, 0), (std::vector<int>{1, 0}));
    // Two conditions have two rows, so listener 3 starts again at the row of listener 1.
    EXPECT_EQ(StudyRunOrder(Two, 3, 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(StudyRunOrder(Two, 4, 0), (std::vector<int>{1, 0}));
    // The second block of listener 1 is the row of listener 2.
    EXPECT_EQ(StudyRunOrder(StudyOf(3, TStudyOrder::soBalanced, 2), 1, 0),
              (std::vector<int>{0, 1, 2, 1, 2, 0}));
    // A fixed order ignores the listener: number 5 hears the order of the study in both blocks.
    EXPECT_EQ(StudyRunOrder(StudyOf(3, TStudyOrder::soFixed, 2), 5, 0), (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST(StudyOrderTest, RandomBlocksArePermutationsFixedBySeed) {
    const TStudy S = StudyOf(5, TStudyOrder::soRandom, 3);
    const std::vector<int> A = StudyRunOrder(S, 1, 42);
    ASSERT_EQ(A.size(), 15u);
    for (int B = 0; B < 3; ++B) {
        // Five conditions and three repetitions make 15 places; sorting a block of five shows
        // whether each condition occurs in it once, whatever the order.
        std::vector<int> Block(A.begin() + 5 * B, A.begin() + 5 * B + 5);
        std::sort(Block.begin(), Block.end());
        EXPECT_EQ(Block, (std::vector<int>{0, 1, 2, 3, 4}));
    }
    EXPECT_EQ(StudyRunOrder(S, 1, 42), A);
    std::set<std::vector<int>> Seen;
    for (std::uint64_t Seed = 0; Seed < 20; ++Seed) Seen.insert(StudyRunOrder(S, 1, Seed));
    // Twenty seeds may give the same order now and then, so only more than 10 different ones are
    // asked for.
    EXPECT_GT(Seen.size(), 10u) << "the seed changes the order";
}

TEST(StudyLineTest, TheWrittenLineReadsBack) {
    TStudy S = StudyOf(3, TStudyOrder::soBalanced, 2);
    S.Name = "Pitch 2027";
    S.Conditions[1].Frequency = 4000;
    S.Conditions[1].Bandwidth = 0.5;
    S.Conditions[1].Trials = 30;
    S.Conditions[1].Start = 6;
    // A semicolon is allowed in a signal, though not in a study name, and must not end the field
    // when the line is read back.
    S.Conditions[1].Signal = "sounds/a; b.mp3";
    // The 1 is a position, so the line speaks of condition 2; place 4 is out of 3 conditions * 2
    // repetitions = 6.
    const std::string M = StudyLogMessage(S, 7, 1, 4);
    TStudyRecord R;
    ASSERT_TRUE(ParseStudyMessage(M, R)) << M;
    EXPECT_EQ(R.Name, "Pitch 2027");
    EXPECT_EQ(R.Listener, 7);
    EXPECT_EQ(R.Condition, 2);
    EXPECT_EQ(R.ConditionCount, 3);
    EXPECT_EQ(R.OrderPlace, 4);
    EXPECT_EQ(R.OrderCount, 6);
    EXPECT_EQ(R.FrequencyHz, 4000);
    EXPECT_EQ(R.Bandwidth, 0.5);
    EXPECT_EQ(R.Trials, 30);
    EXPECT_EQ(R.Start, 6);
    EXPECT_EQ(R.Signal, "sounds/a; b.mp3");
    EXPECT_TRUE(R.Extra.empty());
}

} // namespace
