// The resize-border refresh of a frameless window, done by the setup hook on the main window and
// again after a child view is added to it.
#pragma once

#include "lib/host.h"

namespace pel {

// On an undecorated, resizable window, sets resizable again (first off when `recreate`), which
// rebuilds the host's invisible resize border above later child views. A decorated or fixed-size
// window, or a failed query, changes nothing.
void window_prepare(HostWindow& window, bool recreate);

}  // namespace pel
