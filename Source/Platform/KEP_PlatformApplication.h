// The program's application object: a QApplication whose event delivery hands every exception
// that escapes a handler to the global error handler (KEP_PlatformErrorHandler.h) instead of
// ending the program. Create it first in main, on the thread that runs the windows.
#pragma once

#include <QApplication>

class TKEPApplication : public QApplication {
public:
    TKEPApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}
    bool notify(QObject* Receiver, QEvent* Event) override;
};
