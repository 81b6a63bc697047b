/*
 * Asks about decoration first, then resizability; an empty answer to either ends the work before
 * anything is set.
 */
#include "lib/window_prepare.h"

namespace pel {

void window_prepare(HostWindow& window, bool recreate) {
  auto decorated = window.is_decorated();
  if (!decorated || *decorated) return;
  auto resizable = window.is_resizable();
  if (!resizable || !*resizable) return;
  if (recreate) window.set_resizable(false);
  window.set_resizable(true);
}

}  // namespace pel
