#include "platform/external_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/child_process.h"
#include "util/app_error.h"

namespace pel::platform {

namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorOwner = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoOwner = std::unique_ptr<GAppInfo, ObjectUnref>;

// What the launch's callback hands over: the processes GIO started for the link.
struct StartedPrograms {
  std::vector<GPid> pids;
};

void note_started(GDesktopAppInfo*, GPid pid, gpointer data) {
  static_cast<StartedPrograms*>(data)->pids.push_back(pid);
}

// The application registered for the link's scheme (x-scheme-handler/https and the like), as
// GIO's own default launch picks it. An application GIO starts as a program of ours is watched,
// so that one that cannot start (a browser refusing to run) is the link's failure; one it
// reaches otherwise (D-Bus activation) is taken at GIO's word.
class DefaultHandlerOpener final : public ExternalOpener {
 public:
  void open_uri(const std::string& uri, OnOpenFailed on_failed) override {
    GError* raw_error = nullptr;
    auto app = default_program(uri);
    if (app && G_IS_DESKTOP_APP_INFO(app.get())) {
      StartedPrograms started;
      GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
      const bool launched = g_desktop_app_info_launch_uris_as_manager(
          G_DESKTOP_APP_INFO(app.get()), &uris, nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
          nullptr, note_started, &started, &raw_error);
      const char* shown_name = g_app_info_get_name(app.get());
      const std::string name = shown_name ? shown_name : "the browser";
      for (GPid pid : started.pids) {
        adopt_child(pid, [name, on_failed](const ChildExit& exit) {
          if (on_failed && child_failed(exit))
            on_failed(AppError::other(child_exit_text(name, exit)));
        });
      }
      if (launched) return;
    } else if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) {
      return;
    }
    ErrorOwner error(raw_error);
    auto failure = AppError::other(error ? error->message : "no application accepted the link");
    // GIO's own words for this are only "Operation not supported".
    if (!app) failure.because(ErrorCause::noBrowser);
    throw failure;
  }

 private:
  static AppInfoOwner default_program(const std::string& uri) {
    std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(uri.c_str()), g_free);
    if (!scheme || *scheme == '\0') return nullptr;
    return AppInfoOwner(g_app_info_get_default_for_uri_scheme(scheme.get()));
  }
};

class CommandOpener final : public ExternalOpener {
 public:
  explicit CommandOpener(std::string program) : program_(std::move(program)) {}
  void open_uri(const std::string& uri, OnOpenFailed on_failed) override {
    spawn_detached(program_, {uri}, [program = program_, on_failed](const ChildExit& exit) {
      if (on_failed && child_failed(exit))
        on_failed(AppError::other(child_exit_text(program, exit)));
    });
  }

 private:
  std::string program_;
};

std::mutex opener_lock;

std::shared_ptr<ExternalOpener>& opener_slot() {
  static std::shared_ptr<ExternalOpener> opener = std::make_shared<DefaultHandlerOpener>();
  return opener;
}

}  // namespace

std::shared_ptr<ExternalOpener> external_opener() {
  std::lock_guard lock(opener_lock);
  return opener_slot();
}

std::shared_ptr<ExternalOpener> set_external_opener(std::shared_ptr<ExternalOpener> opener) {
  std::lock_guard lock(opener_lock);
  return std::exchange(opener_slot(), std::move(opener));
}

namespace {
AppError browser_failure(const AppError& error) {
  const auto cause =
      error.cause() == ErrorCause::noBrowser ? ErrorCause::noBrowser : ErrorCause::browserNotOpened;
  return AppError::other("could not open the browser: " + error.message()).because(cause);
}
}  // namespace

void open_in_browser(const std::string& uri, OnOpenFailed on_failed) {
  OnOpenFailed later;
  if (on_failed) {
    // A handler may start several programs for one link; the first failure is the link's.
    later = [on_failed = std::move(on_failed),
             told = std::make_shared<std::atomic<bool>>(false)](AppError error) {
      if (!told->exchange(true)) on_failed(browser_failure(error));
    };
  }
  try {
    external_opener()->open_uri(uri, std::move(later));
  } catch (const AppError& error) {
    throw browser_failure(error);
  }
}

std::shared_ptr<ExternalOpener> command_opener(std::string program) {
  return std::make_shared<CommandOpener>(std::move(program));
}

std::shared_ptr<ExternalOpener> system_opener() {
  return std::make_shared<DefaultHandlerOpener>();
}

}  // namespace pel::platform
