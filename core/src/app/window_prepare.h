// What the setup hook does to the main window once it exists: the resize-border refresh of a
// frameless window, and the main window's event handler.
#pragma once

#include "lib/app_handle.h"

namespace pel {

// On an undecorated, resizable window, sets resizable again (first off when `recreate`), which
// rebuilds the host's invisible resize border above later child views. A decorated or fixed-size
// window, or a failed query, changes nothing.
void window_prepare(HostWindow& window, bool recreate);

// The main window's event handler.
void main_window_events(App& app, WindowEvent event);

}  // namespace pel
