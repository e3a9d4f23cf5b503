// libFuzzer target: arbitrary bytes as a results stream and as a plain event log, through the
// log parser and the threshold estimates. Only EKEPError from a stream that does not expand is
// expected; an assertion, a sanitizer report or an endless loop is a finding.
#include "KEP_ResultsEstimate.h"
#include "KEP_ResultsLog.h"
#include "KEP_ResultsStream.h"
#include "KEP_Types.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Analyse(const std::string& Text) {
    const TEventLogContents Contents = ParseEventLog(SplitLogLines(Text));
    TEstimateOptions Options;
    Options.BootstrapRuns = 4;
    for (const TTestRecord& Test : Contents.Tests) {
        if (Test.Trials.size() > 400) continue; // the estimates' cost grows with the trials
        const TThresholdReport R = EstimateThreshold(StaircaseTrials(Test), Options);
        // Intervals that exist are ordered.
        for (const TThresholdEstimate* E : {&R.GeometricMean, &R.ReversalMean, &R.MaximumLikelihood})
            if (E->Interval95.Low > E->Interval95.High) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
    try {
        Analyse(Bytes);
        if (HasZlibHeader(Bytes)) Analyse(ExpandResultsStream(Bytes, std::size_t{1} << 20));
    } catch (const EKEPAssertion&) {
        __builtin_trap();
    } catch (const EKEPError&) {
    }
    return 0;
}
