#include "KEP_TonvikEventLog.h"

#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformErrorHandler.h"
#include "KEP_PlatformPaths.h"
#include "KEP_ResultsLog.h"
#include "KEP_ResultsStream.h"
#include "KEP_Types.h"

#include <cerrno>
#include <cstring>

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
    // A damaged file past the reading limits is left where it is, unread.
    if (Read == TFileRead::frTooLarge)
        throw EKEPError(FileName + " is larger than " + std::to_string(MaxLogFileSize >> 20) +
                        " MiB: not a Tonvik log");
    if (Read == TFileRead::frOk) {
        const std::vector<std::string> Old = SplitLogText(Content, FileName);
        FLines.insert(FLines.end(), Old.begin(), Old.end());
    }
    // The journal replaces the old file in one step (its lines are part of the journal), so
    // there is no moment in which the carried-over lines exist nowhere on the disk; a journal
    // that cannot be written leaves the old file as it was.
    FJournalName = FileName;
    RewriteJournal();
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

void TTonvikEventLog::SaveToFile(const std::string& FileName) const { WriteFileAtomically(FileName, Text()); }
