#include "KEP_TonvikEventLog.h"

#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformErrorHandler.h"
#include "KEP_PlatformPaths.h"
#include "KEP_ResultsLog.h"
#include "KEP_ResultsStream.h"
#include "KEP_Types.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

TTonvikEventLog::~TTonvikEventLog() { CloseJournal(); }

std::string TTonvikEventLog::Text() const {
    std::string T;
    for (const std::string& L : FLines) T += L + "\r\n";
    return T;
}

std::vector<std::string> TTonvikEventLog::SplitLines(const std::string& Text) { return SplitLogLines(Text); }

void TTonvikEventLog::Add(const std::string& Line) {
    FLines.push_back(Line);
    if (!FJournal) return;
    const std::string Out = Line + "\r\n";
    if (std::fwrite(Out.data(), 1, Out.size(), FJournal) != Out.size() || std::fflush(FJournal) != 0)
        JournalFailed();
}

void TTonvikEventLog::Clear() {
    FLines.clear();
    if (FJournal) RewriteJournal();
}

void TTonvikEventLog::TakeOver(const std::string& FileName) {
    CloseJournal();
    std::string Content;
    const TFileRead Read = ReadWholeFile(FileName, Content, MaxLogFileSize);
    if (Read == TFileRead::frFailed) throw EKEPError("Cannot read " + FileName);
    // A file past the reading limits is not read; it is moved aside unchanged, because the log
    // written at exit takes its name and would otherwise replace it.
    std::string Refused;
    if (Read == TFileRead::frTooLarge)
        Refused = SetAside(FileName, FileName + " is larger than " + std::to_string(MaxLogFileSize >> 20) +
                                         " MiB: not a Tonvik log");
    if (Read == TFileRead::frOk) {
        std::vector<std::string> Old;
        try {
            Old = SplitLogText(Content, FileName);
        } catch (const EKEPError& E) {
            Refused = SetAside(FileName, E.what());
        }
        FLines.insert(FLines.end(), Old.begin(), Old.end());
    }
    // The journal replaces the old file in one step (its lines are part of the journal), so
    // there is no moment in which the carried-over lines exist nowhere on the disk; a journal
    // that cannot be written leaves the old file as it was.
    // An unread file that could not be moved keeps its name: no journal, no save over it.
    std::error_code Error;
    if (!Refused.empty() && std::filesystem::exists(FileName, Error)) {
        FUnreadFile = FileName;
        throw EKEPError(Refused);
    }
    FJournalName = FileName;
    RewriteJournal();
    if (!Refused.empty()) throw EKEPError(Refused);
}

std::string TTonvikEventLog::SetAside(const std::string& FileName, const std::string& Why) {
    const std::filesystem::path Path(FileName);
    const std::string Stem = (Path.parent_path() / Path.stem()).string();
    const std::string Extension = Path.extension().string();
    std::string Outcome = "it could not be set aside (no free name)";
    for (int N = 1; N <= 1000; ++N) {
        const std::string Aside = Stem + "-unread-" + std::to_string(N) + Extension;
        try {
            if (MoveFileNoReplace(FileName, Aside) == TMoveResult::mrTargetExists) continue;
            Outcome = "it is kept unread as " + Aside;
        } catch (const EKEPError& E) {
            Outcome = std::string("it could not be set aside (") + E.what() + ")";
        }
        break;
    }
    return Why + "; " + Outcome;
}

void TTonvikEventLog::RewriteJournal() {
    if (FJournal) std::fclose(FJournal);
    FJournal = nullptr;
    try {
        WriteFileAtomically(FJournalName, Text());
    } catch (...) {
        ReportCurrentException();
        FJournalName.clear();
        return;
    }
    FJournal = std::fopen(FJournalName.c_str(), "ab");
    if (!FJournal) JournalFailed();
}

void TTonvikEventLog::JournalFailed() {
    const std::string Name = FJournalName;
    const int Err = errno;
    CloseJournal();
    FJournalName.clear();
    ReportErrorMessage("Cannot write " + Name + ": " + std::strerror(Err));
}

void TTonvikEventLog::CloseJournal() {
    if (FJournal) std::fclose(FJournal);
    FJournal = nullptr;
}

void TTonvikEventLog::SaveToFile(const std::string& FileName) const {
    if (FileName == FUnreadFile)
        throw EKEPError("Cannot write " + FileName + ": it holds an event log that was not read");
    WriteFileAtomically(FileName, Text());
}
