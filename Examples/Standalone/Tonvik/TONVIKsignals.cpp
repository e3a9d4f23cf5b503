/*
 * Turns termination signals into an orderly end on the Qt event loop, with one pipe shared by the
 * signal handler and the notifier.
 */
#include "TONVIKsignals.h"

#include "KEP_PlatformApplication.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int Pipe[2] = {-1, -1};

void OnSignal(int) {
    // write may change errno, which the interrupted code could be about to read.
    const int SavedErrno = errno;
    const char Byte = 1;
    [[maybe_unused]] const ssize_t N = ::write(Pipe[1], &Byte, 1);
    errno = SavedErrno;
}

} // namespace

void InstallTerminationHandler() {
    if (Pipe[0] >= 0 || ::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* Notifier = new QSocketNotifier(Pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(Notifier, &QSocketNotifier::activated, qApp, [] {
        char Buffer[16];
        // The pipe is non-blocking, so this drains every queued byte and stops; several pending
        // signals give one request.
        while (::read(Pipe[0], Buffer, sizeof(Buffer)) > 0) {
        }
        RequestApplicationEnd();
    });
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGHUP, &Action, nullptr);
}
