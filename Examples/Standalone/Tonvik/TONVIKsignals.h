// SIGTERM, SIGINT and SIGHUP end the program as its close box does, in every state: open
// dialogs are answered as their close box would, the windows close (the settings are saved),
// every event loop returns and main's normal shutdown writes the event log. The handler only
// writes a byte to a pipe (async-signal-safe); the user-interface thread reads it through a
// socket notifier, in whatever event loop runs, and calls RequestApplicationEnd.
#pragma once

void InstallTerminationHandler();
