#include "KEP_PlatformApplication.h"

#include "KEP_PlatformErrorHandler.h"

bool TKEPApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}
