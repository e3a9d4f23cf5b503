#include "KEP_PlatformApplication.h"

#include "KEP_PlatformErrorHandler.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace {

bool EndRequested = false;
QPointer<QTimer> Sweeper;

// Answers what waits for the user: pop-ups close, modal dialogs are rejected (a dialog that
// refuses is hidden, which also ends its exec()).
void CloseModalWindows() {
    for (int Guard = 0; Guard < 100; ++Guard) {
        if (QWidget* Popup = QApplication::activePopupWidget()) {
            Popup->close();
            if (QApplication::activePopupWidget() == Popup) Popup->hide();
            continue;
        }
        QWidget* Modal = QApplication::activeModalWidget();
        if (!Modal) return;
        if (auto* Dialog = qobject_cast<QDialog*>(Modal))
            Dialog->done(QDialog::Rejected);
        else
            Modal->close();
        if (QApplication::activeModalWidget() == Modal) Modal->hide();
    }
}

} // namespace

bool TKEPApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

void RequestApplicationEnd() {
    if (!QApplication::instance()) return;
    const bool First = !EndRequested;
    EndRequested = true;
    CloseModalWindows();
    if (First) QApplication::closeAllWindows();
    // Every loop of the thread returns, the nested ones of dialogs included.
    QCoreApplication::exit(0);
    if (!Sweeper) {
        // A dialog opened by the code that runs on after the loops (an error report at
        // shutdown) must not wait for an answer either.
        Sweeper = new QTimer(QCoreApplication::instance());
        Sweeper->setInterval(20);
        QObject::connect(Sweeper, &QTimer::timeout, Sweeper, [] { CloseModalWindows(); });
        Sweeper->start();
    }
}

bool ApplicationEndRequested() { return EndRequested; }
