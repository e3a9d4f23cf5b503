// The control panel of the universal driver: a small modal Qt dialog choosing the output
// device, the sample rate and the buffer size. Runs on the user-interface thread of a Qt
// application; PortAudio must be initialised.
#pragma once

#include "KEP_AsioPortAudioSettings.h"

#include <functional>

enum class TKEPPanelResult { Accepted, Cancelled, Unavailable };

// Shows the dialog with Settings preselected; on Accepted, Settings holds the choice. Unavailable
// when the process has no Qt application (nothing is shown then).
TKEPPanelResult KEPShowPortAudioPanel(TKEPPortAudioSettings& Settings);

// Runs Work later on the Qt application's thread, from its event loop; drops it when there is
// no Qt application.
void KEPPostToUserInterface(std::function<void()> Work);
