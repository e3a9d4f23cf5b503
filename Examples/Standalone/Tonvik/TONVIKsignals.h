// SIGTERM, SIGINT and SIGHUP close the application's windows through the event loop, so a
// logout or a kill request ends the program as its close box does. The handler only writes a
// byte to a pipe; the user-interface thread reads it and closes the active windows.
#pragma once

void InstallTerminationHandler();
