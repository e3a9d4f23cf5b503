// Opening a file in the desktop's default application ("xdg-open"), in place of the shell's
// "open" verb. The path is made absolute and passed as the one argument of a detached process
// started without a shell. The call returns at once; whether the program could be started is
// returned and may be ignored.
//
// Thread: user-interface thread.
#pragma once

#include <string>

bool ShellOpenFile(const std::string& Path);
