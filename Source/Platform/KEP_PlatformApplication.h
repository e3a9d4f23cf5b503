// The program's application object: a QApplication whose event delivery hands every exception
// that escapes a handler to the global error handler (KEP_PlatformErrorHandler.h) instead of
// ending the program. Create it first in main, on the thread that runs the windows.
//
// Ending on request (a termination signal, a session logout): RequestApplicationEnd() marks
// the program as ending, answers every open modal dialog and pop-up as its close box would
// (dialogs are rejected, also the ones that open later, until the application object goes),
// closes the top-level windows (their close handlers run as for the close box) and makes every
// running event loop return, nested ones included; a loop started afterwards returns at once
// until the application's own loop has returned. The code after the loops then runs its normal
// shutdown. ApplicationEndRequested() tells code that would wait for a person (an error
// dialog, a mail client) that nobody is there to answer. Works with any QApplication.
// User-interface thread only.
#pragma once

#include <QApplication>

class TKEPApplication : public QApplication {
public:
    TKEPApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}
    bool notify(QObject* Receiver, QEvent* Event) override;
};

void RequestApplicationEnd();
bool ApplicationEndRequested();
