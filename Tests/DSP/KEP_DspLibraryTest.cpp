/*
 * Takes the DSP library through its whole life cycle and watches the global state it leaves: two
 * processor registries and two random seeds. The steps share that state and depend on their order:
 * a clean start, a start-up, a repeated start-up, a shutdown, then a restart and a final shutdown.
 */
#include "KEP_DspLibrary.h"
#include "KEP_Classes.h"
#include "KEP_Common.h"
#include "KEP_DspFilter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DspLibrary, StartupSeedsAndRegistersTheTwelveFiltersOnce) {
    // A start-up made earlier in this process would turn the one below into a no-op, so shut down
    // first. The zeroed seeds then make the seeding visible.
    KepDspLibraryShutdown();
    SetGeneralRandomSeed(0);
    SetFastRandomSeed(0);
    KepDspLibraryStartup();
    const char* Expected[] = {"TBasicGainFilter",       "TBasicPeakFilter",       "TBasicAllpassFilter",
                              "TBasicLowShelfFilter",   "TBasicLowShelfAFilter",  "TBasicLowShelfBFilter",
                              "TBasicHighShelfAFilter", "TBasicHighShelfBFilter", "TBasicHighcutFilter",
                              "TBasicLowcutFilter",     "TBasicBandpassFilter",   "TBasicNotchFilter"};
    for (const auto* Registry : {&ProcessorRegistry1(), &ProcessorRegistry2()}) {
        ASSERT_EQ(Registry->size(), 12u);
        for (size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(std::string((*Registry)[i]->Name), Expected[i]);
            auto Instance = (*Registry)[i]->Create();
            // The cast looks at the created object's dynamic type, so a null result fails here as
            // well as a wrong class.
            EXPECT_NE(dynamic_cast<TBiquadIIRFilter*>(Instance.get()), nullptr) << Expected[i];
        }
    }
    // The fast seed came from the general generator: below 2^31 - 1, and the general seed moved.
    EXPECT_LT(FastRandomSeed(), 2147483647u);
    EXPECT_NE(GeneralRandomSeed(), 0u);

    // A second start-up changes nothing.
    const uint32_t General = GeneralRandomSeed(), Fast = FastRandomSeed();
    KepDspLibraryStartup();
    EXPECT_EQ(ProcessorRegistry1().size(), 12u);
    EXPECT_EQ(ProcessorRegistry2().size(), 12u);
    EXPECT_EQ(GeneralRandomSeed(), General);
    EXPECT_EQ(FastRandomSeed(), Fast);

    KepDspLibraryShutdown();
    EXPECT_TRUE(ProcessorRegistry1().empty());
    EXPECT_TRUE(ProcessorRegistry2().empty());
    KepDspLibraryStartup();
    EXPECT_EQ(ProcessorRegistry1().size(), 12u);
    KepDspLibraryShutdown();
}

} // namespace
