#include "KEP_TonvikResults.h"

#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformPaths.h"
#include "KEP_ResultsLog.h"
#include "KEP_ResultsStream.h"
#include "KEP_Types.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

std::string ResultsBaseName(const std::string& Folder, const std::tm& Moment) {
    return Folder + "/Test-" + std::to_string(Moment.tm_year + 1900) + "-" +
           std::to_string(Moment.tm_mon + 1) + "-" + std::to_string(Moment.tm_mday) + "-" +
           std::to_string(Moment.tm_hour) + "-" + std::to_string(Moment.tm_min);
}

namespace {

std::string NumberedName(const std::string& BaseName, int Number, const std::string& Extension = ".TVK") {
    return Number <= 1 ? BaseName + Extension : BaseName + "-" + std::to_string(Number) + Extension;
}

// Anything under a name takes it, also a folder or a dangling link: the move would clash there.
bool NameTaken(const std::string& Name) {
    // A name that cannot be looked at counts as free: the move there then fails with the reason.
    std::error_code Error;
    return std::filesystem::exists(std::filesystem::symlink_status(Name, Error));
}

int FirstFreeNumber(const std::string& BaseName, int From, const std::string& Extension = ".TVK") {
    int Number = From;
    while (NameTaken(NumberedName(BaseName, Number, Extension))) ++Number;
    return Number;
}

} // namespace

std::string FreeResultsFileName(const std::string& BaseName) {
    return NumberedName(BaseName, FirstFreeNumber(BaseName, 1));
}

std::string CompressResults(const std::string& Text) { return CompressResultsStream(Text); }

std::string ExpandResults(const std::string& Stream) { return ExpandResultsStream(Stream); }

namespace {

// Removes the temporary file of a move that failed and passes the failure on.
template <typename TMove> std::string MoveOrRemove(const std::string& Temporary, TMove Move) {
    try {
        return Move();
    } catch (...) {
        std::error_code Ignored;
        std::filesystem::remove(Temporary, Ignored);
        throw;
    }
}

} // namespace

void WriteResultsFile(const std::string& FileName, const std::string& Text) {
    const std::string Temporary = WriteTemporaryFile(FileName, CompressResults(Text));
    MoveOrRemove(Temporary, [&] {
        if (MoveFileNoReplace(Temporary, FileName) != TMoveResult::mrMoved)
            throw EKEPError("Cannot write " + FileName + ": " + std::strerror(EEXIST));
        return FileName;
    });
}

std::string WriteNewNumberedFile(const std::string& BaseName, const std::string& Extension,
                                 const std::string& Content,
                                 const std::function<void(const std::string& Chosen)>& BeforeMove) {
    const std::string Temporary = WriteTemporaryFile(BaseName + Extension, Content);
    return MoveOrRemove(Temporary, [&] {
        // Each clash moves on past the clashing number, so the loop ends even where a name is
        // taken in a way the free-name check does not see.
        for (int Number = 1;; ++Number) {
            Number = FirstFreeNumber(BaseName, Number, Extension);
            const std::string Name = NumberedName(BaseName, Number, Extension);
            if (BeforeMove) BeforeMove(Name);
            if (MoveFileNoReplace(Temporary, Name) == TMoveResult::mrMoved) return Name;
        }
    });
}

std::string WriteNewResultsFile(const std::string& BaseName, const std::string& Text,
                                const std::function<void(const std::string& Chosen)>& BeforeMove) {
    return WriteNewNumberedFile(BaseName, ".TVK", CompressResults(Text), BeforeMove);
}

std::string ExpandResultsFileToLog(const std::string& FileName) {
    const std::vector<std::string> Lines = ReadResultsFileLines(FileName);
    std::string Text;
    for (const std::string& L : Lines) Text.append(L).append("\r\n");
    const std::string LogName = ChangeFileExt(FileName, ".log");
    WriteFileAtomically(LogName, Text);
    return LogName;
}
