/*
 * Reads one line from the terminal with echo off and puts the settings back afterwards, on a
 * normal end as on a handled signal. AskPasswordOnTerminal first saves the settings in the
 * file-level variables, then lets TSignalGuard install RestoreAndReraise, which reads them. The
 * earlier handlers return when the guard leaves its block, after the settings are restored.
 */
#include "TonvikResultsPrompt.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace {

// What the signal handler needs to put the terminal back; written before the handlers are
// installed and only read by them.
volatile sig_atomic_t SavedValid = 0;
int SavedFd = -1;
struct termios SavedSettings {};

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

void RestoreAndReraise(int Signal) {
    // TCSAFLUSH drops unread input too, so a half-typed password does not reach the shell.
    if (SavedValid) tcsetattr(SavedFd, TCSAFLUSH, &SavedSettings);
    // A new line, so the shell prompt does not continue the password line.
    if (SavedFd >= 0) {
        const ssize_t Ignored = ::write(SavedFd, "\n", 1);
        (void)Ignored;
    }
    // The default action must be back before the raise, or this handler would run again. The
    // signal stays blocked until the handler returns and takes effect then.
    std::signal(Signal, SIG_DFL);
    std::raise(Signal);
}

class TSignalGuard {
public:
    TSignalGuard() {
        struct sigaction Action {};
        Action.sa_handler = RestoreAndReraise;
        sigemptyset(&Action.sa_mask);
        for (std::size_t I = 0; I < std::size(HandledSignals); ++I)
            sigaction(HandledSignals[I], &Action, &FOld[I]);
    }
    ~TSignalGuard() {
        for (std::size_t I = 0; I < std::size(HandledSignals); ++I)
            sigaction(HandledSignals[I], &FOld[I], nullptr);
    }
    TSignalGuard(const TSignalGuard&) = delete;
    TSignalGuard& operator=(const TSignalGuard&) = delete;

private:
    struct sigaction FOld[std::size(HandledSignals)]{};
};

// Goes on after a short write or an interruption; gives up silently on any other error.
void WriteAll(int Fd, const char* Data, std::size_t Size) {
    while (Size > 0) {
        const ssize_t N = ::write(Fd, Data, Size);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return;
        Data += N;
        Size -= static_cast<std::size_t>(N);
    }
}

} // namespace

TPromptResult AskPasswordOnTerminal(const std::string& Prompt, std::string& Entered) {
    Entered.clear();
    int InFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    int OutFd = InFd;
    bool OwnFd = InFd >= 0;
    if (InFd < 0) {
        if (!::isatty(STDIN_FILENO)) return TPromptResult::prNoTerminal;
        InFd = STDIN_FILENO;
        OutFd = STDERR_FILENO;
    }

    struct termios Old {};
    const bool HaveSettings = tcgetattr(InFd, &Old) == 0;
    if (!HaveSettings) {
        if (OwnFd) ::close(InFd);
        return TPromptResult::prNoTerminal;
    }

    TPromptResult Result = TPromptResult::prCancelled;
    {
        SavedFd = InFd;
        SavedSettings = Old;
        SavedValid = 1;
        TSignalGuard Guard;
        struct termios Quiet = Old;
        // ECHONL goes off as well, so the user's Enter is not echoed and the line break is written
        // at the end. ICANON leaves Backspace to the terminal: read sees finished lines.
        Quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
        Quiet.c_lflag |= ICANON;
        // Echo goes off before the prompt shows, so nothing typed after it can be echoed.
        tcsetattr(InFd, TCSAFLUSH, &Quiet);
        WriteAll(OutFd, Prompt.data(), Prompt.size());

        // Room up front keeps growth up to 256 characters from leaving copies of the text in freed
        // memory.
        Entered.reserve(256);
        char Ch = 0;
        for (;;) {
            const ssize_t N = ::read(InFd, &Ch, 1);
            if (N < 0 && errno == EINTR) continue;
            if (N <= 0) break;
            if (Ch == '\n' || Ch == '\r') {
                Result = TPromptResult::prEntered;
                break;
            }
            Entered += Ch;
        }
        Ch = 0;
        // The settings come back before SavedValid is cleared; a signal in between merely restores
        // them twice.
        tcsetattr(InFd, TCSAFLUSH, &Old);
        SavedValid = 0;
        WriteAll(OutFd, "\n", 1);
    }
    SavedFd = -1;
    if (OwnFd) ::close(InFd);
    if (Result != TPromptResult::prEntered) {
        // Clear what was typed before the input ended.
        std::fill(Entered.begin(), Entered.end(), '\0');
        Entered.clear();
    }
    return Result;
}
