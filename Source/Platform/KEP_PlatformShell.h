// Opening a text file for the user to read, in place of the shell's "open" verb.
//
// On Windows the shell opens "notepad.exe" with the file's full path as its one (quoted)
// parameter (ShellExecuteW, verb "open"). Elsewhere the desktop's default application
// ("xdg-open") gets the absolute path as the one argument of a detached process started without
// a shell. The call returns at once; whether the program could be started is returned and may be
// ignored. An empty path, or on Windows one that holds a double quote (no file name can), starts
// nothing and gives false.
//
// Thread: user-interface thread.
#pragma once

#include <string>

bool ShellOpenFile(const std::string& Path);
