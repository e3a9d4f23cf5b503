// Results files and event logs on disk: the zlib stream a results file holds (RFC 1950, deflate
// at level 9) and the reading of either kind of file back into log lines.
//
// A results file holds the event log text (CR LF after every line) as one zlib stream; a ".log"
// holds the same text plain. ReadEventLogFile tells them apart by content, not by name: a valid
// zlib header whose stream expands completely is a results file, text is a plain log, anything
// else is refused.
//
// Thread: any (no shared state). Failure: EKEPError. The stream functions raise zlib's own
// message ("incorrect header check", "unexpected end of file" for a stream cut short, ...);
// ReadEventLogFile raises a text that starts with the file's name. Nothing is written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The largest text a results stream may expand to and the largest file read: a results file of
// a real run is a few kilobytes, so anything near this is damaged or hostile (a "zip bomb") and
// is refused before it can exhaust memory.
inline constexpr std::size_t MaxResultsTextSize = std::size_t{256} << 20;

// Text as one zlib stream, compression level 9.
std::string CompressResultsStream(const std::string& Text);

// The text of a zlib stream. Data after the end of the stream is ignored. A stream that would
// expand beyond MaxSize bytes raises EKEPError("expanded text larger than N MiB") as soon as
// that size is passed.
std::string ExpandResultsStream(const std::string& Stream, std::size_t MaxSize = MaxResultsTextSize);

// True when Bytes starts with a zlib header this program can have written (deflate, window up to
// 32 KiB, no preset dictionary, header check valid). Says nothing about the rest of the stream.
bool HasZlibHeader(const std::string& Bytes);

enum class TEventLogFileKind { lfResultsStream, lfPlainText };

struct TEventLogFile {
    TEventLogFileKind Kind = TEventLogFileKind::lfPlainText;
    std::vector<std::string> Lines; // as SplitLogLines gives them
};

// Reads a results file or a plain event log. A plain log may start with a UTF-8 byte order mark
// (dropped) or be UTF-16 with a byte order mark (converted to UTF-8), as text editors save it.
// Raises EKEPError naming the file when it is missing or unreadable, larger than
// MaxResultsTextSize, a results file whose stream is damaged ("<file>: damaged results file
// (<zlib's message>)"), or neither a results file nor text ("<file>: not a Tonvik results file
// or event log"). A text that holds no test is no error.
TEventLogFile ReadEventLog(const std::string& FileName);

// The lines of ReadEventLog(FileName).
std::vector<std::string> ReadEventLogFile(const std::string& FileName);
