#include "KEP_TonvikResults.h"

#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformPaths.h"
#include "KEP_ResultsLog.h"
#include "KEP_ResultsStream.h"
#include "KEP_Types.h"

std::string ResultsBaseName(const std::string& Folder, const std::tm& Moment) {
    return Folder + "/Test-" + std::to_string(Moment.tm_year + 1900) + "-" +
           std::to_string(Moment.tm_mon + 1) + "-" + std::to_string(Moment.tm_mday) + "-" +
           std::to_string(Moment.tm_hour) + "-" + std::to_string(Moment.tm_min);
}

std::string FreeResultsFileName(const std::string& BaseName) {
    std::string Name = BaseName + ".TVK";
    for (int Suffix = 2; FileExists(Name); ++Suffix) Name = BaseName + "-" + std::to_string(Suffix) + ".TVK";
    return Name;
}

std::string CompressResults(const std::string& Text) { return CompressResultsStream(Text); }

std::string ExpandResults(const std::string& Stream) { return ExpandResultsStream(Stream); }

void WriteResultsFile(const std::string& FileName, const std::string& Text) {
    WriteFileAtomically(FileName, CompressResults(Text));
}

std::string ExpandResultsFileToLog(const std::string& FileName) {
    std::string Stream;
    if (ReadWholeFile(FileName, Stream) != TFileRead::frOk) throw EKEPError("Cannot open " + FileName);
    const std::vector<std::string> Lines = SplitLogLines(ExpandResults(Stream));
    std::string Text;
    for (const std::string& L : Lines) Text += L + "\r\n";
    const std::string LogName = ChangeFileExt(FileName, ".log");
    WriteFileAtomically(LogName, Text);
    return LogName;
}
