#include "host/gtk/main_thread.h"

#include <glib.h>

namespace pel::gtk {

namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

// The idle source owns the work from g_idle_add_full until it is destroyed.
void drop_work(gpointer data) {
  std::unique_ptr<Work> owned(static_cast<Work*>(data));
}

}  // namespace

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

void post_to_main(std::function<void()> work) {
  auto owned = std::make_unique<Work>(std::move(work));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_work, owned.release(), drop_work);
}

}  // namespace pel::gtk
