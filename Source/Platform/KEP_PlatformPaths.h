// Paths and files: the folder of the running executable, the build tree's driver folder, the
// parts of a file name, existence tests and reading a whole file. The program's own file names
// and folders are the application layer's (KEP_TonvikFiles.h).
//
// Thread: any. Failure: nothing here throws; ReadWholeFile reports what went wrong.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

// The folder of the running executable (symbolic links resolved), without a trailing '/';
// "." when the system does not tell.
std::string ExecutableFolder();

// The folder of the driver modules of the build tree when the running executable lies inside
// that build tree; empty otherwise (an installed program never looks into a build tree).
std::string BuildDriverFolder();

// The part of a path after its last '/' or '\' ("song.mp3" of "/music/song.mp3", "drv.dll" of
// "C:\Windows\drv.dll"); "" for a path that ends in a separator.
std::string ExtractFileName(const std::string& Path);

// The file name with its extension (the part after the last '.' of the last component)
// replaced by NewExtension, which includes its dot; without an extension NewExtension is added.
std::string ChangeFileExt(const std::string& Path, const std::string& NewExtension);

// Whether Path names an existing regular file, or an existing folder (symbolic links followed).
// False for "" and for a null pointer. One stat() call and no allocation, so the audio thread
// may ask too (apart from the file-system call itself).
bool FileExists(const char* Path);
inline bool FileExists(const std::string& Path) { return FileExists(Path.c_str()); }
bool DirectoryExists(const std::string& Path);

enum class TFileRead { frOk, frMissing, frTooLarge, frFailed };

// Reads the whole regular file FileName into Content. frMissing: no such regular file;
// frTooLarge: more than Limit bytes (nothing is read); frFailed: it exists but cannot be read.
// Content is left empty unless the result is frOk.
TFileRead ReadWholeFile(const std::string& FileName, std::string& Content,
                        std::size_t Limit = std::numeric_limits<std::size_t>::max());
