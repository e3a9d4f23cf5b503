#include "KEP_ResultsStream.h"

#include "KEP_PlatformPaths.h"
#include "KEP_ResultsLog.h"
#include "KEP_Types.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <zlib.h>

namespace {

std::string ZlibMessage(const z_stream& S, int Code) {
    if (S.msg) return S.msg;
    const char* Text = zError(Code);
    return Text ? Text : "zlib error";
}

// Frees the zlib state on every way out.
struct TInflater {
    z_stream S{};
    bool Open = false;
    ~TInflater() {
        if (Open) inflateEnd(&S);
    }
};

struct TDeflater {
    z_stream S{};
    bool Open = false;
    ~TDeflater() {
        if (Open) deflateEnd(&S);
    }
};

// zlib counts input in uInt; longer input is handed over in pieces.
void FeedInput(z_stream& S, const char*& Next, std::size_t& Left) {
    if (S.avail_in != 0 || Left == 0) return;
    const std::size_t Piece = std::min<std::size_t>(Left, UINT_MAX);
    S.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Next));
    S.avail_in = static_cast<uInt>(Piece);
    Next += Piece;
    Left -= Piece;
}

} // namespace

std::string CompressResultsStream(const std::string& Text) {
    TDeflater D;
    if (deflateInit(&D.S, Z_BEST_COMPRESSION) != Z_OK) throw EKEPError(ZlibMessage(D.S, Z_STREAM_ERROR));
    D.Open = true;
    const char* Next = Text.data();
    std::size_t Left = Text.size();
    std::string Out;
    unsigned char Chunk[16384];
    int Code = Z_OK;
    do {
        FeedInput(D.S, Next, Left);
        D.S.next_out = Chunk;
        D.S.avail_out = sizeof(Chunk);
        Code = deflate(&D.S, Left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (Code == Z_STREAM_ERROR) throw EKEPError(ZlibMessage(D.S, Code));
        Out.append(reinterpret_cast<char*>(Chunk), sizeof(Chunk) - D.S.avail_out);
    } while (Code != Z_STREAM_END);
    return Out;
}

namespace {

// Expands Stream piece by piece into Sink, which returns false to stop (a limit was passed);
// returns false then. zlib's errors raise its own message.
template <typename TSink> bool InflateInto(const std::string& Stream, TSink&& Sink) {
    TInflater I;
    if (inflateInit(&I.S) != Z_OK) throw EKEPError(ZlibMessage(I.S, Z_STREAM_ERROR));
    I.Open = true;
    const char* Next = Stream.data();
    std::size_t Left = Stream.size();
    unsigned char Chunk[65536];
    int Code = Z_OK;
    while (Code != Z_STREAM_END) {
        FeedInput(I.S, Next, Left);
        I.S.next_out = Chunk;
        I.S.avail_out = sizeof(Chunk);
        Code = inflate(&I.S, Z_NO_FLUSH);
        if (Code == Z_NEED_DICT) Code = Z_DATA_ERROR;
        if (Code != Z_OK && Code != Z_STREAM_END) {
            // Z_BUF_ERROR with the input used up means the stream stops early.
            if (Code == Z_BUF_ERROR && I.S.avail_in == 0 && Left == 0)
                throw EKEPError("unexpected end of file");
            throw EKEPError(ZlibMessage(I.S, Code));
        }
        if (!Sink(reinterpret_cast<const char*>(Chunk), sizeof(Chunk) - I.S.avail_out)) return false;
        if (Code == Z_OK && I.S.avail_in == 0 && Left == 0 && I.S.avail_out != 0)
            throw EKEPError("unexpected end of file");
    }
    return true;
}

std::string SizeInWords(std::size_t Bytes) {
    return Bytes >= (std::size_t{1} << 20) ? std::to_string(Bytes >> 20) + " MiB"
                                           : std::to_string(Bytes >> 10) + " KiB";
}

// Splits text handed over in pieces into lines (CR LF, lone CR, lone LF) and stops at the first
// limit passed, before taking the piece that passes it, so what it holds stays within the limits.
class TLogLineSplitter {
public:
    enum class TLimit { liNone, liTextSize, liLineLength, liLineCount, liBinary };

    // False once a limit is passed; further pieces are ignored.
    bool Feed(const char* Data, std::size_t Size) {
        if (FLimit != TLimit::liNone) return false;
        if (Size > MaxLogTextSize - std::min(MaxLogTextSize, FTotal)) return Stop(TLimit::liTextSize);
        FTotal += Size;
        for (std::size_t At = 0; At < Size;) {
            if (FPendingCr) {
                FPendingCr = false;
                if (Data[At] == '\n') {
                    ++At;
                    continue;
                }
            }
            std::size_t End = At;
            while (End < Size && Data[End] != '\r' && Data[End] != '\n') ++End;
            if (End - At > MaxLogLineLength - FLine.size()) return Stop(TLimit::liLineLength);
            Count(Data + At, End - At);
            FLine.append(Data + At, End - At);
            if (End == Size) break;
            FPendingCr = Data[End] == '\r';
            if (!EndLine()) return false;
            At = End + 1;
        }
        return true;
    }

    // Ends the last line (one without a line ending); false when a limit was passed or, with
    // TextOnly, when what was fed is binary data (the rule of LooksLikeText).
    bool Finish(bool TextOnly = true) {
        if (FLimit != TLimit::liNone) return false;
        if (!FLine.empty() && !EndLine()) return false;
        if (TextOnly && (FNul || FControls * 100 > FTotal || (FControls > 0 && FTotal < 100)))
            return Stop(TLimit::liBinary);
        return true;
    }

    TLimit Limit() const { return FLimit; }
    std::vector<std::string> TakeLines() { return std::move(FLines); }

private:
    std::vector<std::string> FLines;
    std::string FLine;
    std::size_t FTotal = 0, FControls = 0;
    bool FPendingCr = false, FNul = false;
    TLimit FLimit = TLimit::liNone;

    bool Stop(TLimit Why) {
        FLimit = Why;
        FLines = {};
        FLine = {};
        return false;
    }

    bool EndLine() {
        if (FLines.size() >= MaxLogLines) return Stop(TLimit::liLineCount);
        FLines.push_back(std::move(FLine));
        FLine.clear();
        return true;
    }

    void Count(const char* Data, std::size_t Size) {
        for (std::size_t I = 0; I < Size; ++I) {
            const auto U = static_cast<unsigned char>(Data[I]);
            if (U == 0) FNul = true;
            if ((U < 0x20 && U != '\t' && U != '\f' && U != 0x1A) || U == 0x7F) ++FControls;
        }
    }
};

// What the splitter stopped at, in words, after the file's name.
std::string LimitText(TLogLineSplitter::TLimit Limit, bool Expanded) {
    switch (Limit) {
    case TLogLineSplitter::TLimit::liTextSize:
        return (Expanded ? " expands to more than " : " holds more than ") + SizeInWords(MaxLogTextSize) +
               (Expanded ? "" : " of text");
    case TLogLineSplitter::TLimit::liLineLength:
        return std::string(Expanded ? " expands to a line" : " has a line") + " longer than " +
               SizeInWords(MaxLogLineLength);
    case TLogLineSplitter::TLimit::liLineCount:
        return std::string(Expanded ? " expands to" : " has") + " more than " + std::to_string(MaxLogLines) +
               " lines";
    case TLogLineSplitter::TLimit::liBinary:
        return Expanded ? " expands to binary data, not to text" : " holds binary data, not text";
    case TLogLineSplitter::TLimit::liNone:
        break;
    }
    return " cannot be read";
}

std::string NotALog(const std::string& Name, TLogLineSplitter::TLimit Limit, bool Expanded) {
    return Name + LimitText(Limit, Expanded) + ": not a Tonvik log";
}

} // namespace

std::string ExpandResultsStream(const std::string& Stream, std::size_t MaxSize) {
    std::string Out;
    InflateInto(Stream, [&](const char* Data, std::size_t Size) {
        if (Size > MaxSize - std::min(MaxSize, Out.size()))
            throw EKEPError("expanded text larger than " + SizeInWords(MaxSize));
        Out.append(Data, Size);
        return true;
    });
    return Out;
}

namespace {

// False when the splitter stopped at a limit; zlib's errors raise its message.
bool ExpandIntoLines(const std::string& Stream, TLogLineSplitter& Splitter) {
    return InflateInto(Stream,
                       [&](const char* Data, std::size_t Size) { return Splitter.Feed(Data, Size); }) &&
           Splitter.Finish();
}

} // namespace

std::vector<std::string> ExpandResultsStreamLines(const std::string& Stream, const std::string& Name) {
    TLogLineSplitter Splitter;
    if (!ExpandIntoLines(Stream, Splitter)) throw EKEPError(NotALog(Name, Splitter.Limit(), true));
    return Splitter.TakeLines();
}

std::vector<std::string> SplitLogText(const std::string& Text, const std::string& Name) {
    TLogLineSplitter Splitter;
    // Text is text already (binary data is the caller's to refuse), so only the sizes count.
    if (!Splitter.Feed(Text.data(), Text.size()) || !Splitter.Finish(false))
        throw EKEPError(NotALog(Name, Splitter.Limit(), false));
    return Splitter.TakeLines();
}

bool HasZlibHeader(const std::string& Bytes) {
    if (Bytes.size() < 2) return false;
    const auto Cmf = static_cast<unsigned char>(Bytes[0]);
    const auto Flg = static_cast<unsigned char>(Bytes[1]);
    return (Cmf & 0x0F) == 8 && (Cmf >> 4) <= 7 && (Flg & 0x20) == 0 && (Cmf * 256 + Flg) % 31 == 0;
}

namespace {

// Text as a person or this program writes it: no NUL, and control characters other than tab,
// line and page breaks and the old end-of-file mark no more than one in a hundred bytes (a log
// touched by hand may carry a stray one; binary data has them everywhere).
bool LooksLikeText(const std::string& Bytes) {
    std::size_t Controls = 0;
    for (const char C : Bytes) {
        const auto U = static_cast<unsigned char>(C);
        if (U == 0) return false;
        if ((U < 0x20 && U != '\t' && U != '\n' && U != '\r' && U != '\f' && U != 0x1A) || U == 0x7F)
            ++Controls;
    }
    return Controls * 100 <= Bytes.size() && (Controls == 0 || Bytes.size() >= 100);
}

void AppendUtf8(std::string& Out, unsigned long Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

// UTF-16 after its byte order mark, as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::string& Bytes, bool BigEndian) {
    std::string Out;
    Out.reserve(Bytes.size());
    auto Unit = [&](std::size_t At) {
        const auto A = static_cast<unsigned char>(Bytes[At]), B = static_cast<unsigned char>(Bytes[At + 1]);
        return BigEndian ? static_cast<unsigned long>(A << 8 | B) : static_cast<unsigned long>(B << 8 | A);
    };
    for (std::size_t At = 2; At + 1 < Bytes.size(); At += 2) {
        unsigned long Code = Unit(At);
        if (Code >= 0xD800 && Code < 0xDC00 && At + 3 < Bytes.size()) {
            const unsigned long Low = Unit(At + 2);
            if (Low >= 0xDC00 && Low < 0xE000) {
                Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
                At += 2;
            } else {
                Code = 0xFFFD;
            }
        } else if (Code >= 0xD800 && Code < 0xE000) {
            Code = 0xFFFD;
        }
        AppendUtf8(Out, Code);
    }
    return Out;
}

std::string TooLarge(const std::string& FileName) {
    return FileName + " is larger than " + SizeInWords(MaxLogFileSize) + ": not a Tonvik log";
}

std::string ReadWholeFile(const std::string& FileName) {
    // Names are UTF-8; the platform's calls reach the system with them in its own form.
    if (DirectoryExists(FileName)) throw EKEPError("Cannot open " + FileName + ": it is a folder");
    std::FILE* F = OpenFile(FileName, "rb");
    if (!F) throw EKEPError("Cannot open " + FileName + ": " + std::strerror(errno));
    // A file whose size is known is refused unread when it is past the limit; a pipe has none.
    if (SeekFile(F, 0, SEEK_END)) {
        const std::int64_t Size = TellFile(F);
        if (Size > static_cast<std::int64_t>(MaxLogFileSize)) {
            std::fclose(F);
            throw EKEPError(TooLarge(FileName));
        }
        if (!SeekFile(F, 0, SEEK_SET)) {
            const int Err = errno;
            std::fclose(F);
            throw EKEPError("Cannot read " + FileName + ": " + std::strerror(Err));
        }
    }
    std::string Bytes;
    char Buffer[65536];
    for (;;) {
        const std::size_t Got = std::fread(Buffer, 1, sizeof(Buffer), F);
        if (Got == 0) break;
        // The file may grow while it is read, or be a pipe of no known size.
        if (Bytes.size() + Got > MaxLogFileSize) {
            std::fclose(F);
            throw EKEPError(TooLarge(FileName));
        }
        Bytes.append(Buffer, Got);
    }
    const bool Failed = std::ferror(F) != 0;
    const int Err = errno;
    std::fclose(F);
    if (Failed) throw EKEPError("Cannot read " + FileName + ": " + std::strerror(Err));
    return Bytes;
}

bool PrintableAscii(char C) { return C >= 0x20 && C < 0x7F; }

} // namespace

namespace {

TEventLogFile ReadEventLogBounded(const std::string& FileName) {
    std::string Bytes = ReadWholeFile(FileName);
    TEventLogFile Result;
    if (Bytes.empty()) {
        // The program writes an empty log for an empty ".log", never an empty results file.
        const std::size_t Dot = FileName.find_last_of("./");
        if (Dot != std::string::npos && FileName[Dot] == '.' &&
            (FileName.substr(Dot) == ".TVK" || FileName.substr(Dot) == ".tvk"))
            throw EKEPError(FileName + ": damaged results file (empty)");
        return Result;
    }
    if (HasZlibHeader(Bytes)) {
        TLogLineSplitter Splitter;
        std::optional<bool> Expanded;
        try {
            Expanded = ExpandIntoLines(Bytes, Splitter);
        } catch (const EKEPError& E) {
            // A plain log can start with two characters that happen to form a zlib header;
            // a real stream has binary bytes right in its header or just after it.
            if (!(PrintableAscii(Bytes[0]) && PrintableAscii(Bytes[1]) && LooksLikeText(Bytes)))
                throw EKEPError(FileName + ": damaged results file (" + E.what() + ")");
        }
        if (Expanded) {
            if (!*Expanded) throw EKEPError(NotALog(FileName, Splitter.Limit(), true));
            Result.Kind = TEventLogFileKind::lfResultsStream;
            Result.Lines = Splitter.TakeLines();
            return Result;
        }
    }
    Result.Kind = TEventLogFileKind::lfPlainText;
    if (Bytes.size() >= 2 &&
        ((Bytes[0] == '\xFF' && Bytes[1] == '\xFE') || (Bytes[0] == '\xFE' && Bytes[1] == '\xFF')))
        Bytes = Utf16ToUtf8(Bytes, Bytes[0] == '\xFE');
    else if (Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        Bytes.erase(0, 3);
    // A journal cut by a power loss can end in a run of zero bytes.
    while (!Bytes.empty() && Bytes.back() == '\0') Bytes.pop_back();
    if (!LooksLikeText(Bytes)) throw EKEPError(FileName + ": not a Tonvik results file or event log");
    Result.Lines = SplitLogText(Bytes, FileName);
    return Result;
}

// Memory running out is said in words, never by the name of what was thrown.
template <typename TRead> auto InWords(const std::string& FileName, TRead&& Read) {
    try {
        return Read();
    } catch (const std::bad_alloc&) {
        throw EKEPError(FileName + ": not enough memory to read it");
    } catch (const std::length_error&) {
        throw EKEPError(FileName + ": not enough memory to read it");
    }
}

} // namespace

TEventLogFile ReadEventLog(const std::string& FileName) {
    return InWords(FileName, [&] { return ReadEventLogBounded(FileName); });
}

std::vector<std::string> ReadEventLogFile(const std::string& FileName) {
    return ReadEventLog(FileName).Lines;
}

std::vector<std::string> ReadResultsFileLines(const std::string& FileName) {
    return InWords(FileName, [&] { return ExpandResultsStreamLines(ReadWholeFile(FileName), FileName); });
}
