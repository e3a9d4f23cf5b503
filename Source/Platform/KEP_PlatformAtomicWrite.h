// Writing whole files so that a crash leaves either the old or the new content, never a
// half-written file: the content goes to a temporary file in the same folder, is flushed to the
// disk and then moved into place.
//
// Permissions: a new file (also the temporary one) is created with read and write for everyone
// less what the process's umask takes away; a file that is replaced keeps its own permissions.
//
// Thread: any; one file should be written from one thread at a time. Failure: EKEPError
// "Cannot write <file>: <the system's reason>"; the old file is then unchanged and no temporary
// file is left behind.
#pragma once

#include <string>

// Replaces FileName (or creates it) with Content.
void WriteFileAtomically(const std::string& FileName, const std::string& Content);

// Writes Content to a new temporary file in the folder of FileName (named after it, never one
// that exists) and flushes it to the disk; returns the temporary file's name. The caller moves it
// into place or removes it.
std::string WriteTemporaryFile(const std::string& FileName, const std::string& Content);

enum class TMoveResult { mrMoved, mrTargetExists };

// Moves the file From to the name To in the same folder unless something exists under To: an
// existing To, also one that appears during the call, is never replaced or changed.
// mrMoved: From is gone and To holds its content and permissions. mrTargetExists: nothing
// changed. Where the file system offers no atomic way, To is created exclusively and filled
// (a crash then may leave To incomplete, never another file damaged). Failure: EKEPError
// "Cannot write <To>: <reason>"; From is then unchanged and To not created.
TMoveResult MoveFileNoReplace(const std::string& From, const std::string& To);
