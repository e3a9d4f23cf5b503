// Damaged and hostile results files read by the result viewer's read path and by the built
// tonvik-results program: the time each takes and how far it raises the peak of resident memory
// above where the reader started. Every read runs in a child process of its own, so that one
// file's peak cannot hide another's. Goal: each file refused or read in under 1 s and under
// 64 MB above the resting size.
//
// The viewer read: ExpandResultsFileToLog in a forked child, its high-water mark reset before
// the read (counter "peak_rise_MiB"). The tool: the real program run on the file alone, its
// ru_maxrss minus that of a run on a real results file ("peak_over_rest_MiB"); its time includes
// starting the program (a run on the real file is listed for comparison).
#include "KEP_ChildPeak.h"
#include "KEP_DamagedLogs.h"
#include "KEP_PlatformPassword.h"
#include "KEP_TonvikResults.h"
#include "KEP_Types.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string Password = "bench-pass";

struct TFolder {
    std::string Root;
    TFolder() {
        char Template[] = "/tmp/bench-damaged-XXXXXX";
        if (!::mkdtemp(Template)) std::abort();
        Root = Template;
        Write(Root + "/install.ini",
              "[Viewer]\r\nPassword Hash=" + MakePasswordHash(Password, 1000) + "\r\n");
        Write(Root + "/settings.ini", "[Decrypt]\r\nPassword=" + Password + "\r\n");
        Write(Root + "/real-rest.TVK", DeflateText(RealLogText()));
    }
    ~TFolder() {
        std::error_code Ec;
        std::filesystem::remove_all(Root, Ec);
    }
    static void Write(const std::string& Name, const std::string& Bytes) {
        std::ofstream(Name, std::ios::binary) << Bytes;
    }
};

TFolder& Folder() {
    static TFolder F;
    return F;
}

struct TToolRun {
    double Seconds = 0;
    long MaxRssKiB = -1;
    int Status = -1;
};

TToolRun RunTool(const std::string& File) {
    const TFolder& F = Folder();
    std::vector<std::string> Args = {TONVIK_RESULTS_BINARY,
                                     "--install",
                                     F.Root + "/install.ini",
                                     "--settings",
                                     F.Root + "/settings.ini",
                                     "--quiet",
                                     File};
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        ::setsid();
        const int Null = ::open("/dev/null", O_RDWR);
        ::dup2(Null, 0);
        ::dup2(Null, 1);
        ::dup2(Null, 2);
        ::execv(Argv[0], Argv.data());
        ::_exit(127);
    }
    TToolRun R;
    int Status = 0;
    rusage Usage{};
    ::wait4(Pid, &Status, 0, &Usage);
    R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    R.MaxRssKiB = Usage.ru_maxrss;
    R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return R;
}

void ViewerRead(benchmark::State& State, const TDamagedLog& Row) {
    const std::string Name = Folder().Root + "/viewer-" + Row.Name;
    TFolder::Write(Name, Row.Make());
    long Peak = 0;
    bool Refused = false;
    for (auto _ : State) {
        const TChildPeak P = MeasureInChild(
            [&] {
                try {
                    ExpandResultsFileToLog(Name);
                    return std::string("wrote");
                } catch (const EKEPError&) {
                    return std::string("refused");
                }
            },
            0);
        if (!P.Measured) {
            State.SkipWithError("the child did not report");
            return;
        }
        State.SetIterationTime(P.Seconds);
        Peak = std::max(Peak, P.RiseKiB);
        Refused = P.Text == "refused";
    }
    State.counters["peak_rise_MiB"] = static_cast<double>(Peak) / 1024.0;
    State.counters["refused"] = Refused ? 1 : 0;
}

void ToolRun(benchmark::State& State, const std::string& File) {
    const long Rest = RunTool(Folder().Root + "/real-rest.TVK").MaxRssKiB;
    long Peak = 0;
    int Status = -1;
    for (auto _ : State) {
        const TToolRun R = RunTool(File);
        State.SetIterationTime(R.Seconds);
        Peak = std::max(Peak, R.MaxRssKiB);
        Status = R.Status;
    }
    State.counters["peak_over_rest_MiB"] = static_cast<double>(Peak - Rest) / 1024.0;
    State.counters["rest_MiB"] = static_cast<double>(Rest) / 1024.0;
    State.counters["exit_status"] = Status;
}

const bool Registered = [] {
    static const std::vector<TDamagedLog> Rows = DamagedLogs();
    for (const TDamagedLog& Row : Rows) {
        benchmark::RegisterBenchmark(("ViewerRead/" + DamagedLogRowName(Row.Name)).c_str(),
                                     [&Row](benchmark::State& S) { ViewerRead(S, Row); })
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ToolRun/" + DamagedLogRowName(Row.Name)).c_str(),
                                     [&Row](benchmark::State& S) {
                                         const std::string File = Folder().Root + "/tool-" + Row.Name;
                                         TFolder::Write(File, Row.Make());
                                         ToolRun(S, File);
                                     })
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
