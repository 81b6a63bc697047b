/*
 * Builds the core on a short-lived helper thread, then runs a GLib main loop on the calling thread
 * until SIGINT or SIGTERM. setup is queued as an idle callback, so it runs once the loop turns, on
 * the App that the finished build left behind.
 */
#include "app/program.h"

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <pthread.h>

#include "app/app_core.h"
#include "app/memory_host.h"

namespace pel {

namespace {

// The application context is built on a thread with an 8 MiB stack, as the webview host's
// context generation needs deep recursion on some platforms.
template <class F>
void run_on_big_stack(F work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  int error = pthread_create(&thread, &attributes, body, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", g_strerror(error));
    std::abort();
  }
  // The thread works through a pointer to `work` on this stack frame, so the frame must not end
  // before the thread does.
  pthread_join(thread, nullptr);
}

}  // namespace

int run(int, char**) {
  std::unique_ptr<AppCore> core;
  run_on_big_stack([&] {
    // An exception leaving a thread's start function would terminate the process, so it stops
    // here. _exit skips destructors and exit handlers.
    try {
      core = build_app_core(std::make_shared<MemoryHost>());
    } catch (...) {
      std::fprintf(stderr, "the generated application context failed during its creation\n");
      std::fflush(stderr);
      _exit(101);
    }
  });
  GMainLoop* loop = g_main_loop_new(nullptr, false);
  g_idle_add_once([](gpointer data) { setup(*static_cast<App*>(data)); }, core->app.get());
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace pel
