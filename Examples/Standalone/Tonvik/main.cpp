// Tonvik: the listening test. Start-up and shutdown in the order the windows rely on.
#include "KEP_DspLibrary.h"
#include "KEP_PlatformApplication.h"
#include "KEP_PlatformErrorHandler.h"
#include "KEP_PlatformFonts.h"
#include "KEP_Version.h"
#include "TONVIKaudio.h"
#include "TONVIKmain.h"
#include "TONVIKsignals.h"
#include "TONVIKstudy.h"

#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* const UsageText =
    "Usage: Tonvik [--study FILE [--listener N]]\n"
    "The listening test: finds the smallest peak-filter gain difference you can hear.\n"
    "  --study FILE     run the conditions of a study file (.tvstudy)\n"
    "  --listener N     the listener's number in that study\n"
    "  --help           show this text\n"
    "  --version        show the version\n";

} // namespace

int main(int argc, char** argv) {
    // Answered before any window or sound device is touched.
    if (KEPAnswerVersionRequest(argc, argv, "Tonvik")) return 0;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    KepDspLibraryStartup();
    int Result = 0;
    {
        TKEPApplication Application(argc, argv);
        RegisterApplicationFonts();
        // A session logout or kill request ends the program as its close box does, so the
        // settings and the event log are written.
        InstallTerminationHandler();
        auto Main = std::make_unique<TFmTONVIK>();
        auto Setup = std::make_unique<TFmSetup>(*Main);
        Main->SetSetupDialog(Setup.get());
        Main->show();
        // "--study FILE [--listener N]" opens the study once the window is up; a bad line or a
        // bad study file is reported in a message and the program goes on without the study.
        std::vector<std::string> Arguments;
        for (const QString& A : QCoreApplication::arguments().mid(1)) Arguments.push_back(A.toStdString());
        const TStudyCommandLine Line = ParseStudyCommandLine(Arguments);
        if (!Line.Error.empty()) {
            QTimer::singleShot(0, Main.get(),
                               [Error = Line.Error] { ReportErrorMessage("Tonvik: " + Error); });
        } else if (!Line.StudyFile.empty()) {
            TFmTONVIK* Window = Main.get();
            QTimer::singleShot(0, Window,
                               Guarded([Window, Line] { Window->OpenStudy(Line.StudyFile, Line.Listener); }));
        }
        Result = TKEPApplication::exec();
        Main->SetSetupDialog(nullptr);
        Setup.reset();
        Main.reset();
    }
    KepDspLibraryShutdown();
    return Result;
}
