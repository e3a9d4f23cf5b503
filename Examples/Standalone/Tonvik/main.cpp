// Tonvik: the listening test. Start-up and shutdown in the order the windows rely on.
#include "KEP_DspLibrary.h"
#include "KEP_PlatformApplication.h"
#include "KEP_PlatformErrorHandler.h"
#include "KEP_PlatformFonts.h"
#include "TONVIKaudio.h"
#include "TONVIKmain.h"
#include "TONVIKsignals.h"

#include <memory>

int main(int argc, char** argv) {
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
        Result = TKEPApplication::exec();
        Main->SetSetupDialog(nullptr);
        Setup.reset();
        Main.reset();
    }
    KepDspLibraryShutdown();
    return Result;
}
