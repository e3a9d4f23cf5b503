/*
 * Reads a study file into a TStudy, works out the order in which a listener runs its conditions,
 * and words the log line for a run. ReadStudyFile sorts out the sections first, then the [Study]
 * keys, then the conditions through ReadCondition; the first mistake found ends the reading with
 * an EKEPError from TStudyReader::Fail. StudyRunOrder returns indexes into Study.Conditions, which
 * StudyLogMessage takes one at a time.
 */
#include "KEP_TonvikStudy.h"

#include "KEP_PlatformFormat.h"
#include "KEP_PlatformProfile.h"
#include "KEP_ResultsSimulation.h"
#include "KEP_ResultsStudy.h"
#include "KEP_TonvikEngine.h"
#include "KEP_Types.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace {

bool SameName(const std::string& A, const std::string& B) {
    // The sizes are compared first because std::equal reads as many characters from B as A has.
    // The casts matter for letters outside ASCII: tolower is undefined for negative char values.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) ==
                      std::tolower(static_cast<unsigned char>(Y));
           });
}

// The messages name the file, the section and the key the experimenter has to mend.
class TStudyReader {
public:
    explicit TStudyReader(const std::string& FileName) : FIni(FileName), FFile(FileName) {}

    [[noreturn]] void Fail(const std::string& Section, const std::string& Key,
                           const std::string& What) const {
        // Empty parts are left out, so a missing key reads "Study file <name>: [Condition 2]
        // Signal: missing", while a fault of the whole file names the file alone.
        std::string Text = "Study file " + FFile + ": ";
        if (!Section.empty()) Text += "[" + Section + "] ";
        if (!Key.empty()) Text += Key + ": ";
        throw EKEPError(Text + What);
    }

    // The keys of Section must all be among Known and each be given once.
    void CheckKeys(const std::string& Section, std::initializer_list<const char*> Known) const {
        std::vector<std::string> Seen;
        for (const std::string& Key : FIni.KeyNames(Section)) {
            if (std::none_of(Known.begin(), Known.end(), [&](const char* K) { return SameName(Key, K); })) {
                std::string List;
                for (const char* K : Known) List += (List.empty() ? "" : ", ") + std::string(K);
                Fail(Section, Key, "unknown key (known keys: " + List + ")");
            }
            // Compared without regard to case, so "Trials" and "trials" count as the same key.
            if (std::any_of(Seen.begin(), Seen.end(), [&](const std::string& S) { return SameName(S, Key); }))
                Fail(Section, Key, "given twice");
            Seen.push_back(Key);
        }
    }

    bool Has(const std::string& Section, const std::string& Key) const {
        return FIni.ValueExists(Section, Key);
    }
    std::string Text(const std::string& Section, const std::string& Key) const {
        return FIni.ReadString(Section, Key, "");
    }

    double Number(const std::string& Section, const std::string& Key, double Min, double Max, bool MinOpen,
                  const std::string& Unit) const {
        const std::string Value = Text(Section, Key);
        const double V = ParseStudyNumber(Value);
        const std::string Range = (MinOpen ? "above " : "") + FormatGeneral(Min, 15, 0) + " to " +
                                  FormatGeneral(Max, 15, 0) + (Unit.empty() ? "" : " " + Unit);
        // Must come before the range check: NaN compares false with both limits and would pass as
        // in range.
        if (std::isnan(V)) Fail(Section, Key, "\"" + Value + "\" is not a number (" + Range + ")");
        // MinOpen shuts out Min itself; with a minimum of 0, a value of 0 is refused and 0.1
        // passes.
        if (V < Min || V > Max || (MinOpen && V <= Min))
            Fail(Section, Key, Value + " is out of range (" + Range + ")");
        return V;
    }

    int Integer(const std::string& Section, const std::string& Key, int Min, int Max) const {
        const std::string Value = Text(Section, Key);
        int V = 0;
        // from_chars stops at the first character that does not fit, so Ptr has to reach the end
        // of the text: "12.5" stops at the point and is refused. A number too large for int shows
        // up in Ec.
        const auto [Ptr, Ec] = std::from_chars(Value.data(), Value.data() + Value.size(), V);
        const std::string Range = std::to_string(Min) + " to " + std::to_string(Max);
        if (Value.empty() || Ec != std::errc() || Ptr != Value.data() + Value.size())
            Fail(Section, Key, "\"" + Value + "\" is not a whole number (" + Range + ")");
        if (V < Min || V > Max) Fail(Section, Key, Value + " is out of range (" + Range + ")");
        return V;
    }

    const TKEPProfile& Ini() const { return FIni; }

private:
    TKEPProfile FIni;
    std::string FFile;
};

// N of "Condition N", 0 when the name is no condition section.
int ConditionNumber(const std::string& Section) {
    // Returns 12 for "Condition 12" and "condition  12". "Condition12" gives 0 because a space is
    // required, and so does "Condition 012" because of the leading zero, which keeps one number
    // from having several spellings. The caller reports 0 as an unknown section.
    if (Section.size() < 10 || !SameName(Section.substr(0, 9), "Condition")) return 0;
    std::size_t At = 9;
    while (At < Section.size() && Section[At] == ' ') ++At;
    if (At == 9 || At >= Section.size() || Section[At] == '0') return 0;
    int N = 0;
    const auto [Ptr, Ec] = std::from_chars(Section.data() + At, Section.data() + Section.size(), N);
    if (Ec != std::errc() || Ptr != Section.data() + Section.size() || N < 1) return 0;
    return N;
}

// Checks run from unknown or repeated keys to missing ones and then to values, so a misspelt key
// is reported as unknown rather than as a missing one.
TStudyCondition ReadCondition(const TStudyReader& R, const std::string& Section, int Number,
                              const std::filesystem::path& Folder) {
    R.CheckKeys(Section, {"Signal", "Frequency", "Bandwidth", "Trials", "Start"});
    TStudyCondition C;
    C.Number = Number;
    for (const char* Key : {"Signal", "Frequency", "Bandwidth"})
        if (!R.Has(Section, Key)) R.Fail(Section, Key, "missing");
    C.Signal = R.Text(Section, "Signal");
    if (C.Signal.empty()) R.Fail(Section, "Signal", "empty (Pink Noise or an MP3 file)");
    if (!SameName(C.Signal, "Pink Noise")) {
        std::filesystem::path Path(C.Signal);
        // Relative names count from the study file's folder, not from the working directory, so a
        // study can be moved together with its sound files.
        if (Path.is_relative()) Path = Folder / Path;
        C.SignalFile = Path.lexically_normal().string();
        if (!TTonvikAudioEngine::SourceFileExists(C.SignalFile.c_str()))
            R.Fail(Section, "Signal", "the file " + C.SignalFile + " does not exist");
    }
    C.Frequency = R.Number(Section, "Frequency", StudyMinFrequency, StudyMaxFrequency, false, "Hz");
    C.Bandwidth = R.Number(Section, "Bandwidth", StudyMinBandwidth, StudyMaxBandwidth, false, "");
    // Trials and Start are optional; without them C keeps the values TStudyCondition starts with.
    if (R.Has(Section, "Trials")) C.Trials = R.Integer(Section, "Trials", 1, StudyMaxTrials);
    if (R.Has(Section, "Start")) C.Start = R.Number(Section, "Start", 0, StudyMaxStart, true, "dB");
    return C;
}

} // namespace

TStudy ReadStudyFile(const std::string& FileName) {
    std::error_code Ec;
    const std::filesystem::path Path = std::filesystem::absolute(FileName, Ec);
    TStudy Study;
    // The absolute name gives relative signal files a folder to start from. If it cannot be
    // formed, the name is used as given.
    Study.FileName = Ec ? FileName : Path.lexically_normal().string();
    // Built before the file is known to exist, because the messages of the next checks come from
    // its Fail.
    const TStudyReader R(Study.FileName);
    if (!std::filesystem::is_regular_file(Study.FileName, Ec)) R.Fail("", "", "the file does not exist");
    if (std::FILE* F = std::fopen(Study.FileName.c_str(), "rb"))
        std::fclose(F);
    else
        R.Fail("", "", "the file cannot be read");

    const std::vector<std::string> Sections = R.Ini().SectionNames();
    bool HasStudy = false;
    std::vector<std::pair<int, std::string>> ConditionSections;
    for (const std::string& S : Sections) {
        if (SameName(S, "Study")) {
            if (HasStudy) R.Fail(S, "", "section given twice");
            HasStudy = true;
        } else if (const int N = ConditionNumber(S); N > 0) {
            for (const auto& [Other, Name] : ConditionSections)
                if (Other == N) R.Fail(S, "", "condition " + std::to_string(N) + " given twice");
            // The section name is kept as spelt in the file, next to its number, for reading the
            // keys later.
            ConditionSections.emplace_back(N, S);
        } else {
            R.Fail(S, "", "unknown section (known: [Study] and [Condition 1], [Condition 2], ...)");
        }
    }
    if (!HasStudy) R.Fail("Study", "", "section missing");
    R.CheckKeys("Study", {"Name", "Instructions", "Order", "Repetitions", "Collector"});
    Study.Name = R.Text("Study", "Name");
    if (Study.Name.empty()) R.Fail("Study", "Name", "missing");
    // StudyLogMessage separates its fields with ';', so a name holding one would look like several
    // fields.
    if (Study.Name.find(';') != std::string::npos) R.Fail("Study", "Name", "must not hold ';'");
    Study.Instructions = R.Text("Study", "Instructions");
    // Turns each backslash followed by n into a real line break. Every pass removes one such pair
    // and creates no new one, so the loop ends.
    for (std::size_t At; (At = Study.Instructions.find("\\n")) != std::string::npos;)
        Study.Instructions.replace(At, 2, "\n");
    if (R.Has("Study", "Order")) {
        const std::string Order = R.Text("Study", "Order");
        if (SameName(Order, "Fixed"))
            Study.Order = TStudyOrder::soFixed;
        else if (SameName(Order, "Random"))
            Study.Order = TStudyOrder::soRandom;
        else if (SameName(Order, "Balanced"))
            Study.Order = TStudyOrder::soBalanced;
        else
            R.Fail("Study", "Order", "\"" + Order + "\" is none of Fixed, Random, Balanced");
    }
    if (R.Has("Study", "Repetitions"))
        Study.Repetitions = R.Integer("Study", "Repetitions", 1, StudyMaxRepetitions);
    Study.Collector = R.Text("Study", "Collector");
    // An empty collector is accepted; anything else needs an '@' and must hold no blank, tab,
    // angle bracket or quote.
    if (Study.Collector.find_first_of(" \t<>\"") != std::string::npos ||
        (!Study.Collector.empty() && Study.Collector.find('@') == std::string::npos))
        R.Fail("Study", "Collector", "\"" + Study.Collector + "\" is no mail address");

    if (ConditionSections.empty()) R.Fail("", "", "no [Condition N] section: the study has no conditions");
    // Sorting by number lets the sections stand in any order in the file.
    std::sort(ConditionSections.begin(), ConditionSections.end());
    for (std::size_t I = 0; I < ConditionSections.size(); ++I)
        if (ConditionSections[I].first != static_cast<int>(I) + 1)
            R.Fail("Condition " + std::to_string(I + 1), "",
                   "section missing (the conditions are numbered 1, 2, 3, ... without gaps)");
    const std::filesystem::path Folder = std::filesystem::path(Study.FileName).parent_path();
    for (const auto& [N, Section] : ConditionSections)
        Study.Conditions.push_back(ReadCondition(R, Section, N, Folder));
    return Study;
}

// Builds one row of a balanced Latin square with entries from 0 to Count - 1; a Count of 0 or less
// gives an empty row. For Count = 4 the offsets are 0, 1, 3, 2, so row 0 is 0 1 3 2 and row 1 is 1
// 2 0 3. Over the four rows each condition directly follows each other one exactly once.
std::vector<int> BalancedLatinSquareRow(int Count, int Row) {
    std::vector<int> Out;
    if (Count <= 0) return Out;
    // An odd Count needs twice as many rows to balance what follows what; the second half holds
    // the first half reversed.
    const int Rows = Count % 2 == 0 ? Count : 2 * Count;
    // Brings any Row into 0 to Rows - 1. The remainder of a negative number can be negative in
    // C++, hence the added Rows: with 4 rows, -1 becomes 3.
    Row = ((Row % Rows) + Rows) % Rows;
    const int Base = Row % Count;
    for (int J = 0; J < Count; ++J) {
        // s = 0, 1, K-1, 2, K-2, ...
        const int S = J == 0 ? 0 : (J % 2 == 1 ? (J + 1) / 2 : Count - J / 2);
        Out.push_back((Base + S) % Count);
    }
    // Reached only for an odd Count. With Count = 3, row 4 has base 1, is built as 1 2 0 and
    // returned as 0 2 1.
    if (Row >= Count) std::reverse(Out.begin(), Out.end());
    return Out;
}

// Joins one block per repetition, each holding every condition once, so 4 conditions and 2
// repetitions give 8 entries.
std::vector<int> StudyRunOrder(const TStudy& Study, int ListenerNumber, std::uint64_t Seed) {
    const int K = static_cast<int>(Study.Conditions.size());
    const int Listener = std::max(ListenerNumber, 1);
    std::vector<int> Order;
    // Created once, outside the loop, so each random block draws on from the last instead of
    // repeating the same shuffle.
    TResultsRandom Random(Seed);
    for (int Block = 0; Block < Study.Repetitions; ++Block) {
        std::vector<int> Row;
        switch (Study.Order) {
        case TStudyOrder::soFixed:
            for (int I = 0; I < K; ++I) Row.push_back(I);
            break;
        case TStudyOrder::soRandom:
            for (int I = 0; I < K; ++I) Row.push_back(I);
            for (int I = K - 1; I > 0; --I) {
                const int J = static_cast<int>(Random.Uniform() * (I + 1));
                std::swap(Row[static_cast<std::size_t>(I)], Row[static_cast<std::size_t>(std::min(J, I))]);
            }
            break;
        case TStudyOrder::soBalanced:
            // Each block moves one row on: listener 1 gets rows 0 and 1, listener 2 rows 1 and 2.
            // Rows past the end of the square wrap around.
            Row = BalancedLatinSquareRow(K, Listener - 1 + Block);
            break;
        }
        Order.insert(Order.end(), Row.begin(), Row.end());
    }
    return Order;
}

std::string StudyFrequencyCaption(double Frequency) {
    // Exactly 1000 stays in Hz; 1500 is shown as 1.5 kHz.
    return Frequency > 1000 ? FormatGeneral(Frequency * 0.001, 4, 4) + " kHz"
                            : FormatGeneral(Frequency, 4, 4) + " Hz";
}

std::string StudyLogMessage(const TStudy& Study, int ListenerNumber, int ConditionIndex, int OrderPlace) {
    // ConditionIndex counts from 0, as StudyRunOrder gives it. An index outside the list, negative
    // ones included, makes at() throw std::out_of_range.
    const TStudyCondition& C = Study.Conditions.at(static_cast<std::size_t>(ConditionIndex));
    const std::size_t Runs = Study.Conditions.size() * static_cast<std::size_t>(Study.Repetitions);
    // Signal is written as the study file gives it, not as the resolved path in SignalFile.
    return "Study: " + Study.Name + "; Listener: " + std::to_string(ListenerNumber) +
           "; Condition: " + std::to_string(C.Number) + " of " + std::to_string(Study.Conditions.size()) +
           "; Order place: " + std::to_string(OrderPlace) + " of " + std::to_string(Runs) +
           "; Frequency: " + StudyFrequencyCaption(C.Frequency) +
           "; Bandwidth: " + FormatGeneral(C.Bandwidth, 4, 4) + "; Trials: " + std::to_string(C.Trials) +
           "; Start: " + FormatGeneral(C.Start, 4, 4) + "; Signal: " + C.Signal;
}
