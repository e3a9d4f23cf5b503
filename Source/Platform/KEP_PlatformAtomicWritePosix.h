// The ways MoveFileNoReplace can move a file on a POSIX system, one by one. MoveFileNoReplace
// tries them in this order and falls back to the next where the file system or kernel does not
// offer one; a single way is reachable here so that each can be checked on any file system.
// Contract, results and failures as for MoveFileNoReplace; a way that the file system does not
// offer fails with EKEPError.
#pragma once

#include "KEP_PlatformAtomicWrite.h"

enum class TNoReplaceMethod {
    nrRenameNoReplace, // one atomic rename that refuses an existing target
    nrLinkThenUnlink,  // a second name by hard link (refused when the target exists), then the old name goes
    nrExclusiveCreate, // the target created exclusively and filled with a copy
};

TMoveResult MoveFileNoReplaceBy(TNoReplaceMethod Method, const std::string& From, const std::string& To);
