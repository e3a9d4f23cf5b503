// Writing a whole file so that a crash leaves either the old or the new content, never a
// half-written file: the content goes to a temporary file in the same folder (with the old
// file's permissions, 0644 for a new one), is flushed to the disk and renamed over the old file.
//
// Thread: any; one file should be written from one thread at a time. Failure: EKEPError
// "Cannot write <file>: <the system's reason>"; the old file is then unchanged and no temporary
// file is left behind.
#pragma once

#include <string>

void WriteFileAtomically(const std::string& FileName, const std::string& Content);
