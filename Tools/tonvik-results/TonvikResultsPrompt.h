// The masked password prompt on the controlling terminal.
//
// AskPasswordOnTerminal writes Prompt to the terminal (/dev/tty, or standard input/error when
// standard input is a terminal and /dev/tty cannot be opened), turns echo off, reads one line
// and restores the terminal's settings, also when the process is stopped by SIGINT, SIGTERM,
// SIGQUIT or SIGHUP during the prompt (the handler restores the settings and lets the signal
// take its normal course). The line ending is not part of the entered text.
//
// Result: prEntered with Entered filled in; prNoTerminal when there is no terminal to ask on
// (Entered empty); prCancelled on end of input before a line ending or on a read error.
// The entered text is never echoed, printed or stored anywhere but in Entered; the buffers it
// passed through are cleared.
//
// Thread: the main thread (it changes signal dispositions while it runs).
#pragma once

#include <string>

enum class TPromptResult { prEntered, prNoTerminal, prCancelled };

TPromptResult AskPasswordOnTerminal(const std::string& Prompt, std::string& Entered);
