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

// Limits on what is read as an event log. A real log is a few hundred lines of under 200 bytes
// (a full test with its carried-over training is some tens of kilobytes; the longest line is an
// MP3 file's path of at most 4096 bytes); no real log comes near these. They are checked while
// the text is expanded and split, so a small damaged or hostile file (a "zip bomb" of empty lines,
// one endless line) is refused after reading at most these sizes, with memory bounded by them.
inline constexpr std::size_t MaxLogTextSize = std::size_t{4} << 20;    // expanded text, 4 MiB
inline constexpr std::size_t MaxLogLineLength = std::size_t{16} << 10; // one line, 16 KiB
inline constexpr std::size_t MaxLogLines = 100000;                     // lines of one log
// The largest file read: room for a plain log of MaxLogTextSize saved as UTF-16.
inline constexpr std::size_t MaxLogFileSize = 2 * MaxLogTextSize;

// Text as one zlib stream, compression level 9.
std::string CompressResultsStream(const std::string& Text);

// The text of a zlib stream. Data after the end of the stream is ignored. A stream that would
// expand beyond MaxSize bytes raises EKEPError("expanded text larger than N MiB") as soon as
// that size is passed.
std::string ExpandResultsStream(const std::string& Stream, std::size_t MaxSize = MaxLogTextSize);

// The lines of a zlib stream (as SplitLogLines gives them), split while the stream expands.
// Raises zlib's own message as ExpandResultsStream does, and, when a limit above is passed, a
// text that starts with Name and says which ("<Name> expands to more than 4 MiB: not a Tonvik
// log"); expanding stops there. Expanded text that is not text (NUL bytes, control characters
// in more than one byte of a hundred) is refused the same way.
std::vector<std::string> ExpandResultsStreamLines(const std::string& Stream, const std::string& Name);

// True when Bytes starts with a zlib header this program can have written (deflate, window up to
// 32 KiB, no preset dictionary, header check valid). Says nothing about the rest of the stream.
bool HasZlibHeader(const std::string& Bytes);

// Text as SplitLogLines splits it, within the limits above: past one, raises a text that starts
// with Name and says which ("<Name> has more than 100000 lines: not a Tonvik log").
std::vector<std::string> SplitLogText(const std::string& Text, const std::string& Name);

enum class TEventLogFileKind { lfResultsStream, lfPlainText };

struct TEventLogFile {
    TEventLogFileKind Kind = TEventLogFileKind::lfPlainText;
    std::vector<std::string> Lines; // as SplitLogLines gives them
};

// Reads a results file or a plain event log. A plain log may start with a UTF-8 byte order mark
// (dropped) or be UTF-16 with a byte order mark (converted to UTF-8), as text editors save it.
// Raises EKEPError naming the file when it is missing or unreadable, larger than MaxLogFileSize,
// past one of the limits above (said in words, as ExpandResultsStreamLines does), a results file
// whose stream is damaged ("<file>: damaged results file (<zlib's message>)"), or neither a
// results file nor text ("<file>: not a Tonvik results file or event log"). Running out of
// memory is reported the same way, in words. A text that holds no test is no error.
TEventLogFile ReadEventLog(const std::string& FileName);

// The lines of ReadEventLog(FileName).
std::vector<std::string> ReadEventLogFile(const std::string& FileName);

// The result viewer's read: FileName must hold a results stream. Raises "Cannot open <file>: ..."
// when it cannot be read, zlib's own message for a stream that does not expand, and texts that
// name the file for a file larger than MaxLogFileSize, past the limits above or beyond the
// memory at hand.
std::vector<std::string> ReadResultsFileLines(const std::string& FileName);
