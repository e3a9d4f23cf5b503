// A child program for the process tests: writes each argument it received between '[' and ']'
// on a line of its own to standard output, "err" to standard error, and exits with the number
// of arguments. Arguments are UTF-8 on every system.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

// The C runtime's narrow arguments are in the code page: take the UTF-16 command line instead.
static std::vector<std::string> Arguments() {
    std::vector<std::string> Out;
    int Count = 0;
    wchar_t** List = CommandLineToArgvW(GetCommandLineW(), &Count);
    for (int i = 1; List && i < Count; ++i) {
        const int Size = WideCharToMultiByte(CP_UTF8, 0, List[i], -1, nullptr, 0, nullptr, nullptr);
        std::string Text(static_cast<std::size_t>(Size > 0 ? Size - 1 : 0), '\0');
        if (Size > 1) WideCharToMultiByte(CP_UTF8, 0, List[i], -1, Text.data(), Size, nullptr, nullptr);
        Out.push_back(Text);
    }
    LocalFree(List);
    return Out;
}
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    const std::vector<std::string> Args = Arguments();
#else
    const std::vector<std::string> Args(argv + 1, argv + argc);
#endif
    for (const std::string& A : Args) std::printf("[%s]\n", A.c_str());
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    return static_cast<int>(Args.size());
}
