// The built tonvik-results program, run as a researcher runs it: on files in a temporary
// folder, without a display and without a terminal (a new session), its outputs read back.
#include "KEP_ChildPeak.h"
#include "KEP_DamagedLogs.h"
#include "KEP_PlatformFormat.h"
#include "KEP_PlatformPassword.h"
#include "KEP_ResultsStaircase.h"
#include "KEP_ResultsStream.h"
#include "KEP_TestFiles.h"
#include "KEP_TestUmask.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// SetUp writes the hash of this into install.ini and the text itself into settings.ini. Tests also
// search the tool's output for it, since it must not be shown.
const std::string Password = "Tonvik-42";

// What one run of the tool left behind. ExitCode follows the shell's habit: the status itself, or
// 128 plus the signal number if a signal ended the run.
struct TRun {
    int ExitCode = -1;
    std::string Out, Err;
    long MaxRssKiB = -1; // the run's peak of resident memory
};

// Opens in binary mode so that CR LF pairs and NUL bytes reach the disk as given. The function
// returns void because ASSERT_TRUE needs that; a failure ends this helper, not the test that
// called it.
void WriteFile(const std::string& Name, const std::string& Bytes) {
    std::ofstream Out(Name, std::ios::binary);
    Out << Bytes;
    ASSERT_TRUE(Out.good()) << Name;
}

// Builds the null-terminated array execv needs. The pointers lead into the strings of Args, so
// Args must stay alive and unchanged until execv is called.
std::vector<char*> Argv(std::vector<std::string>& Args) {
    std::vector<char*> V;
    for (std::string& A : Args) V.push_back(A.data());
    V.push_back(nullptr);
    return V;
}

// The environment of a researcher's shell without a display.
void CleanEnvironment() {
    // Called in the child after the fork, so the test process keeps its own environment.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
}

// Runs the tool in a new session (no controlling terminal), standard input from /dev/null.
TRun RunTool(std::vector<std::string> Args, const std::string& Folder) {
    Args.insert(Args.begin(), TONVIK_RESULTS_BINARY);
    // Output goes to files, not pipes, so the tool cannot block on a full pipe while the test
    // waits for its end. Each run in the same folder overwrites them, which is why their contents
    // are copied into TRun before returning.
    const std::string OutName = Folder + "/.stdout", ErrName = Folder + "/.stderr";
    const pid_t Pid = fork();
    if (Pid == 0) {
        // A new session has no controlling terminal, so the tool finds nobody to ask for a
        // password even when the tests are started from a terminal.
        setsid();
        CleanEnvironment();
        const int In = open("/dev/null", O_RDONLY);
        const int Out = open(OutName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int Err = open(ErrName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(In, 0);
        dup2(Out, 1);
        dup2(Err, 2);
        // Relative output names such as fx.csv land in Folder because of this change of directory.
        // Status 126 tells that it failed and 127 that the program could not be started.
        if (chdir(Folder.c_str()) != 0) _exit(126);
        std::vector<char*> V = Argv(Args);
        execv(V[0], V.data());
        // _exit ends the child without running the exit handlers or flushing the stream buffers it
        // inherited from the test process.
        _exit(127);
    }
    TRun R;
    int Status = 0;
    rusage Usage{};
    // wait4 gives the resource use of this one child, where getrusage would lump together the
    // children waited for so far. On Linux ru_maxrss is in KiB.
    wait4(Pid, &Status, 0, &Usage);
    R.MaxRssKiB = Usage.ru_maxrss;
    R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    R.Out = ReadWholeFile(OutName);
    R.Err = ReadWholeFile(ErrName);
    return R;
}

// Runs the tool on a pseudo-terminal and types Typed when the prompt appears; everything the
// terminal showed is returned as Out. EchoAtPrompt and EchoAfter tell whether the terminal
// echoed input while the prompt was shown and after the tool ended.
struct TTerminalRun : TRun {
    // The starting values are the ones the tests reject: if the prompt never appears, EchoAtPrompt
    // stays true and the test fails.
    bool EchoAtPrompt = true;
    bool EchoAfter = false;
};

TTerminalRun RunToolOnTerminal(std::vector<std::string> Args, const std::string& Folder,
                               const std::string& Typed) {
    Args.insert(Args.begin(), TONVIK_RESULTS_BINARY);
    int Master = -1;
    // forkpty gives the child a new session with the pseudo-terminal as its controlling terminal
    // and as all three standard streams. Standard error therefore ends up in Out too, and a typed
    // Ctrl-C reaches the tool as a signal.
    const pid_t Pid = forkpty(&Master, nullptr, nullptr, nullptr);
    if (Pid == 0) {
        CleanEnvironment();
        if (chdir(Folder.c_str()) != 0) _exit(126);
        std::vector<char*> V = Argv(Args);
        execv(V[0], V.data());
        _exit(127);
    }
    TTerminalRun R;
    // The terminal's own side, to read its settings as the tool leaves them.
    const int Slave = open(ptsname(Master), O_RDWR | O_NOCTTY);
    EXPECT_GE(Slave, 0);
    // Asks the terminal itself whether input is echoed. It also answers false if the settings
    // cannot be read.
    auto Echoing = [&] {
        termios T{};
        return Slave >= 0 && tcgetattr(Slave, &T) == 0 && (T.c_lflag & ECHO) != 0;
    };
    // True until the prompt has been answered, so the text is typed once even if the prompt comes
    // again.
    bool Typing = true;
    bool Exited = false;
    int Status = 0;
    // The test keeps the terminal's side open, so the end of the tool is seen by waiting for it,
    // not by the end of the terminal's output.
    for (int Waited = 0; Waited < 20000;) {
        // Waits in slices of 50 ms. Waited grows in idle slices alone, so the limit is 20 seconds
        // of silence in total, not of running time.
        pollfd P{Master, POLLIN, 0};
        const int Ready = poll(&P, 1, 50);
        if (Ready <= 0) {
            Waited += 50;
            // The loop ends one idle slice after the exit was seen, not at once, so that output
            // still held by the terminal is read first.
            if (Exited) break;
            // WNOHANG returns 0 while the tool runs, which keeps Exited false. The process can be
            // collected once, so every later waitpid depends on this flag.
            Exited = waitpid(Pid, &Status, WNOHANG) == Pid;
            continue;
        }
        char Buf[4096];
        const ssize_t N = read(Master, Buf, sizeof(Buf));
        if (N <= 0) break;
        R.Out.append(Buf, static_cast<std::size_t>(N));
        // The search covers all output so far, because the prompt may arrive split over several
        // reads.
        if (Typing && R.Out.find("Enter Password:") != std::string::npos) {
            Typing = false;
            // Read before anything is typed, so the value is the terminal's state while the prompt
            // is open.
            R.EchoAtPrompt = Echoing();
            if (write(Master, Typed.data(), Typed.size()) != static_cast<ssize_t>(Typed.size())) break;
        }
    }
    // The loop above can also end on a read error, a failed write or the time limit. The tool then
    // gets up to 1000 steps of 10 ms, about 10 seconds, to finish.
    for (int I = 0; !Exited && I < 1000; ++I) {
        Exited = waitpid(Pid, &Status, WNOHANG) == Pid;
        if (!Exited) usleep(10000);
    }
    // A hanging tool is reported with what it last showed, then killed and collected so that no
    // process outlives the test.
    if (!Exited) {
        ADD_FAILURE() << "tool did not end; terminal showed:\n" << R.Out;
        kill(Pid, SIGKILL);
        waitpid(Pid, &Status, 0);
    }
    // Must come after the tool's end and before Slave is closed, since the settings are read
    // through that descriptor.
    R.EchoAfter = Echoing();
    if (Slave >= 0) close(Slave);
    close(Master);
    R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return R;
}

// Splits CSV text into rows of unquoted fields. A row ends at CR LF outside quotes; a CR without
// LF stays in the field, and text after the last line end is not returned.
std::vector<std::vector<std::string>> ParseCsv(const std::string& Text) {
    std::vector<std::vector<std::string>> Rows;
    std::vector<std::string> Row;
    std::string Field;
    bool Quoted = false;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (Quoted) {
            // A doubled quote inside quotes is one quote character, so "HD600, ""open""" reads as
            // HD600, "open".
            if (C == '"' && I + 1 < Text.size() && Text[I + 1] == '"') {
                Field += '"';
                ++I;
            } else if (C == '"') {
                Quoted = false;
            } else {
                Field += C;
            }
        } else if (C == '"') {
            Quoted = true;
        } else if (C == ',') {
            Row.push_back(Field);
            Field.clear();
        } else if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') {
            ++I;
            Row.push_back(Field);
            Rows.push_back(Row);
            Row.clear();
            Field.clear();
        } else {
            Field += C;
        }
    }
    return Rows;
}

// A table with its header row turned into a column lookup.
struct TTable {
    // Rows leaves the header out, so At(0, ...) is the first data row. A missing column is a test
    // failure; a row or field that is not there gives "<short>", which makes the comparison fail
    // without reading past the end.
    std::vector<std::string> Header;
    std::vector<std::vector<std::string>> Rows;
    std::string At(std::size_t Row, const std::string& Column) const {
        for (std::size_t I = 0; I < Header.size(); ++I)
            if (Header[I] == Column)
                return Row < Rows.size() && I < Rows[Row].size() ? Rows[Row][I] : "<short>";
        ADD_FAILURE() << "no column " << Column;
        return {};
    }
};

// An empty text gives an empty table, and the callers' row counts then fail. Otherwise each row
// must be as wide as the header, since a badly quoted comma would shift the columns after it.
TTable ReadCsv(const std::string& Name) {
    auto All = ParseCsv(ReadWholeFile(Name));
    TTable T;
    if (All.empty()) return T;
    T.Header = All.front();
    T.Rows.assign(All.begin() + 1, All.end());
    for (const auto& R : T.Rows) EXPECT_EQ(R.size(), T.Header.size());
    return T;
}

// The log of one full test as the program writes it: 20 trials by the adaptive rule.
struct TLogTest {
    std::vector<TTrialAnswer> Answers;
    std::vector<double> Differences; // d of each trial
};

// Turns a pattern into a test by the program's own rule: c is correct, w is wrong and any other
// letter is skipped.
TLogTest RunRule(const std::string& Pattern) {
    TLogTest T;
    double D = InitialDifference;
    for (char C : Pattern) {
        const TTrialAnswer A = C == 'c'   ? TTrialAnswer::taCorrect
                               : C == 'w' ? TTrialAnswer::taWrong
                                          : TTrialAnswer::taSkipped;
        T.Answers.push_back(A);
        // The d a trial was played at is stored before the answer changes it, so the first entry
        // is InitialDifference and the last answer's effect is not in the list.
        T.Differences.push_back(D);
        D = NextDifference(D, A);
    }
    return T;
}

// Writes two lines per trial, the selection and the result, at one second per trial. With Minute 1
// the twenty trials run from 14:01:00 to 14:01:19.
std::string TrialLines(const TLogTest& T, int Minute) {
    std::string S;
    for (std::size_t I = 0; I < T.Answers.size(); ++I) {
        char Stamp[32];
        std::snprintf(Stamp, sizeof(Stamp), "14:%02d:%02d", Minute + static_cast<int>(I) / 60,
                      static_cast<int>(I) % 60);
        S += std::string(Stamp) + " - Selection: A\r\n";
        // Differences are written with 4 significant digits, so what the tool reads back is the
        // rounded value and not the one RunRule computed.
        S += std::string(Stamp) + " - Trial " + std::to_string(I + 1) + ": " +
             std::string(TrialAnswerWord(T.Answers[I])) + " (" +
             FormatGeneralWith(T.Differences[I], 4, 4, ".") + ")\r\n";
    }
    return S;
}

// 20 answers settling near 1 dB.
const char* const FullPattern = "cccccccwcccwccwcswcc";
// Also 20 answers but without a skipped trial, whereas FullPattern skips trial 17.
const char* const SecondPattern = "ccccccwccwcccwcwcccw";

// With WithCarryOver the log begins with a training test of three trials and a full test given up
// after four, so the complete test that follows is number 3 in its file.
std::string FullLog(const std::string& Pattern, const std::string& Survey, bool WithCarryOver) {
    std::string S;
    if (WithCarryOver) {
        S += "13:50:00 - training test started\r\n";
        S += TrialLines(RunRule("cwc"), 50);
        S += "13:55:00 - Full test started\r\n";
        S += TrialLines(RunRule("cccc"), 55);
    }
    S += "14:00:00 - pink noise selected\r\n";
    S += "14:00:01 - Full test started\r\n";
    S += TrialLines(RunRule(Pattern), 1);
    S += Survey;
    return S;
}

// The exponential of the mean logarithm over the last Count trials, skipped ones included. Each d
// is first rounded as in the log, so the result matches what the tool can know. Count must not
// exceed the number of trials, because the unsigned subtraction would wrap.
double GeometricMeanOfLast(const TLogTest& T, std::size_t Count) {
    double Sum = 0;
    const std::size_t From = T.Differences.size() - Count;
    for (std::size_t I = From; I < T.Differences.size(); ++I)
        Sum += std::log(std::stod(FormatGeneralWith(T.Differences[I], 4, 4, ".")));
    return std::exp(Sum / static_cast<double>(Count));
}

// Gives every test a fresh temporary folder with an "in" folder for inputs and three settings
// files. Access builds the options that point the tool at them, and Join adds a test's own
// arguments.
class TonvikResultsTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Root = Dir.path().toStdString();
        // The installation file holds the hash a password is checked against; settings.ini
        // remembers the matching password and nopass.ini has the section without one.
        WriteFile(Root + "/install.ini",
                  "[Viewer]\r\nPassword Hash=" + MakePasswordHash(Password, 1000) + "\r\n");
        WriteFile(Root + "/settings.ini", "[Decrypt]\r\nPassword=" + Password + "\r\n");
        WriteFile(Root + "/nopass.ini", "[Decrypt]\r\n");
        ASSERT_EQ(mkdir((Root + "/in").c_str(), 0700), 0);
    }
    std::string In(const std::string& Name) const { return Root + "/in/" + Name; }
    // Stores the text in the packed form of a results file. Plain event logs are written with
    // WriteFile instead, and it is the packed ones that need the password.
    void WriteResults(const std::string& Name, const std::string& Text) {
        WriteFile(In(Name), CompressResultsStream(Text));
    }
    // Passing "nopass.ini" gives a run that must ask for the password. The low bootstrap count
    // keeps the many runs short.
    std::vector<std::string> Access(const std::string& Settings = "settings.ini") const {
        return {"--install", Root + "/install.ini", "--settings", Root + "/" + Settings, "--bootstrap", "40"};
    }
    static std::vector<std::string> Join(std::vector<std::string> A, const std::vector<std::string>& B) {
        A.insert(A.end(), B.begin(), B.end());
        return A;
    }

    // The folder and all that the runs wrote in it are removed when the fixture is destroyed.
    QTemporaryDir Dir;
    std::string Root;
};

TEST_F(TonvikResultsTool, FolderOfGoodDamagedAndForeignFiles) {
    // The comma and the quotes in the setup text force a quoted CSV field with doubled quotes,
    // which is checked further down.
    const std::string Survey1 = "Age: 34\r\nSetup: HD600, \"open\"\r\nGender: Male\r\n";
    WriteResults("Test-2026-12-22-14-3.TVK", FullLog(FullPattern, Survey1, true));
    // Older survey order (Setup before Age), an MP3 signal and a second test in the same minute.
    std::string Second = "14:10:00 - audio file Song.mp3 selected\r\n14:10:01 - Full test started\r\n" +
                         TrialLines(RunRule(SecondPattern), 10) +
                         "Setup: Speakers\r\nAge: 61\r\nGender: Female\r\n" + "/home/lab/music/Song.mp3\r\n";
    WriteResults("Test-2026-12-22-14-3-2.TVK", Second);
    // A plain log: the viewer's expansion of a results file kept elsewhere.
    WriteFile(In("Test-2026-12-21-9-5.log"), FullLog(SecondPattern, "Gender: Female\r\n", false));
    // Damaged: a results file cut in half.
    const std::string Whole = CompressResultsStream(FullLog(FullPattern, Survey1, false));
    WriteFile(In("Test-2026-12-22-15-0.TVK"), Whole.substr(0, Whole.size() / 2));
    // Foreign: a picture renamed, and a text that is no event log.
    WriteFile(In("holiday.tvk"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // Has the extension of an event log but no line of the form the log reader expects.
    WriteFile(In("notes.log"), "Shopping list\r\nmilk\r\nbread\r\n");

    const TRun R =
        RunTool(Join(Access(), {"--csv", Root + "/tests.csv", "--trials-csv", Root + "/trials.csv", "--json",
                                Root + "/tests.json", "--plot", Root + "/plots", Root + "/in"}),
                Root);
    // Three unreadable files make the status 1, yet the other files are still processed and all
    // outputs written.
    EXPECT_EQ(R.ExitCode, 1) << R.Err;
    // Each bad file is named on standard error; the good ones are summarised.
    for (const char* Bad : {"Test-2026-12-22-15-0.TVK", "holiday.tvk", "notes.log"})
        EXPECT_NE(R.Err.find(std::string("in/") + Bad), std::string::npos) << Bad << "\n" << R.Err;
    // The password is remembered in settings.ini, so no prompt may appear.
    EXPECT_EQ(R.Err.find("Enter Password"), std::string::npos);
    for (const char* Good :
         {"Test-2026-12-22-14-3.TVK", "Test-2026-12-22-14-3-2.TVK", "Test-2026-12-21-9-5.log"})
        EXPECT_NE(R.Out.find(std::string("in/") + Good), std::string::npos) << Good << "\n" << R.Out;
    EXPECT_NE(R.Out.find("maximum likelihood"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("[Test 1: training"), std::string::npos) << R.Out;
    EXPECT_EQ(R.Out.find(Password), std::string::npos);

    const TTable T = ReadCsv(Root + "/tests.csv");
    // One row for each completed full test. The training test and the abandoned one in the first
    // file are left out.
    ASSERT_EQ(T.Rows.size(), 3u) << ReadWholeFile(Root + "/tests.csv");
    // Name order: Test-2026-12-21-9-5.log, Test-2026-12-22-14-3-2.TVK, Test-2026-12-22-14-3.TVK.
    EXPECT_EQ(T.At(0, "file"), Root + "/in/Test-2026-12-21-9-5.log");
    EXPECT_EQ(T.At(0, "date"), "2026-12-21");
    EXPECT_EQ(T.At(0, "gender"), "Female");
    EXPECT_EQ(T.At(1, "setup"), "Speakers");
    EXPECT_EQ(T.At(1, "age"), "61");
    // The end time comes from the file name, where 14-3 means 14:03. The lines in this log are
    // stamped 14:10, and the extra -2 for a second file in that minute does not disturb the
    // reading.
    EXPECT_EQ(T.At(1, "end_time"), "14:03");
    EXPECT_NE(T.At(1, "signal").find("Song.mp3"), std::string::npos);
    EXPECT_EQ(T.At(2, "test"), "3"); // after the carried-over training and abandoned full test
    EXPECT_EQ(T.At(2, "setup"), "HD600, \"open\"");
    EXPECT_EQ(T.At(2, "age"), "34");
    EXPECT_EQ(T.At(2, "kind"), "full");
    EXPECT_EQ(T.At(2, "completed"), "yes");
    EXPECT_EQ(T.At(2, "start_time"), "14:00:01");
    EXPECT_EQ(T.At(2, "trials"), "20");
    EXPECT_EQ(T.At(2, "skipped"), "1");
    // FullPattern has 15 correct, 4 wrong and 1 skipped answer. The percentage is taken over the
    // 19 answered ones, 15 / 19 or about 78.95.
    EXPECT_EQ(T.At(2, "answered"), "19");
    const TLogTest Full = RunRule(FullPattern);
    int Correct = 0;
    for (TTrialAnswer A : Full.Answers) Correct += A == TTrialAnswer::taCorrect;
    EXPECT_EQ(T.At(2, "correct"), std::to_string(Correct));
    EXPECT_NEAR(std::stod(T.At(2, "percent_correct")), 100.0 * Correct / 19, 0.01);
    // The geometric mean over the last 10 logged differences, to the 4 digits written.
    const double Gm = GeometricMeanOfLast(Full, 10);
    // The expected mean is built from the same rounded differences the tool reads, so a relative
    // tolerance of 0.001 is enough.
    EXPECT_NEAR(std::stod(T.At(2, "geomean_db")), Gm, Gm * 1e-3);
    for (const char* Est : {"geomean", "revmean", "ml"}) {
        const std::string E = Est;
        const double V = std::stod(T.At(2, E + "_db"));
        const double L68 = std::stod(T.At(2, E + "_low68")), H68 = std::stod(T.At(2, E + "_high68"));
        const double L95 = std::stod(T.At(2, E + "_low95")), H95 = std::stod(T.At(2, E + "_high95"));
        // The 68 % interval must lie within the 95 % one and must not shrink to a point.
        EXPECT_TRUE(L95 <= L68 && L68 < H68 && H68 <= H95) << E;
        EXPECT_TRUE(V > 0.05 && V < 20) << E << " " << V;
    }
    EXPECT_FALSE(T.At(2, "slope").empty());

    const TTable Trials = ReadCsv(Root + "/trials.csv");
    // Three tests of 20 trials. The third test starts at row 40, so its trial N stands at row 39 +
    // N.
    ASSERT_EQ(Trials.Rows.size(), 60u);
    EXPECT_EQ(Trials.At(40, "trial"), "1");
    EXPECT_EQ(Trials.At(40, "d_db"), "10");
    EXPECT_EQ(Trials.At(41, "d_db"), "7.5");
    EXPECT_EQ(Trials.At(40, "time"), "14:01:00");
    EXPECT_EQ(Trials.At(47, "answer"), "wrong"); // trial 8 of FullPattern
    // Trial 8 is the first wrong answer after seven correct ones, so the direction turns there and
    // not at trial 7.
    EXPECT_EQ(Trials.At(47, "reversal"), "yes");
    EXPECT_EQ(Trials.At(46, "reversal"), "no");
    EXPECT_EQ(Trials.At(56, "answer"), "skipped");

    QFile Json(QString::fromStdString(Root + "/tests.json"));
    ASSERT_TRUE(Json.open(QIODevice::ReadOnly));
    QJsonParseError Error{};
    const QJsonObject Doc = QJsonDocument::fromJson(Json.readAll(), &Error).object();
    ASSERT_EQ(Error.error, QJsonParseError::NoError);
    const QJsonArray Files = Doc["files"].toArray();
    ASSERT_EQ(Files.size(), 3);
    // The tests array holds the selected tests, so the file's third test is its entry 0; the 20
    // trials checked below confirm which one it is.
    const QJsonObject Last = Files[2].toObject()["tests"].toArray()[0].toObject();
    EXPECT_EQ(Last["survey"].toObject()["setup"].toString().toStdString(), "HD600, \"open\"");
    EXPECT_NEAR(Last["estimates"].toObject()["geometric_mean"].toObject()["value_db"].toDouble(), Gm,
                Gm * 1e-3);
    EXPECT_EQ(Last["trial_list"].toArray().size(), 20);
    EXPECT_EQ(Doc["failures"].toArray().size(), 3);
    // The abandoned full test of the first file is a note on the log as a whole.
    EXPECT_FALSE(Files[2].toObject()["log_notes"].toArray().isEmpty());

    // The plot name joins the file's name, extension included, with the test's number in its file.
    // That is 3 for the log with carried-over tests.
    for (const char* Plot : {"Test-2026-12-22-14-3.TVK-test3.png", "Test-2026-12-22-14-3-2.TVK-test1.png",
                             "Test-2026-12-21-9-5.log-test1.png"}) {
        QImage Image;
        EXPECT_TRUE(Image.load(QString::fromStdString(Root + "/plots/" + Plot), "PNG")) << Plot;
        // The size the tool draws at when the command line gives none.
        EXPECT_EQ(Image.size(), QSize(1200, 750)) << Plot;
    }
}

// The files the program itself wrote in three locales, with a damaged and a foreign one.
class DamagedFileTool : public TonvikResultsTool, public ::testing::WithParamInterface<TDamagedLog> {};

// Each damaged file, handed to the tool alone: read (status 0) or refused in words that name it
// (status 1), never an exception's name, and the run's peak memory within the budget above the
// tool's peak on a real results file.
TEST_P(DamagedFileTool, IsReadOrRefusedInWordsWithBoundedMemory) {
    // Each row makes its file's bytes on demand and says how the reader should take them.
    const TDamagedLog& Row = GetParam();
    const std::string Name = In(Row.Name);
    WriteFile(Name, Row.Make());
    WriteResults("real.TVK", RealLogText());
    // A run on a sound results file sets the baseline, so the memory the tool needs anyway cancels
    // out of the comparison.
    const TRun Resting = RunTool(Join(Access(), {In("real.TVK")}), Root);
    ASSERT_EQ(Resting.ExitCode, 0) << Resting.Err;
    const TRun R = RunTool(Join(Access(), {Name}), Root);
    // A non-empty ReaderError means the file must be refused, with that text right after the
    // file's name. An empty one means it must be read and summarised.
    if (*Row.ReaderError) {
        EXPECT_EQ(R.ExitCode, 1) << R.Err;
        EXPECT_NE(R.Err.find(Name + Row.ReaderError), std::string::npos) << R.Err;
    } else {
        EXPECT_EQ(R.ExitCode, 0) << R.Err;
        EXPECT_NE(R.Out.find(Row.Name), std::string::npos) << R.Out.substr(0, 2000);
    }
    // These pieces of C++ names would show that an exception's own text had reached the user.
    for (const char* TypeName : {"std::", "bad_alloc", "basic_string", "vector::", "what()"})
        EXPECT_EQ(R.Err.find(TypeName), std::string::npos) << R.Err;
    // A little over a MiB of budget goes to the tool's own work beside the reader.
    constexpr long BudgetKiB = 64 * 1024;
    // Compares the difference of the two peaks with 64 MiB, written in KiB as ru_maxrss is.
    if (KEP_MEMORY_FIGURES_MEANINGFUL) {
        EXPECT_LT(R.MaxRssKiB - Resting.MaxRssKiB, BudgetKiB)
            << R.MaxRssKiB << " KiB against " << Resting.MaxRssKiB;
    }
}

// Makes one test per damaged file. The names go through DamagedLogRowName because GoogleTest
// accepts just letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTool, ::testing::ValuesIn(DamagedLogs()),
                         [](const auto& Info) { return DamagedLogRowName(Info.param.Name); });

TEST_F(TonvikResultsTool, ProgramWrittenResultsInEveryLocaleGiveTheSameTable) {
    const std::filesystem::path Fixtures = std::filesystem::path(KEP_TEST_FIXTURES) / "Results";
    // Missing fixtures are reported here, before they turn into puzzling counts further down.
    ASSERT_TRUE(std::filesystem::is_regular_file(Fixtures / "Test-2026-12-22-4-36.TVK")) << Fixtures;
    ASSERT_TRUE(std::filesystem::is_directory(Fixtures / "bad"));
    std::filesystem::copy(Fixtures, In(""), std::filesystem::copy_options::recursive);

    // The folder "bad" is given as its own argument although it lies within the first one. The
    // later run without it ends with status 0, so the tool does not descend into subfolders.
    const TRun R = RunTool(Join(Access(), {"--csv", "fx.csv", "--plot", "fxplots", In(""), In("bad")}), Root);
    EXPECT_EQ(R.ExitCode, 1) << R.Err;
    EXPECT_NE(R.Err.find("bad/Test-2026-12-22-4-36-6.TVK: damaged results file"), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("bad/Test-2026-12-22-4-37.TVK: not a Tonvik"), std::string::npos) << R.Err;
    const TTable T = ReadCsv(Root + "/fx.csv");
    // Five results files and the two typed logs with a full test; the training-only logs add no row.
    ASSERT_EQ(T.Rows.size(), 7u) << ReadWholeFile(Root + "/fx.csv");
    // Finds a file's row by its full path. A missing file is recorded as a failure and row 0 is
    // returned so that the test can go on.
    auto Row = [&](const std::string& Name) -> std::size_t {
        for (std::size_t I = 0; I < T.Rows.size(); ++I)
            if (T.At(I, "file") == In(Name)) return I;
        ADD_FAILURE() << "no row for " << Name;
        return 0;
    };
    const std::size_t C = Row("Test-2026-12-22-4-36.TVK"), Us = Row("Test-2026-12-22-4-36-4.TVK");
    const std::size_t Carried = Row("Test-2026-12-22-4-36-3.TVK"), De = Row("Test-2026-12-22-4-36-5.TVK");
    // The fields are compared as text, intervals included, so the same trials must lead to the
    // same bootstrap result whatever locale wrote the log.
    for (const char* Column :
         {"setup", "gender", "age", "signal", "trials", "answered", "skipped", "correct", "geomean_db",
          "geomean_low95", "revmean_db", "ml_db", "ml_low68", "ml_high95", "slope", "reversals"}) {
        EXPECT_EQ(T.At(C, Column), T.At(Us, Column)) << Column << ": 24 h and 12 h clock";
        EXPECT_EQ(T.At(Carried, Column), T.At(De, Column)) << Column << ": '.' and ','";
    }
    EXPECT_EQ(T.At(C, "setup"), "HD 600, open");
    EXPECT_EQ(T.At(C, "age"), "33");
    // The program's line at the test's start gives its columns; older logs leave them empty.
    const std::size_t Program = Row("program-line-de_DE-hand.log");
    const std::pair<const char*, const char*> ProgramColumns[] = {
        {"program_version", "0.2.0"}, {"driver", "KEP PortAudio"}, {"sample_rate_hz", "48000"},
        {"output", "Out 1 / Out 2"},  {"volume_db", "-12.5"},      {"crossfade_ms", "0"}};
    for (const auto& [Column, Value] : ProgramColumns) {
        EXPECT_EQ(T.At(Program, Column), Value) << Column;
        EXPECT_EQ(T.At(C, Column), "") << Column;
    }
    // The file name has 4-36 without padding, and the table writes it as 04:36.
    EXPECT_EQ(T.At(C, "end_time"), "04:36");
    EXPECT_EQ(T.At(Carried, "test"), "3");
    EXPECT_EQ(T.At(Carried, "setup"), "Speakers");
    const std::size_t Mp3 = Row("Test-2026-12-22-4-36-2.TVK");
    EXPECT_NE(T.At(Mp3, "signal").find("Music - 01 Sine.mp3"), std::string::npos);
    EXPECT_EQ(T.At(Mp3, "setup"), "");
    EXPECT_EQ(T.At(Mp3, "age"), "41");
    const std::size_t Hand = Row("setup-first-12h-comma-hand.log");
    EXPECT_EQ(T.At(Hand, "setup"), "Studio monitors");
    // The log uses a 12-hour clock, and the table gives the time in the 24-hour form. Its name
    // carries no date or time, so the end time stays empty.
    EXPECT_EQ(T.At(Hand, "start_time"), "11:58:40");
    EXPECT_EQ(T.At(Hand, "end_time"), "");
    for (std::size_t I = 0; I < T.Rows.size(); ++I) {
        EXPECT_EQ(T.At(I, "completed"), "yes");
        EXPECT_EQ(T.At(I, "trials"), "20");
        // The plot's name is rebuilt from the row's file and test columns, so table and plot must
        // agree on the test's number.
        const std::string Plot = Root + "/fxplots/" +
                                 std::filesystem::path(T.At(I, "file")).filename().string() + "-test" +
                                 T.At(I, "test") + ".png";
        QImage Image;
        EXPECT_TRUE(Image.load(QString::fromStdString(Plot), "PNG")) << Plot;
        EXPECT_EQ(Image.size(), QSize(1200, 750)) << Plot;
    }

    // The researcher's outputs on the same files: vector plots with the function's panel, the
    // group plot, a pooled fit of all of them and the 75 % point.
    const TRun Vector = RunTool(Join(Access(), {"--csv", "fxpool.csv", "--plot", "fxsvg", "--plot-format",
                                                "svg", "--pool", "all", "--point", "0.75", In("")}),
                                Root);
    // Without the "bad" folder each input is readable and the status is 0.
    EXPECT_EQ(Vector.ExitCode, 0) << Vector.Err;
    const TTable Pool = ReadCsv(Root + "/fxpool.csv");
    // Seven tests and the pooled estimate, which comes last. It holds 7 * 20 = 140 trials.
    ASSERT_EQ(Pool.Rows.size(), 8u);
    EXPECT_EQ(Pool.At(7, "kind"), "pooled");
    EXPECT_EQ(Pool.At(7, "trials"), "140");
    for (std::size_t I = 0; I < 7; ++I) {
        EXPECT_FALSE(Pool.At(I, "point_db").empty()) << I;
        const std::string Svg =
            ReadWholeFile(Root + "/fxsvg/" + std::filesystem::path(Pool.At(I, "file")).filename().string() +
                          "-test" + Pool.At(I, "test") + ".svg");
        // The SVG is checked by the ids of its groups and its closing tag, so a file cut short is
        // noticed.
        EXPECT_NE(Svg.find("<g id=\"function-panel\""), std::string::npos) << I;
        EXPECT_NE(Svg.find("</svg>"), std::string::npos) << I;
    }
    EXPECT_NE(ReadWholeFile(Root + "/fxsvg/group.svg").find("<g id=\"median\""), std::string::npos);

    // With --all the training tests before any full test are tabulated too, marked as such.
    const TRun All = RunTool(Join(Access(), {"--all", "--csv", "all.csv", In("training-only.log")}), Root);
    EXPECT_EQ(All.ExitCode, 0) << All.Err;
    const TTable A = ReadCsv(Root + "/all.csv");
    ASSERT_EQ(A.Rows.size(), 1u);
    EXPECT_EQ(A.At(0, "kind"), "training");
    EXPECT_EQ(A.At(0, "completed"), "no");
}

// The same log gives one row without --all and three with it: the training test, the abandoned
// full test and the complete one.
TEST_F(TonvikResultsTool, AllGoodExitsZeroAndAllIncludesTrainingAndAbandonedTests) {
    WriteResults("Test-2026-12-22-14-3.TVK", FullLog(FullPattern, "", true));
    const TRun R =
        RunTool(Join(Access(), {"--all", "--csv", "all.csv", In("Test-2026-12-22-14-3.TVK")}), Root);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    const TTable T = ReadCsv(Root + "/all.csv");
    ASSERT_EQ(T.Rows.size(), 3u);
    // "-" writes the table to standard output, alone.
    const TRun Piped = RunTool(Join(Access(), {"--all", "--csv", "-", In("Test-2026-12-22-14-3.TVK")}), Root);
    EXPECT_EQ(Piped.ExitCode, 0) << Piped.Err;
    // Comparing the whole output with the file also shows that no summary or message is mixed into
    // the table.
    EXPECT_EQ(Piped.Out, ReadWholeFile(Root + "/all.csv"));
    EXPECT_EQ(T.At(0, "kind"), "training");
    EXPECT_EQ(T.At(0, "carried_over"), "yes");
    EXPECT_EQ(T.At(1, "kind"), "full");
    EXPECT_EQ(T.At(1, "completed"), "no");
    EXPECT_NE(T.At(1, "notes").find("incomplete"), std::string::npos);
    // The time in the file name belongs to the complete test at the end of the log, so the
    // abandoned one gets no end time.
    EXPECT_EQ(T.At(1, "end_time"), "");
    EXPECT_EQ(T.At(2, "completed"), "yes");
    EXPECT_EQ(T.At(2, "end_time"), "14:03");
}

TEST_F(TonvikResultsTool, WithoutTerminalOrRememberedPasswordResultsFilesAreRefused) {
    WriteResults("Test-2026-12-22-14-3.TVK", FullLog(FullPattern, "", false));
    WriteFile(In("Test-2026-12-21-9-5.log"), FullLog(SecondPattern, "", false));
    // The run has neither a remembered password nor a terminal. The results file is refused, but
    // the plain log beside it needs no password and still gives its row.
    const TRun R = RunTool(Join(Access("nopass.ini"), {"--csv", "out.csv", Root + "/in"}), Root);
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_NE(R.Err.find("no terminal"), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("Test-2026-12-22-14-3.TVK"), std::string::npos) << R.Err;
    const TTable T = ReadCsv(Root + "/out.csv");
    ASSERT_EQ(T.Rows.size(), 1u); // the plain log is still read
    EXPECT_EQ(T.At(0, "file"), Root + "/in/Test-2026-12-21-9-5.log");

    // A results file under another name is still a results file.
    WriteResults("renamed.log", FullLog(FullPattern, "", false));
    // The content decides, not the extension: a packed file called .log must not get round the
    // password.
    const TRun Renamed = RunTool(Join(Access("nopass.ini"), {In("renamed.log")}), Root);
    EXPECT_EQ(Renamed.ExitCode, 1);
    EXPECT_NE(Renamed.Err.find("renamed.log: not opened"), std::string::npos) << Renamed.Err;

    // No hash in the installation settings: nobody gets in, not even with a remembered password.
    WriteFile(Root + "/nohash.ini", "[Viewer]\r\n");
    // settings.ini remembers the right password, but without a hash there is nothing to check it
    // against and the file stays closed.
    const TRun NoHash = RunTool({"--install", Root + "/nohash.ini", "--settings", Root + "/settings.ini",
                                 In("Test-2026-12-22-14-3.TVK")},
                                Root);
    EXPECT_EQ(NoHash.ExitCode, 1);
    EXPECT_NE(NoHash.Err.find("no viewer password is set up"), std::string::npos) << NoHash.Err;
}

// A remembered password that is wrong is named as wrong, with and without a terminal to ask.
TEST_F(TonvikResultsTool, AWrongRememberedPasswordIsReportedAsWrong) {
    WriteResults("Test-2026-12-22-14-3.TVK", FullLog(FullPattern, "", false));
    // The wrong password contains the right one, so a check that looked for a part of it would be
    // caught.
    WriteFile(Root + "/wrongpass.ini", "[Decrypt]\r\nPassword=not-" + Password + "\r\n");
    const TRun R = RunTool(Join(Access("wrongpass.ini"), {In("Test-2026-12-22-14-3.TVK")}), Root);
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_NE(R.Err.find("wrongpass.ini ([Decrypt] Password) is wrong, and there is no terminal"),
              std::string::npos)
        << R.Err;
    // One is already remembered, so the advice to store a password would mislead. The message must
    // not quote the wrong password either.
    EXPECT_EQ(R.Err.find("remember it in the settings file"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find("not-" + Password), std::string::npos) << "password shown:\n" << R.Err;

    // With a terminal the tool asks after the remembered password has failed. The typed one is
    // wrong too, and the message must cover both.
    const TTerminalRun Asked =
        RunToolOnTerminal(Join(Access("wrongpass.ini"), {In("Test-2026-12-22-14-3.TVK")}), Root, "guess\n");
    EXPECT_EQ(Asked.ExitCode, 1);
    EXPECT_NE(Asked.Out.find("is wrong, and so was the one entered"), std::string::npos) << Asked.Out;
}

TEST_F(TonvikResultsTool, PasswordAskedOnceOnTheTerminalWithoutEcho) {
    WriteResults("Test-2026-12-22-14-3.TVK", FullLog(FullPattern, "", false));
    WriteResults("Test-2026-12-22-14-4.TVK", FullLog(SecondPattern, "", false));
    WriteFile(In("Test-2026-12-21-9-5.log"), FullLog(SecondPattern, "", false));

    // The folder holds two results files and one plain log, so asking once means that the answer
    // is kept for the second results file.
    const TTerminalRun Right = RunToolOnTerminal(
        Join(Access("nopass.ini"), {"--csv", "right.csv", Root + "/in"}), Root, Password + "\n");
    EXPECT_EQ(Right.ExitCode, 0) << Right.Out;
    std::size_t Prompts = 0;
    // Counts the prompts by searching on from one character after the last hit.
    for (std::size_t P = Right.Out.find("Enter Password:"); P != std::string::npos;
         P = Right.Out.find("Enter Password:", P + 1))
        ++Prompts;
    EXPECT_EQ(Prompts, 1u) << Right.Out;
    // Out holds everything the terminal showed, so a password echoed while it was typed would be
    // found here.
    EXPECT_EQ(Right.Out.find(Password), std::string::npos) << "password echoed:\n" << Right.Out;
    EXPECT_FALSE(Right.EchoAtPrompt);
    EXPECT_TRUE(Right.EchoAfter);
    EXPECT_EQ(ReadCsv(Root + "/right.csv").Rows.size(), 3u);

    // A wrong answer loses both results files but not the plain log, so the table is still written
    // with one row.
    const TTerminalRun Wrong =
        RunToolOnTerminal(Join(Access("nopass.ini"), {"--csv", "wrong.csv", Root + "/in"}), Root, "guess\n");
    EXPECT_EQ(Wrong.ExitCode, 1);
    EXPECT_NE(Wrong.Out.find("wrong password"), std::string::npos) << Wrong.Out;
    EXPECT_EQ(Wrong.Out.find("guess"), std::string::npos) << Wrong.Out;
    const TTable T = ReadCsv(Root + "/wrong.csv");
    ASSERT_EQ(T.Rows.size(), 1u);
    EXPECT_EQ(T.At(0, "file"), Root + "/in/Test-2026-12-21-9-5.log");
}

TEST_F(TonvikResultsTool, InterruptAtThePromptRestoresTheTerminal) {
    WriteResults("Test-2026-12-22-14-3.TVK", FullLog(FullPattern, "", false));
    // Ctrl-C as the terminal delivers it: SIGINT to the tool while echo is off.
    const TTerminalRun R =
        RunToolOnTerminal(Join(Access("nopass.ini"), {"--csv", "int.csv", Root + "/in"}), Root, "Tonv\x03");
    // Character 3 after a half-typed password makes the terminal send SIGINT, and the status is
    // 128 + 2 = 130 whether the tool exits so itself or dies by the signal. Echo must be back on
    // by then, and no table may have been written.
    EXPECT_EQ(R.ExitCode, 128 + SIGINT) << R.Out;
    EXPECT_FALSE(R.EchoAtPrompt);
    EXPECT_TRUE(R.EchoAfter) << "terminal left without echo";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Root + "/int.csv")));
}

// Installed beside the program in <prefix>/bin, the tool finds the program's installation
// settings in <prefix>/share/tonvik and, with a writable bin folder, its settings beside it.
TEST_F(TonvikResultsTool, InstalledBesideTheProgramItUsesTheProgramsSettingsFiles) {
    // Lays out an installation by hand: the program in bin, the installation settings in
    // share/tonvik and the user's settings beside the program.
    const std::filesystem::path Prefix = Root + "/prefix";
    std::filesystem::create_directories(Prefix / "bin");
    std::filesystem::create_directories(Prefix / "share/tonvik");
    std::filesystem::copy_file(TONVIK_RESULTS_BINARY, Prefix / "bin/tonvik-results");
    std::filesystem::copy_file(Root + "/install.ini", Prefix / "share/tonvik/TonvikInstall.ini");
    std::filesystem::copy_file(Root + "/settings.ini", Prefix / "bin/TOVNIK.ini");
    WriteResults("Test-2026-12-22-14-3.TVK", FullLog(FullPattern, "", false));

    const std::string Installed = (Prefix / "bin/tonvik-results").string();
    // Starts the copy instead of the built binary, because the tool's own place is what leads it
    // to its settings. No --install or --settings is passed, the output is thrown away, and a run
    // ended by a signal gives -1.
    auto Run = [&](const std::vector<std::string>& Args) {
        TRun R;
        const pid_t Pid = fork();
        if (Pid == 0) {
            // As in RunTool, the new session keeps a terminal of the test run out of reach, or the
            // second run below could stop at a prompt.
            setsid();
            CleanEnvironment();
            const int Null = open("/dev/null", O_RDWR);
            dup2(Null, 0);
            dup2(Null, 1);
            dup2(Null, 2);
            std::vector<std::string> A = Args;
            A.insert(A.begin(), Installed);
            std::vector<char*> V = Argv(A);
            execv(V[0], V.data());
            _exit(127);
        }
        int Status = 0;
        waitpid(Pid, &Status, 0);
        R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        return R;
    };
    EXPECT_EQ(Run({"--bootstrap", "20", In("Test-2026-12-22-14-3.TVK")}).ExitCode, 0);
    // Without the remembered password there is nobody to ask.
    std::filesystem::remove(Prefix / "bin/TOVNIK.ini");
    EXPECT_EQ(Run({"--bootstrap", "20", In("Test-2026-12-22-14-3.TVK")}).ExitCode, 1);
}

TEST_F(TonvikResultsTool, TypedSurveyTextCannotRunAsAFormula) {
    WriteResults("Test-2026-12-22-14-3.TVK",
                 FullLog(FullPattern,
                         "Age: +31\r\nSetup: =HYPERLINK(\"http://evil\",\"x\")\r\nGender: Male\r\n", false));
    const TRun R = RunTool(Join(Access(), {"--csv", "f.csv", In("Test-2026-12-22-14-3.TVK")}), Root);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    const TTable T = ReadCsv(Root + "/f.csv");
    ASSERT_EQ(T.Rows.size(), 1u);
    // A field that starts with = or + gets an apostrophe in front, which makes a spreadsheet show
    // it as text. The age +31 is treated the same way although it is a harmless number.
    EXPECT_EQ(T.At(0, "setup"), "'=HYPERLINK(\"http://evil\",\"x\")");
    EXPECT_EQ(T.At(0, "age"), "'+31");
    // Searches the raw file, because the parsed table would not show how the field was written.
    EXPECT_EQ(ReadWholeFile(Root + "/f.csv").find(",=HYPERLINK"), std::string::npos);
}

TEST_F(TonvikResultsTool, BadArgumentsExitTwoAndFailedOutputsLeaveNoFile) {
    // One faulty command line and a part of the message it must give.
    struct TCase {
        std::vector<std::string> Args;
        std::string Message;
    };
    // The inputs named here do not exist; status 2 is for a faulty command line, where status 1 is
    // for inputs or outputs that failed.
    const std::vector<TCase> Cases = {
        {{}, "no results file"},
        {{"--bootstrap", "many", "x.log"}, "--bootstrap needs a whole number"},
        {{"--what", "x.log"}, "unknown option --what"},
        {{"--settings", "/no/such/settings.ini", "x.log"}, "no such file"},
    };
    for (const TCase& C : Cases) {
        const TRun R = RunTool(C.Args, Root);
        EXPECT_EQ(R.ExitCode, 2) << C.Message;
        EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
    }
    const TRun Help = RunTool({"--help"}, Root);
    EXPECT_EQ(Help.ExitCode, 0);
    EXPECT_NE(Help.Out.find("--trials-csv"), std::string::npos);

    // A missing input fails the run but not the outputs of the others; an output that cannot be
    // written leaves neither it nor a temporary beside it.
    WriteFile(In("Test-2026-12-21-9-5.log"), FullLog(SecondPattern, "", false));
    const TRun R = RunTool(Join(Access(), {"--csv", Root + "/no/such/folder/out.csv", "--json", "ok.json",
                                           In("Test-2026-12-21-9-5.log"), In("missing.TVK")}),
                           Root);
    // Two things fail in this run, the table's folder and one input. Both must be named, and the
    // JSON must still be complete.
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_NE(R.Err.find("missing.TVK"), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("out.csv"), std::string::npos) << R.Err;
    QJsonParseError Error{};
    QFile Json(QString::fromStdString(Root + "/ok.json"));
    ASSERT_TRUE(Json.open(QIODevice::ReadOnly));
    QJsonDocument::fromJson(Json.readAll(), &Error);
    EXPECT_EQ(Error.error, QJsonParseError::NoError);
    // RunTool's output file still holds the last run's text, which must contain no prompt.
    EXPECT_EQ(ReadWholeFile(Root + "/.stdout").find("Enter"), std::string::npos);
}

} // namespace

namespace {

// Listeners whose truth is known, written by tonvik-simulate as the program writes its logs, go
// through the whole analysis: every test is read and estimated, the pooled fit recovers the
// listener, and the vector plots are written with their panels and the group plot.
TEST_F(TonvikResultsTool, SimulatedLogsRunThroughTheWholeAnalysis) {
    const std::string Logs = Root + "/simulated";
    // The command goes through a shell, so the folder is put in quotes and the simulator's own
    // report is sent to /dev/null.
    const std::string Simulate = std::string(TONVIK_SIMULATE_BINARY) +
                                 " --threshold 1.5 --slope 3 --trials 20 "
                                 "--runs 60 --convergence-runs 0 --logs '" +
                                 Logs + "' > /dev/null";
    ASSERT_EQ(std::system(Simulate.c_str()), 0) << Simulate;
    ASSERT_TRUE(std::filesystem::is_regular_file(Logs + "/Sim-t20-00060.log"));

    // Simulated logs are plain text, so no installation or settings file is passed.
    const TRun R = RunTool({"--bootstrap", "100", "--pool", "listener", "--point", "0.75", "--csv", "sim.csv",
                            "--json", "sim.json", "--plot", "simplots", "--plot-format", "svg", Logs},
                           Root);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_NE(R.Out.find("Pooled estimate 1: pooled 60 completed full tests of one listener"),
              std::string::npos)
        << R.Out;
    const TTable T = ReadCsv(Root + "/sim.csv");
    ASSERT_EQ(T.Rows.size(), 61u); // 60 tests and the pooled estimate
    for (std::size_t I = 0; I < 60; ++I) {
        EXPECT_EQ(T.At(I, "kind"), "full");
        EXPECT_EQ(T.At(I, "driver"), "none (simulated listener)");
        EXPECT_EQ(T.At(I, "point_p"), "0.75");
        EXPECT_FALSE(T.At(I, "point_db").empty());
    }
    EXPECT_EQ(T.At(60, "kind"), "pooled");
    EXPECT_EQ(T.At(60, "file"), "pooled");
    // The pooled row counts the trials of all its tests: 60 * 20 = 1200.
    EXPECT_EQ(T.At(60, "trials"), "1200");
    const double Threshold = std::stod(T.At(60, "ml_db")), Slope = std::stod(T.At(60, "slope"));
    // 1200 staircase answers: ln threshold within about 0.1, ln slope within about 0.4.
    EXPECT_NEAR(std::log(Threshold / 1.5), 0.0, 0.2);
    // A bound of 0.6 in the logarithm lets the slope lie between about 1.65 and 5.47; the 0.2
    // above keeps the threshold between about 1.23 and 1.83.
    EXPECT_NEAR(std::log(Slope / 3.0), 0.0, 0.6);
    // The 95 % interval must contain the threshold the listener was simulated with.
    EXPECT_LE(std::stod(T.At(60, "ml_low95")), 1.5);
    EXPECT_GE(std::stod(T.At(60, "ml_high95")), 1.5);
    EXPECT_NE(T.At(60, "notes").find("each staircase with its own start and length"), std::string::npos);

    const QJsonObject Doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(Root + "/sim.json"))).object();
    ASSERT_EQ(Doc["pooled"].toArray().size(), 1);
    // The estimate lists the tests it was made from, so a reader of the JSON can trace it.
    EXPECT_EQ(Doc["pooled"].toArray()[0].toObject()["pooled_from"].toArray().size(), 60);

    const std::string Svg = ReadWholeFile(Root + "/simplots/Sim-t20-00001.log-test1.svg");
    EXPECT_NE(Svg.find("<g id=\"function-panel\""), std::string::npos);
    EXPECT_NE(Svg.find("<g id=\"bin\""), std::string::npos);
    EXPECT_NE(Svg.find("simulated listener (threshold 1.5 dB"),
              std::string::npos); // the title names the listener
    const std::string Group = ReadWholeFile(Root + "/simplots/group.svg");
    // Counts the entries of the group plot. Sixty means one for each test and none for the pooled
    // estimate.
    std::size_t Entries = 0;
    for (std::size_t At = Group.find("<g id=\"entry\""); At != std::string::npos;
         At = Group.find("<g id=\"entry\"", At + 1))
        ++Entries;
    EXPECT_EQ(Entries, 60u);
}

// Every file the tools write (simulated logs, tables, plots) gets the permissions the umask
// allows, no more: they carry listeners' answers.
TEST_F(TonvikResultsTool, OutputsFollowTheUmask) {
    // With mask 077 a file must come out as 0600, with 027 as 0640, both taken from 0666 with the
    // masked bits removed.
    for (const mode_t Mask : {mode_t{077}, mode_t{027}}) {
        SCOPED_TRACE(Mask);
        const std::string Out = Root + "/umask-" + std::to_string(Mask);
        std::filesystem::create_directory(Out);
        // Declared outside the block so that the run can be checked after the test's own umask is
        // back.
        TRun R;
        {
            // Child processes inherit the umask, so setting it here reaches the simulator and the
            // tool alike.
            TUmaskScope Umask(Mask);
            const std::string Simulate = std::string(TONVIK_SIMULATE_BINARY) +
                                         " --threshold 1.5 --slope 3 --trials 20 --runs 2 "
                                         "--convergence-runs 0 --logs '" +
                                         Out + "/logs' > /dev/null";
            ASSERT_EQ(std::system(Simulate.c_str()), 0) << Simulate;
            R = RunTool({"--csv", Out + "/tests.csv", "--trials-csv", Out + "/trials.csv", "--json",
                         Out + "/tests.json", "--plot", Out + "/plots", "--plot-format", "png",
                         Out + "/logs"},
                        Root);
        }
        EXPECT_EQ(R.ExitCode, 0) << R.Err;
        int Files = 0;
        for (const auto& E : std::filesystem::recursive_directory_iterator(Out)) {
            // Folders are passed over, since their permissions start from another base than 0666.
            if (!E.is_regular_file()) continue;
            ++Files;
            EXPECT_EQ(PermissionBits(E.path().string()), 0666 & ~static_cast<int>(Mask)) << E.path();
        }
        // The lower bound makes sure the loop saw files at all: two logs, three tables and at
        // least one plot per test. A group plot may come on top.
        EXPECT_GE(Files, 2 + 3 + 2) << "two logs, three tables and their plots";
    }
}

} // namespace
