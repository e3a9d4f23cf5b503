// Access to the result viewer: results files are expanded only for somebody who knows the
// viewer password. The installation settings hold its salted hash ("Viewer"/"Password Hash"),
// never the password itself; with no hash there the viewer opens for nobody.
//
// A password remembered in the user's settings ("Decrypt"/"Password") that matches the hash
// opens the viewer without asking. Otherwise Ask is called once: it fills in the entered
// password and returns false when the user cancels.
//
// Thread: any; Ask runs on the calling thread. Failure: unreadable settings count as absent.
#pragma once

#include <functional>
#include <string>

using TAskPassword = std::function<bool(std::string& Entered)>;

bool CheckViewerPassword(const std::string& InstallationSettingsFile, const std::string& SettingsFile,
                         const TAskPassword& Ask);
