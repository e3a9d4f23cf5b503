// Start and end of the DSP library for the whole program. The application calls
// KepDspLibraryStartup first thing in main(), before any DSP object exists, and
// KepDspLibraryShutdown at the very end. Both run on the main thread.
#pragma once

// Seeds the general generator from the clock, seeds the fast bipolar generator from it (a value
// in 0..2^31-2) and registers the twelve basic filter classes, first in ProcessorRegistry1 and
// then in ProcessorRegistry2, each time in the order gain, peak, allpass, low shelf, low shelf
// A, low shelf B, high shelf A, high shelf B, highcut, lowcut, bandpass, notch. A second call
// before KepDspLibraryShutdown does nothing.
void KepDspLibraryStartup();

// Empties both processor registries; a later KepDspLibraryStartup starts afresh.
void KepDspLibraryShutdown();
