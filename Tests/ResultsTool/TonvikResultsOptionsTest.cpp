/*
 * Checks how ParseResultsCommandLine turns an argument list into TResultsToolOptions. The first
 * test reads one long command line that mixes options and inputs, then a few short ones for the
 * optional value of --pool, the defaults and --help. The second goes through refused command
 * lines, each of which must throw EResultsUsage with a message that names the reason. Nothing here
 * opens a file, so the names are made up.
 */
#include "TonvikResultsOptions.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(TonvikResultsOptions, OptionsAndInputsInAnyOrder) {
    // Values are given in both forms, as the next argument and after an equals sign. After "--"
    // everything is an input, which lets a file name begin with dashes.
    const TResultsToolOptions O = ParseResultsCommandLine({"a.TVK",
                                                           "--csv",
                                                           "out.csv",
                                                           "folder",
                                                           "--json=out.json",
                                                           "--fixed-slope",
                                                           "3.5",
                                                           "--lapse=0.01",
                                                           "--bootstrap",
                                                           "200",
                                                           "--seed",
                                                           "18446744073709551615",
                                                           "--all",
                                                           "--plot",
                                                           "plots",
                                                           "--settings",
                                                           "s.ini",
                                                           "--install",
                                                           "i.ini",
                                                           "--trials-csv",
                                                           "t.csv",
                                                           "--primary",
                                                           "geomean",
                                                           "--last-trials",
                                                           "8",
                                                           "--reversals",
                                                           "6",
                                                           "--plot-size",
                                                           "800x500",
                                                           "--intervals",
                                                           "percentile",
                                                           "--",
                                                           "--odd-name.log"});
    // Inputs keep the order in which they were given, even with options between them.
    EXPECT_EQ(O.Inputs, (std::vector<std::string>{"a.TVK", "folder", "--odd-name.log"}));
    EXPECT_EQ(O.CsvFile, "out.csv");
    EXPECT_EQ(O.JsonFile, "out.json");
    EXPECT_EQ(O.TrialsCsvFile, "t.csv");
    EXPECT_EQ(O.PlotFolder, "plots");
    EXPECT_EQ(O.SettingsFile, "s.ini");
    EXPECT_EQ(O.InstallationFile, "i.ini");
    EXPECT_TRUE(O.AllTests);
    // --fixed-slope does two things: it stores the slope and switches the fitting of the slope
    // off.
    EXPECT_FALSE(O.Estimate.FitSlope);
    EXPECT_DOUBLE_EQ(O.Estimate.FixedSlope, 3.5);
    EXPECT_DOUBLE_EQ(O.Estimate.LapseRate, 0.01);
    EXPECT_EQ(O.Estimate.BootstrapRuns, 200);
    // This is 2^64 - 1, the largest unsigned 64-bit value; reading it through a signed integer or
    // a double would not return it exactly.
    EXPECT_EQ(O.Estimate.Seed, 18446744073709551615ULL);
    EXPECT_EQ(O.Estimate.LastTrials, 8);
    EXPECT_EQ(O.Estimate.ReversalCount, 6);
    EXPECT_EQ(O.Estimate.IntervalMethod, TIntervalMethod::imPercentile);
    EXPECT_EQ(O.Primary, TPrimaryEstimate::peGeometricMean);
    EXPECT_EQ(O.PlotWidth, 800);
    EXPECT_EQ(O.PlotHeight, 500);

    // --pool takes a value only when one of its words follows; otherwise the next is an input.
    const TResultsToolOptions P =
        ParseResultsCommandLine({"--pool", "a.log", "--point=0.75", "--plot-format", "pdf"});
    // Without one of its words, --pool means pmListener, and "a.log" must remain an input.
    EXPECT_EQ(P.Pool, TPoolMode::pmListener);
    EXPECT_EQ(P.Inputs, (std::vector<std::string>{"a.log"}));
    EXPECT_DOUBLE_EQ(P.Estimate.PointProbability, 0.75);
    EXPECT_EQ(P.PlotFormat, TPlotFormat::pfPdf);
    // Here "all" is taken as the value of --pool. The "x" is needed because a command line without
    // an input is refused.
    EXPECT_EQ(ParseResultsCommandLine({"--pool", "all", "x"}).Pool, TPoolMode::pmAll);
    EXPECT_EQ(ParseResultsCommandLine({"--pool=listener", "x"}).Pool, TPoolMode::pmListener);

    // Only an input is given, so the checks below fix the defaults.
    const TResultsToolOptions D = ParseResultsCommandLine({"x.log"});
    EXPECT_EQ(D.Pool, TPoolMode::pmNone);
    EXPECT_EQ(D.PlotFormat, TPlotFormat::pfPng);
    // NaN marks that no point probability was asked for, so it has to be tested with isnan; a
    // comparison with NaN is false even for NaN itself.
    EXPECT_TRUE(std::isnan(D.Estimate.PointProbability));
    EXPECT_TRUE(D.Estimate.FitSlope);
    EXPECT_FALSE(D.AllTests);
    EXPECT_EQ(D.Primary, TPrimaryEstimate::peMaximumLikelihood);
    // --help is accepted without an input, unlike --all alone in the next test.
    EXPECT_TRUE(ParseResultsCommandLine({"--help"}).Help);
    // Both options fill SettingsFile, and here the one given second stands.
    EXPECT_TRUE(ParseResultsCommandLine({"--settings", "s.ini", "--password-from-settings", "p.ini", "x"})
                    .SettingsFile == "p.ini");
}

TEST(TonvikResultsOptions, BadArgumentsAreRefusedWithTheirReason) {
    struct TCase {
        std::vector<std::string> Args;
        std::string Reason; // part of the message
    };
    // Text that is no number and a number out of range get different messages: "abc", "2,5" and
    // "nan" fail as numbers, while 0 is read and then refused by the range. A seed of -3 already
    // fails as a whole number, but -1 bootstrap runs reach the range check. The upper limit of
    // --point is 1 minus the lapse rate, so 0.95 is refused with a lapse of 0.1 although it lies
    // below the default limit of 0.98.
    const std::vector<TCase> Cases = {
        {{}, "no results file"},
        {{"--all"}, "no results file"},
        {{"x", "--frobnicate"}, "unknown option --frobnicate"},
        {{"x", "--csv"}, "--csv needs a value"},
        {{"x", "--csv="}, "--csv needs a file"},
        {{"x", "--fixed-slope", "abc"}, "--fixed-slope needs a number"},
        {{"x", "--fixed-slope", "2,5"}, "--fixed-slope needs a number"},
        {{"x", "--fixed-slope", "0"}, "--fixed-slope must lie between"},
        {{"x", "--fixed-slope", "nan"}, "--fixed-slope needs a number"},
        {{"x", "--lapse", "0.5"}, "--lapse must lie between"},
        {{"x", "--bootstrap", "-1"}, "--bootstrap must lie between"},
        {{"x", "--bootstrap", "1.5"}, "--bootstrap needs a whole number"},
        {{"x", "--seed", "-3"}, "--seed needs a whole number"},
        {{"x", "--last-trials", "0"}, "--last-trials must lie between"},
        {{"x", "--primary", "median"}, "--primary takes"},
        {{"x", "--plot-size", "800"}, "--plot-size takes"},
        {{"x", "--plot-size", "10x10"}, "--plot-size must lie between"},
        {{"x", "--all=yes"}, "--all takes no value"},
        {{"x", "--intervals", "bca"}, "--intervals takes"},
        {{""}, "an empty input name"},
        {{"x", "--point", "0.5"}, "--point must lie above 0.5"},
        {{"x", "--point", "0.99"}, "below 0.98"},                  // 1 - the default lapse rate
        {{"x", "--lapse", "0.1", "--point", "0.95"}, "below 0.9"}, // checked against the lapse given
        {{"x", "--pool=friends"}, "--pool takes listener or all"},
        {{"x", "--plot-format", "jpeg"}, "--plot-format takes svg, pdf or png"},
    };
    for (const TCase& C : Cases) {
        // The message has to be examined, so the exception is caught here. One of another type
        // would leave the loop and fail the test without trying the remaining cases.
        try {
            ParseResultsCommandLine(C.Args);
            // Reached only when the parser returned without throwing. The first case has no
            // arguments, and back() on an empty vector is undefined, hence the check.
            ADD_FAILURE() << "accepted: " << (C.Args.empty() ? "" : C.Args.back());
        } catch (const EResultsUsage& E) {
            // Only part of the message is compared, so its remaining wording can change without
            // breaking the test.
            EXPECT_NE(std::string(E.what()).find(C.Reason), std::string::npos) << E.what();
        }
    }
}

} // namespace
