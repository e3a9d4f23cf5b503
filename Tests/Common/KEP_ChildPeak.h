// Peak memory of one piece of work, measured in a child process of its own so that the peaks of
// several pieces do not hide each other: the child resets its high-water mark of resident memory
// (/proc/self/clear_refs), runs the work and reports how far the mark rose above where it
// started, with the work's own text, through a pipe. Linux only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

// AddressSanitizer's shadow memory and quarantine make memory figures meaningless.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEP_MEMORY_FIGURES_MEANINGFUL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEP_MEMORY_FIGURES_MEANINGFUL 0
#endif
#endif
#ifndef KEP_MEMORY_FIGURES_MEANINGFUL
#define KEP_MEMORY_FIGURES_MEANINGFUL 1
#endif

// A "VmHWM:"-style line of /proc/self/status in KiB, -1 when missing.
inline long ProcStatusKiB(const char* Key) {
    std::ifstream In("/proc/self/status");
    std::string Line;
    const std::size_t N = std::strlen(Key);
    while (std::getline(In, Line))
        if (Line.compare(0, N, Key) == 0) return std::stol(Line.substr(N));
    return -1;
}

struct TChildPeak {
    bool Measured = false; // the child ran, reset its mark and reported
    long RiseKiB = -1;     // how far the high-water mark rose during the work
    double Seconds = 0;    // wall time of the work inside the child
    std::string Text;      // what the work returned, or the text of what it threw
};

// Without a sanitizer the child's address space is also capped at LimitMiB above its size, so
// that work gone wrong fails quickly instead of taking the machine's memory.
inline TChildPeak MeasureInChild(const std::function<std::string()>& Work, long LimitMiB = 1024) {
    TChildPeak R;
    int Pipe[2];
    if (::pipe(Pipe) != 0) return R;
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        ::close(Pipe[0]);
        if (KEP_MEMORY_FIGURES_MEANINGFUL && LimitMiB > 0) {
            const long SizeKiB = ProcStatusKiB("VmSize:");
            const rlimit Cap{static_cast<rlim_t>((SizeKiB + LimitMiB * 1024) * 1024),
                             static_cast<rlim_t>((SizeKiB + LimitMiB * 1024) * 1024)};
            if (SizeKiB > 0) ::setrlimit(RLIMIT_AS, &Cap);
        }
        bool Reset = false;
        if (std::FILE* F = std::fopen("/proc/self/clear_refs", "w")) {
            Reset = std::fputs("5", F) >= 0;
            Reset = std::fclose(F) == 0 && Reset;
        }
        const long Before = ProcStatusKiB("VmHWM:");
        const auto Start = std::chrono::steady_clock::now();
        std::string Text;
        try {
            Text = Work();
        } catch (const std::exception& E) {
            Text = E.what();
        } catch (...) {
            Text = "(unknown exception)";
        }
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        const long After = ProcStatusKiB("VmHWM:");
        const std::string Out = std::to_string(Reset && Before >= 0 && After >= 0 ? After - Before : -1) +
                                " " + std::to_string(Seconds) + "\n" + Text;
        std::size_t Done = 0;
        while (Done < Out.size()) {
            const ssize_t W = ::write(Pipe[1], Out.data() + Done, Out.size() - Done);
            if (W <= 0) break;
            Done += static_cast<std::size_t>(W);
        }
        ::_exit(0);
    }
    ::close(Pipe[1]);
    if (Pid < 0) {
        ::close(Pipe[0]);
        return R;
    }
    std::string All;
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
        All.append(Buffer, static_cast<std::size_t>(N));
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    const std::size_t Eol = All.find('\n');
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0 || Eol == std::string::npos) return R;
    std::sscanf(All.c_str(), "%ld %lf", &R.RiseKiB, &R.Seconds);
    R.Text = All.substr(Eol + 1);
    R.Measured = R.RiseKiB >= 0;
    return R;
}
