// The event log of the listening test: a list of text lines that are appended, never edited,
// and that is carried over between runs in "Temp.log".
//
// Carry-over: TakeOver(FileName) loads the lines of an existing file (CR LF, lone CR and lone
// LF all end a line) and from then on keeps the file as a journal of the log: it is replaced by
// the whole log at once (through a temporary file, so the old content stays until the new one is
// complete) and each added line is appended and flushed, so a crash or a kill loses at most the
// line being written. SaveToFile writes the whole log the same atomic way (the designed write at
// exit): a failed write leaves the old file unchanged. Clear empties the log and the journal.
//
// Text form: every line followed by CR LF, the last one included, in the local 8-bit encoding.
//
// Thread: user-interface thread. Failure: errors of reading or writing the file raise EKEPError
// naming the file; the lines in memory are kept. A file past the reading limits of event logs
// (KEP_ResultsStream.h) is not read: it is renamed to "<name>-unread-N<extension>" unchanged (the
// log written at exit would replace it), the journal starts afresh, and then EKEPError says why
// and where the file went. A journal that cannot be written
// is reported once and then left alone (the log in memory stays complete).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class TTonvikEventLog {
public:
    TTonvikEventLog() = default;
    ~TTonvikEventLog();
    TTonvikEventLog(const TTonvikEventLog&) = delete;
    TTonvikEventLog& operator=(const TTonvikEventLog&) = delete;

    const std::vector<std::string>& Lines() const { return FLines; }
    std::size_t Count() const { return FLines.size(); }
    std::string Text() const;

    void Add(const std::string& Line);
    void Clear();

    // Loads FileName when it exists, then keeps it as the journal.
    void TakeOver(const std::string& FileName);
    // Stops journaling (the file stays as it is).
    void CloseJournal();
    void SaveToFile(const std::string& FileName) const;

    static std::vector<std::string> SplitLines(const std::string& Text);

private:
    // Moves a file that is not read out of the way under the first free "<name>-unread-N" and
    // returns Why with where the file went.
    static std::string SetAside(const std::string& FileName, const std::string& Why);
    void RewriteJournal();
    void JournalFailed();

    std::vector<std::string> FLines;
    std::string FJournalName;
    std::string FUnreadFile; // an unread file that could not be set aside: never written over
    std::FILE* FJournal = nullptr;
};
