// Paths and files: the folder of the running executable, the build tree's driver folder, the
// user's folders for settings and data, the parts of a file name, existence tests, opening and
// reading a whole file. The program's own file names and folders are the application layer's
// (KEP_TonvikFiles.h).
//
// Names are UTF-8 text on every system (on Windows they reach the system as UTF-16). Both '/'
// and '\' separate folders on Windows; on POSIX only '/' does, except where noted.
//
// Thread: any. Failure: nothing here throws; ReadWholeFile reports what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

// The characters that separate folders in a path on this system, and the one used to join.
#ifdef _WIN32
inline constexpr const char* PathSeparators = "/\\";
inline constexpr char PathSeparator = '\\';
#else
inline constexpr const char* PathSeparators = "/";
inline constexpr char PathSeparator = '/';
#endif

// The folder of the running executable (symbolic links resolved), without a trailing separator;
// "." when the system does not tell. On Windows from the module's own file name, in the
// system's form ("C:\Program Files\Tonvik").
std::string ExecutableFolder();

// True when Path is not relative on this system: it starts with '/' on POSIX; on Windows it has
// a drive and a separator ("C:\x", "C:/x") or is a network path ("\\server\share", either
// separator). "C:x" is relative to drive C's folder, "\x" to the current drive's root.
bool IsAbsolutePath(const std::string& Path);

// The base folders of the user's own settings and data, without a trailing separator and
// without the program's folder name. POSIX: $XDG_CONFIG_HOME and $XDG_DATA_HOME when absolute,
// otherwise ~/.config and ~/.local/share (the home folder from $HOME, else the user database,
// else "/"). Windows: the user's roaming application-data folder for both (%APPDATA% when it
// is absolute, else FOLDERID_RoamingAppData), "." when the system names none.
std::string UserSettingsBaseFolder();
std::string UserDataBaseFolder();

// std::fopen with a UTF-8 name (UTF-16 at the Windows interface). nullptr and errno as fopen.
std::FILE* OpenFile(const std::string& Name, const char* Mode);
// Creates Name for writing ("wb") only if nothing of that name exists, also against another
// process creating it at the same moment (O_EXCL, CREATE_NEW; the C runtime of Windows ignores
// fopen's "x"). nullptr when it cannot be created; Exists then tells whether something was
// already there. A new file gets read and write for everyone less the umask on POSIX.
std::FILE* CreateNewFile(const std::string& Name, bool& Exists);
// fseek and ftell with 64-bit offsets on every system (a long holds only 2 GiB on Windows).
// SeekFile: true on success; Origin is SEEK_SET, SEEK_CUR or SEEK_END. TellFile: -1 on failure.
bool SeekFile(std::FILE* File, std::int64_t Offset, int Origin);
std::int64_t TellFile(std::FILE* File);

// The folder of the driver modules of the build tree when the running executable lies inside
// that build tree; empty otherwise (an installed program never looks into a build tree).
std::string BuildDriverFolder();

// The part of a path after its last '/' or '\' ("song.mp3" of "/music/song.mp3", "drv.dll" of
// "C:\Windows\drv.dll", on every system); "" for a path that ends in a separator.
std::string ExtractFileName(const std::string& Path);

// The file name with its extension (the part after the last '.' of the last component, the
// components split at PathSeparators) replaced by NewExtension, which includes its dot; without
// an extension NewExtension is added.
std::string ChangeFileExt(const std::string& Path, const std::string& NewExtension);

// Whether Path names an existing regular file, or an existing folder (symbolic links followed).
// False for "" and for a null pointer. One stat() call and no allocation (on Windows none for
// paths below 1024 characters), so the audio thread may ask too (apart from the file-system call
// itself).
bool FileExists(const char* Path);
inline bool FileExists(const std::string& Path) { return FileExists(Path.c_str()); }
bool DirectoryExists(const std::string& Path);

enum class TFileRead { frOk, frMissing, frTooLarge, frFailed };

// Reads the whole regular file FileName into Content. frMissing: no such regular file;
// frTooLarge: more than Limit bytes (nothing is read); frFailed: it exists but cannot be read.
// Content is left empty unless the result is frOk.
TFileRead ReadWholeFile(const std::string& FileName, std::string& Content,
                        std::size_t Limit = std::numeric_limits<std::size_t>::max());
