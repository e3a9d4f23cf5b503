/*
 * Runs a study as a chain of full tests in the main window and keeps its progress in the settings
 * file between runs. OpenStudy resumes stored progress or draws a new run order, then
 * StartStudyCondition sets up the run at Order[Done]. FinishStudyCondition writes that run's
 * results file, advances Done, and starts the next run, pauses or, after the last, mails the
 * files. FStudy holds the session across these calls, and its Running flag bars opening another
 * study during a test.
 */
#include "TONVIKstudy.h"

#include "KEP_PlatformErrorHandler.h"
#include "KEP_PlatformFormat.h"
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformProfile.h"
#include "KEP_TonvikFiles.h"
#include "KEP_TonvikResults.h"
#include "KEP_Types.h"
#include "TONVIKmain.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>

namespace {

const char* const ProgressSection = "Study Progress";

// True only if the whole text is one int. "12x" fails because parsing stops before the x, and a
// number too large for int fails through Ec. Value may be changed even when the result is false,
// as with "12x".
bool ParseWhole(const std::string& Text, int& Value) {
    const auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return !Text.empty() && Ec == std::errc() && Ptr == Text.data() + Text.size();
}

std::string RunsText(std::size_t N) { return std::to_string(N) + (N == 1 ? " test" : " tests"); }

} // namespace

// Values are gathered in locals and reach Session only after the checks have passed, which is what
// keeps it unchanged on failure.
bool LoadStudyProgress(const std::string& SettingsFile, TStudySession& Session) {
    const TKEPProfile Ini(SettingsFile);
    if (Ini.ReadString(ProgressSection, "File", "") != Session.Study.FileName) return false;
    const std::size_t Conditions = Session.Study.Conditions.size();
    // Each condition is run Repetitions times: 2 conditions with 3 repetitions need an Order of 6
    // entries.
    const std::size_t Runs = Conditions * static_cast<std::size_t>(Session.Study.Repetitions);
    std::vector<int> Order;
    const std::string Text = Ini.ReadString(ProgressSection, "Order", "");
    // With "2,1" the pieces are "2" and "1", stored as indices 1 and 0; At then becomes 4, past
    // the size of 3, and the loop ends. The <= makes a trailing comma or an empty text yield an
    // empty piece, which ParseWhole rejects.
    for (std::size_t At = 0; At <= Text.size();) {
        std::size_t End = Text.find(',', At);
        if (End == std::string::npos) End = Text.size();
        int Number = 0;
        if (!ParseWhole(Text.substr(At, End - At), Number) || Number < 1 ||
            static_cast<std::size_t>(Number) > Conditions)
            return false;
        Order.push_back(Number - 1);
        At = End + 1;
    }
    const int Done = Ini.ReadInteger(ProgressSection, "Done", -1);
    const int Listener = Ini.ReadInteger(ProgressSection, "Listener", 0);
    // Done must stay below Runs because Order[Done] is the next run; a study with no run left
    // cannot be resumed. The defaults of -1 and 0 make missing Done or Listener entries fail here.
    if (Order.size() != Runs || Done < 0 || static_cast<std::size_t>(Done) >= Runs || Listener < 1)
        return false;
    std::vector<std::string> Files;
    // Only the first Done entries are read, so higher-numbered results left in the section from an
    // earlier listener do no harm.
    for (int I = 1; I <= Done; ++I)
        Files.push_back(Ini.ReadString(ProgressSection, "Result " + std::to_string(I), ""));
    Session.Listener = Listener;
    Session.Order = std::move(Order);
    Session.Done = static_cast<std::size_t>(Done);
    Session.ResultsFiles = std::move(Files);
    return true;
}

void SaveStudyProgress(const std::string& SettingsFile, const TStudySession& Session) {
    const TKEPProfile Ini(SettingsFile);
    std::string Order;
    // Order holds indices, but the file gets each condition's Number. LoadStudyProgress turns
    // these back with Number - 1, so the conditions must be numbered from 1 in the order of the
    // vector. at() throws if an index lies outside it.
    for (const int I : Session.Order)
        Order += (Order.empty() ? "" : ",") +
                 std::to_string(Session.Study.Conditions.at(static_cast<std::size_t>(I)).Number);
    Ini.WriteString(ProgressSection, "File", Session.Study.FileName);
    Ini.WriteInteger(ProgressSection, "Listener", Session.Listener);
    Ini.WriteString(ProgressSection, "Order", Order);
    Ini.WriteInteger(ProgressSection, "Done", static_cast<int>(Session.Done));
    for (std::size_t I = 0; I < Session.ResultsFiles.size(); ++I)
        Ini.WriteString(ProgressSection, "Result " + std::to_string(I + 1), Session.ResultsFiles[I]);
}

void ClearStudyProgress(const std::string& SettingsFile) {
    const TKEPProfile Ini(SettingsFile);
    // The section is blanked rather than deleted: without its file name, LoadStudyProgress no
    // longer matches the study. A settings file that has no such section is not given one.
    if (Ini.SectionExists(ProgressSection)) {
        Ini.WriteString(ProgressSection, "File", "");
        Ini.WriteInteger(ProgressSection, "Done", 0);
    }
}

// Parsing stops at the first bad value. If an option is repeated, the last value counts. Arguments
// that match neither option are passed over without an error.
TStudyCommandLine ParseStudyCommandLine(const std::vector<std::string>& Arguments) {
    TStudyCommandLine Line;
    for (std::size_t I = 0; I < Arguments.size(); ++I) {
        const std::string& A = Arguments[I];
        for (const std::string Option : {"--study", "--listener"}) {
            std::string Value;
            if (A == Option) {
                if (I + 1 >= Arguments.size()) {
                    Line.Error = Option + " needs a value";
                    return Line;
                }
                // The next argument is consumed as the value whatever it looks like, so "--study
                // --listener" takes "--listener" as the file. A still refers to the option itself,
                // so the rest of the inner loop does not test the value as an option.
                Value = Arguments[++I];
            } else if (A.rfind(Option + "=", 0) == 0) {
                // The value starts after the equals sign: "--listener=7" is cut at position 11,
                // leaving "7".
                Value = A.substr(Option.size() + 1);
            } else {
                continue;
            }
            // An explicit listener number of 0 is an error, so Listener == 0 in the result
            // reliably means that none was given.
            if (Option == "--study") {
                if (Value.empty()) Line.Error = "--study needs a study file";
                Line.StudyFile = Value;
            } else if (int N = 0; !ParseWhole(Value, N) || N < 1 || N > StudyMaxListener) {
                Line.Error = "--listener needs a listener number from 1 to " +
                             std::to_string(StudyMaxListener) + ", not \"" + Value + "\"";
            } else {
                Line.Listener = N;
            }
            if (!Line.Error.empty()) return Line;
        }
    }
    // Checked after the loop because the two options may come in either order.
    if (Line.Listener > 0 && Line.StudyFile.empty()) Line.Error = "--listener is given without --study";
    return Line;
}

// ---- The window's part -------------------------------------------------------------------

bool TFmTONVIK::StudyConditionRunning() const { return FStudy && FStudy->Running; }

void TFmTONVIK::MiTestOpenStudyClick() {
    std::string FileName;
    // ChooseStudyFile, when set, replaces the dialog. Either way an empty name means that nothing
    // was chosen, and the current state stays.
    if (ChooseStudyFile) {
        FileName = ChooseStudyFile();
    } else {
        QFileDialog Dialog(this, QStringLiteral("Open a study"));
        Dialog.setNameFilter(QStringLiteral("Study Files (*.tvstudy)"));
        Dialog.setFileMode(QFileDialog::ExistingFile);
        if (Dialog.exec() == QDialog::Accepted && !Dialog.selectedFiles().isEmpty())
            FileName = Dialog.selectedFiles().front().toStdString();
    }
    if (!FileName.empty()) OpenStudy(FileName);
}

// The session is built in a local object and moved into FStudy only when the listener and order
// are settled, so an exception or a cancelled prompt before that leaves FStudy as it was. A
// ListenerNumber of 0 or less means that the listener is still to be asked for.
void TFmTONVIK::OpenStudy(const std::string& FileName, int ListenerNumber) {
    if (StudyConditionRunning()) throw EKEPError("A test of the study is under way; finish it first.");
    auto Session = std::make_unique<TStudySession>();
    Session->Study = ReadStudyFile(FileName);
    const auto Ask = [this](const std::string& Title, const std::string& Text, const std::string& Yes,
                            const std::string& No) {
        if (AskStudyChoice) return AskStudyChoice(Title, Text, Yes, No);
        QMessageBox Box(QMessageBox::Question, QString::fromStdString(Title), QString::fromStdString(Text),
                        QMessageBox::NoButton, this);
        QPushButton* YesButton = Box.addButton(QString::fromStdString(Yes), QMessageBox::AcceptRole);
        Box.addButton(QString::fromStdString(No), QMessageBox::RejectRole);
        Box.exec();
        // Closing the box in any way other than the Yes button counts as No.
        return Box.clickedButton() == YesButton;
    };
    const std::string& Name = Session->Study.Name;
    bool Resumed = false;
    // Progress is loaded into a copy, so answering "Start anew" leaves Session without the stored
    // order and results. If the caller names a different listener from the stored one, the
    // question is skipped and a new run order is drawn.
    if (TStudySession Stored = *Session; LoadStudyProgress(FSettingsFileName, Stored) &&
                                         (ListenerNumber <= 0 || ListenerNumber == Stored.Listener)) {
        const std::size_t Runs = Stored.Order.size();
        if (Ask("Open Study",
                "Listener " + std::to_string(Stored.Listener) + " has finished " + RunsText(Stored.Done) +
                    " of " + std::to_string(Runs) + " of the study \"" + Name + "\".\nGo on with test " +
                    std::to_string(Stored.Done + 1) + "?",
                "Go on", "Start anew")) {
            *Session = std::move(Stored);
            Resumed = true;
        }
    }
    if (!Resumed) {
        int Listener = ListenerNumber;
        // A number above 0 is used without a range check here, so the caller must keep it within
        // StudyMaxListener, as ParseStudyCommandLine does.
        if (Listener <= 0) {
            Listener = 1;
            bool Ok = false;
            if (AskListenerNumber) {
                Ok = AskListenerNumber(Listener);
            } else {
                Listener =
                    QInputDialog::getInt(this, QStringLiteral("Open Study"),
                                         QString::fromStdString("Study \"" + Name + "\"\n\nListener number:"),
                                         1, 1, StudyMaxListener, 1, &Ok);
            }
            // Cancelling keeps the stored progress, which is cleared only further down.
            if (!Ok) return;
            if (Listener < 1 || Listener > StudyMaxListener)
                throw EKEPError("The listener number must lie between 1 and " +
                                std::to_string(StudyMaxListener) + ".");
        }
        Session->Listener = Listener;
        // The seed is not stored. Resuming relies on the saved Order, so the draw never has to be
        // repeated.
        const auto Seed =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            static_cast<std::uint64_t>(std::time(nullptr));
        Session->Order = StudyRunOrder(Session->Study, Listener, Seed);
        // The save that follows needs its leading :: because the member SaveStudyProgress() hides
        // the free function, and the member would save FStudy, which does not hold this session
        // yet.
        ClearStudyProgress(FSettingsFileName);
        ::SaveStudyProgress(FSettingsFileName, *Session);
    }
    FStudy = std::move(Session);
    // A listener who resumes after at least one finished run is not shown the instructions again.
    if (!FStudy->Study.Instructions.empty() && FStudy->Done == 0) {
        if (ShowStudyText)
            ShowStudyText(Name, FStudy->Study.Instructions);
        else
            QMessageBox::information(this, QString::fromStdString(Name),
                                     QString::fromStdString(FStudy->Study.Instructions));
    }
    StartStudyCondition();
}

void TFmTONVIK::EnableTestMenu(bool Enabled) {
    for (QAction* A : {MiTestStart, MiTestOpenStudy, MiTestTrainingGain, MiTestFullGainReference})
        A->setEnabled(Enabled);
}

// Needs FStudy set and Done below the size of Order. Checks that can refuse the run come before
// the sliders and the procedure are touched; when they throw, Done is unchanged and the same run
// is next when the study is reopened.
void TFmTONVIK::StartStudyCondition() {
    TStudySession& S = *FStudy;
    const int Index = S.Order.at(S.Done);
    const TStudyCondition& C = S.Study.Conditions.at(static_cast<std::size_t>(Index));
    // As for a full test: without sound the results would be worthless, so the test waits.
    RetryAudio();
    if (const std::string Problem = AudioProblem(); !Problem.empty()) {
        ShowAudioState();
        throw EKEPError(
            Problem + ".\n\nTest " + std::to_string(S.Done + 1) + " of the study \"" + S.Study.Name +
            "\" is not started. Choose a working driver under Settings > Audio, then open the study "
            "again to go on.");
    }
    // The signal is selected (and logged) for every run: the log of each results file names it.
    if (C.SignalFile.empty()) {
        MiPinkNoiseClick();
    } else {
        if (!TTonvikAudioEngine::SourceFileExists(C.SignalFile.c_str()))
            throw EKEPError("The signal of condition " + std::to_string(C.Number) + ", " + C.SignalFile +
                            ", does not exist any more.");
        SelectAudioFile(C.SignalFile);
    }
    // The condition's filter and its first trial reach the audio thread as one set.
    const TTonvikAudioEngine::TUpdate Update(*FEngine);
    // The controls are locked so that the listener cannot move the filter away from the condition
    // under test.
    SliderGain->SetEnabled(false);
    SliderFrequency->SetPosition(static_cast<float>(C.Frequency));
    SliderFrequency->SetEnabled(false);
    SliderBandwidth->SetPosition(static_cast<float>(C.Bandwidth));
    SliderBandwidth->SetEnabled(false);
    FEngine->SetFilterFrequency(FAppliedFrequency);
    FEngine->SetFilterBandwidth(FAppliedBandwidth);
    FProcedure->BeginTest(C.Trials, true, C.Start);
    GbEQFilter->SetVisible(false);
    FProcedure->LogEvent("Full test started");
    LogProgramLine();
    FEventLog->Add(TimeStamp() + " - " +
                   StudyLogMessage(S.Study, S.Listener, Index, static_cast<int>(S.Done) + 1));
    LbInformation->SetCaption("Test " + std::to_string(S.Done + 1) + " of " + std::to_string(S.Order.size()));
    SetClientHeight(LbInformation->Top() + LbInformation->Height() + 8);
    // Set only after the setup has gone through, so an exception on the way does not leave the
    // session marked as running, which would make OpenStudy refuse the study.
    S.Running = true;
    EnableTestMenu(false);
}

void TFmTONVIK::FinishStudyCondition() {
    TStudySession& S = *FStudy;
    S.Running = false;
    EnableTestMenu(true);
    BtMedia->SetButtonState(TMediaButtonState::mbsPlay);
    AsioHost->SetActive(false);
    LbInformation->SetCaption("Test Done");
    SetClientHeight(BtMedia->Top() + BtMedia->Height() + 4);
    // Done does not count the current run yet: with 6 runs, the last one ends while Done is 5.
    const bool Last = S.Done + 1 >= S.Order.size();
    // The survey answers and the player's file name must be in the log before its text is taken
    // for the results file below.
    if (Last) LogSurveyAnswers();
    if (!Player->Filename().empty()) FEventLog->Add(Player->Filename());
    const std::time_t Now = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Now, &Local);
    const std::string FileName = WriteNewResultsFile(ResultsBaseName(DataFolder(), Local), FEventLog->Text());
    FLastResultsFile = FileName;
    // The log is emptied only after the file has been written; if writing throws, the entries are
    // still there. The next run then starts with an empty log.
    FEventLog->Clear();
    // The file name and the count advance together, so "Result 1" to "Result Done" in the settings
    // match the finished runs.
    S.ResultsFiles.push_back(FileName);
    ++S.Done;
    if (!Last) {
        // Saved before the question, so the finished run is kept even if the program ends during
        // the pause.
        SaveStudyProgress();
        const std::string Text = "Test " + std::to_string(S.Done) + " of " + std::to_string(S.Order.size()) +
                                 " is done. Rest as long as you like, then go on with the next test.";
        const bool GoOn = AskStudyChoice ? AskStudyChoice("Pause", Text, "Go on", "Stop here") : [&] {
            QMessageBox Box(QMessageBox::Information, QStringLiteral("Pause"), QString::fromStdString(Text),
                            QMessageBox::NoButton, this);
            QPushButton* Yes = Box.addButton(QStringLiteral("Go on"), QMessageBox::AcceptRole);
            Box.addButton(QStringLiteral("Stop here"), QMessageBox::RejectRole);
            Box.exec();
            return Box.clickedButton() == Yes;
        }();
        if (GoOn) {
            StartStudyCondition();
        } else {
            LbInformation->SetCaption("Study paused: open it again to go on");
            // S refers to the object destroyed here, so it must not be used afterwards.
            FStudy.reset();
        }
        return;
    }
    ClearStudyProgress(FSettingsFileName);
    const TKEPProfile Install(InstallationSettingsFileName());
    // A collector named in the study takes precedence over the one in the installation settings.
    const std::string To =
        S.Study.Collector.empty() ? Install.ReadString("Results", "Collector", "") : S.Study.Collector;
    TMailFields Fields{{"to", To},
                       {"subject", "TVK Equalizer Test Results"},
                       {"body", "This is an automated message containing the test results of the study " +
                                    S.Study.Name + " (listener " + std::to_string(S.Listener) + ")"}};
    // A results file removed by hand since its condition ended cannot go along; the rest do.
    std::vector<std::string> Missing;
    std::vector<std::string> Attached;
    for (const std::string& Name : S.ResultsFiles) {
        if (!FileExists(Name)) {
            Missing.push_back(Name);
        } else if (std::find(Attached.begin(), Attached.end(), Name) == Attached.end()) {
            // Numbering by Attached.size() leaves no gaps: if the second of three files is
            // missing, the others become attachment0 and attachment1. A name listed twice is
            // attached once.
            Fields.emplace_back("attachment" + std::to_string(Attached.size()), Name);
            Attached.push_back(Name);
        }
    }
    // Everything needed from the session has been copied into Fields and Missing by now, since S
    // ends with FStudy.
    FStudy.reset();
    LbInformation->SetCaption("Study Done");
    if (!Missing.empty()) {
        std::string Text = "These results files of the study are gone and cannot be sent:";
        for (const std::string& Name : Missing) Text += "\n" + Name;
        ReportErrorMessage(Text);
    }
    SendMailViaMapi(this, Fields);
}

void TFmTONVIK::SaveStudyProgress() const {
    if (FStudy) ::SaveStudyProgress(FSettingsFileName, *FStudy);
}
