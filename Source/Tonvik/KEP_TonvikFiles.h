// Where the program keeps its files.
//
// A portable program keeps everything beside the executable, as the program was designed: the
// settings file "TOVNIK.ini", the carried-over event log "Temp.log" and the results files live
// there. The program is portable when it runs from its build tree, or when a "TOVNIK.ini" or the
// marker file "Tonvik.portable" lies beside the executable. Everywhere else (an installed
// program, also one run by root, whose bin folder is writable) the settings go to
// $XDG_CONFIG_HOME/Tonvik/ (default ~/.config/Tonvik/) and the log and results files to
// $XDG_DATA_HOME/Tonvik/ (default ~/.local/share/Tonvik/), on Windows both to Tonvik\ in the
// user's roaming application-data folder; the folders are created on first use.
//
// Installation settings (the results collector's address, the viewer password's hash) are read
// from "TonvikInstall.ini" in the installation's data folder: <prefix>/share/tonvik/ when the
// executable lies in <prefix>/bin/ and that folder exists, otherwise the executable's folder.
//
// Tests may place every folder at one root with SetFileRootForTesting (empty text restores the
// rules above).
//
// Thread: user-interface thread. Failure: creating a folder that cannot be created raises
// EKEPError naming it.
#pragma once

#include <string>

// The marker file that makes a copy of the program in any folder portable.
inline constexpr const char* PortableMarkerName = "Tonvik.portable";

// The executable's folder, or the test root while one is set.
std::string ProgramFolder();
// True when the files live beside the executable (the rules above; not the testing root).
bool PortableMode();
std::string SettingsFolder();
std::string DataFolder();
std::string InstallationDataFolder();

std::string SettingsFileName();             // SettingsFolder() + "/TOVNIK.ini"
std::string TempLogFileName();              // DataFolder() + "/Temp.log"
std::string InstallationSettingsFileName(); // InstallationDataFolder() + "/TonvikInstall.ini"

void SetFileRootForTesting(const std::string& Root);
