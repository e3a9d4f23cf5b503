/*
 * Seeds the random generators and fills both processor registries once per start, with GStarted
 * guarding against a repeat until shutdown clears it.
 */
#include "KEP_DspLibrary.h"

#include "KEP_Classes.h"
#include "KEP_Common.h"
#include "KEP_DspFilterBasics.h"

namespace {

bool GStarted = false;

// Table order is registration order. It holds only addresses, so it does not depend on when the
// class references are constructed.
constexpr TDspProcessorClassRef BasicFilterClasses[] = {
    &TBasicGainFilter::ProcessorClass,       &TBasicPeakFilter::ProcessorClass,
    &TBasicAllpassFilter::ProcessorClass,    &TBasicLowShelfFilter::ProcessorClass,
    &TBasicLowShelfAFilter::ProcessorClass,  &TBasicLowShelfBFilter::ProcessorClass,
    &TBasicHighShelfAFilter::ProcessorClass, &TBasicHighShelfBFilter::ProcessorClass,
    &TBasicHighcutFilter::ProcessorClass,    &TBasicLowcutFilter::ProcessorClass,
    &TBasicBandpassFilter::ProcessorClass,   &TBasicNotchFilter::ProcessorClass,
};

} // namespace

void KepDspLibraryStartup() {
    if (GStarted) return;
    SeedGeneralRandom();
    // Must follow SeedGeneralRandom, because the fast generator's seed is drawn from the general
    // one.
    SetFastRandomSeed(static_cast<uint32_t>(GeneralRandomInt(2147483647)));
    RegisterProcessorClasses1(BasicFilterClasses);
    RegisterProcessorClasses2(BasicFilterClasses);
    GStarted = true;
}

void KepDspLibraryShutdown() {
    ClearProcessorRegistries();
    GStarted = false;
}
