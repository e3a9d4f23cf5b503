// Results files: the event log text as one zlib stream (RFC 1950, deflate level 9), named after
// the moment the test ended, and its expansion back to text for the result viewer.
//
// Thread: user-interface thread. Failures raise EKEPError: zlib's own message for a stream that
// is not valid zlib data (also for a stream cut short: "unexpected end of file"), or a text naming
// the file for input/output errors. Nothing is left half-written: a results file is written to a
// temporary name in its folder and moved into place only when complete, and never over another
// file. Files are created with the permissions the process's umask allows.
#pragma once

#include <ctime>
#include <functional>
#include <string>

// "Test-" Y "-" M "-" D "-" h "-" n, numbers without leading zeros, in Folder (no extension).
std::string ResultsBaseName(const std::string& Folder, const std::tm& Moment);

// BaseName + ".TVK", or, when that file exists already (a second test within the same minute),
// BaseName + "-2.TVK", "-3.TVK", ... the first free one.
std::string FreeResultsFileName(const std::string& BaseName);

std::string CompressResults(const std::string& Text);
std::string ExpandResults(const std::string& Stream);

// Compresses Text into the new file FileName atomically. A file that exists under that name
// is left as it is: EKEPError "Cannot write <FileName>: File exists".
void WriteResultsFile(const std::string& FileName, const std::string& Text);

// Compresses Text into a new results file named after BaseName and returns its name: the first
// free name (as FreeResultsFileName gives it) at the moment the complete file is moved into
// place. A file that appears under the chosen name before the move (another Tonvik writing to
// the same folder, a sync client) is never replaced; the next number is taken instead.
// BeforeMove, when set, is called with each chosen name right before the move is tried.
std::string WriteNewResultsFile(const std::string& BaseName, const std::string& Text,
                                const std::function<void(const std::string& Chosen)>& BeforeMove = {});

// The same for any file: Content goes, unchanged, to the first free of BaseName + Extension,
// BaseName + "-2" + Extension, ... at the moment of the move, never replacing a file.
std::string WriteNewNumberedFile(const std::string& BaseName, const std::string& Extension,
                                 const std::string& Content,
                                 const std::function<void(const std::string& Chosen)>& BeforeMove = {});

// Expands the results file FileName and writes its text as FileName with the extension ".log";
// returns that name. A file that fails to expand writes no ".log": zlib's message for a damaged
// stream, a text naming the file for one that cannot be read or is past the reading limits of
// ReadResultsFileLines (memory stays bounded by them).
std::string ExpandResultsFileToLog(const std::string& FileName);
