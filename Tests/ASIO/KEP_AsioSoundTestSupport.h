// Shared parts of the tests that play through a real sound server: environment variables set for
// one case and restored afterwards, ending a helper process the test started, and the measures
// taken of what arrived.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Sets environment variables for the lifetime of the object; the destructor puts back what was
// there before (or removes what was not).
class TSoundTestEnvironment {
public:
    TSoundTestEnvironment() = default;
    TSoundTestEnvironment(const TSoundTestEnvironment&) = delete;
    TSoundTestEnvironment& operator=(const TSoundTestEnvironment&) = delete;
    void Set(const char* Name, const std::string& Value) {
        const char* V = std::getenv(Name);
        FOld.emplace_back(Name, V ? std::optional<std::string>(V) : std::nullopt);
        setenv(Name, Value.c_str(), 1);
    }
    ~TSoundTestEnvironment() {
        for (auto It = FOld.rbegin(); It != FOld.rend(); ++It)
            if (It->second)
                setenv(It->first.c_str(), It->second->c_str(), 1);
            else
                unsetenv(It->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FOld;
};

// Ends the child process Pid: Signal first, then up to Tries waits of 20 ms for it to exit,
// then SIGKILL; the child is reaped and Pid set to -1. Nothing for a Pid <= 0.
inline void EndChildProcess(pid_t& Pid, int Signal, int Tries) {
    if (Pid <= 0) return;
    kill(Pid, Signal);
    for (int i = 0; i < Tries; ++i) {
        if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
            Pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
}

// Amplitude of the component at Frequency (Goertzel), normalised so a sine of amplitude A gives A.
// Stride steps through interleaved samples.
inline double SoundAmplitude(const float* X, std::size_t N, double Frequency, double Rate,
                             std::size_t Stride = 1) {
    const double W = 2.0 * M_PI * Frequency / Rate, C = 2.0 * std::cos(W);
    double S1 = 0.0, S2 = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        const double S0 = X[i * Stride] + C * S1 - S2;
        S2 = S1;
        S1 = S0;
    }
    const double Re = S1 - S2 * std::cos(W), Im = S2 * std::sin(W);
    return 2.0 * std::sqrt(Re * Re + Im * Im) / static_cast<double>(N);
}

inline double SoundRms(const float* X, std::size_t N, std::size_t Stride = 1) {
    double Sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) Sum += static_cast<double>(X[i * Stride]) * X[i * Stride];
    return std::sqrt(Sum / static_cast<double>(N));
}

// Normalised autocorrelation at Lag samples over the first N samples: 1 for a signal that repeats
// itself after Lag samples (a block played again and again), cos(2 pi f Lag / rate) for a sine.
inline double SoundAutocorrelation(const float* X, std::size_t N, std::size_t Lag, std::size_t Stride = 1) {
    double Cross = 0.0, Energy0 = 0.0, Energy1 = 0.0;
    for (std::size_t i = 0; i + Lag < N; ++i) {
        const double A = X[i * Stride], B = X[(i + Lag) * Stride];
        Cross += A * B;
        Energy0 += A * A;
        Energy1 += B * B;
    }
    return Energy0 > 0.0 && Energy1 > 0.0 ? Cross / std::sqrt(Energy0 * Energy1) : 0.0;
}
