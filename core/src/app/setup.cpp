#include <filesystem>

#include "api/account_file.h"
#include "api/api_client.h"
#include "api/device.h"
#include "api/server_url.h"
#include "app/app_core.h"
#include "fs/ensure_dir.h"
#include "fs/json_store.h"
#include "fs/keep_aside.h"
#include "lib/language.h"
#include "lib/window_prepare.h"
#include "panel/panel_state.h"
#include "panel/view_open.h"
#include "platform/secret_store.h"
#include "stores/app_settings.h"
#include "sync/sync_runtime.h"
#include "util/app_error.h"
#include "util/failure_log.h"
#include "util/ids.h"
#include "wt/publish.h"

namespace pel {

namespace {

void set_language_from_settings(const Places& places) {
  std::filesystem::path app_data;
  try {
    app_data = places.app_data();
  } catch (const AppError&) {
    log_passed_failure("setup: the interface language stays as it is");
    return;
  }
  bool english = false;
  try {
    english = english_from_settings(app_settings_store(app_data).read());
  } catch (const AppError&) {
    log_passed_failure("setup: the interface language is Russian");
    english = false;
  }
  set_messages_in_english(english);
}

AccountFile fresh_account() {
  AccountFile record;
  record.version = 1;
  record.device_id = new_uuid_v4();
  return record;
}

// Reads account.json. A file that is read but does not parse is moved aside so its bytes are
// kept; a file that cannot be read is left alone and must not be overwritten this run.
struct LoadedAccount {
  AccountFile record;
  bool may_write = true;
};

LoadedAccount load_account(const std::filesystem::path& path) {
  LoadedAccount loaded;
  std::optional<std::string> text;
  try {
    text = read_file_if_exists(path);
  } catch (const AppError&) {
    log_passed_failure("setup: account.json is left alone this run");
    loaded.may_write = false;
    return loaded;
  }
  if (!text) return loaded;
  try {
    loaded.record = account_file_read(*text);
  } catch (const JsonError&) {
    // The reader's message may quote the file, which holds the service's session id.
    loaded.record = AccountFile{};
    try {
      const auto aside = keep_aside(path);
      log_passed_failure("setup: " + path_text(path) + " does not parse",
                         "moved aside to " + path_text(aside));
    } catch (const AppError& error) {
      // When it cannot be moved aside, it must not be replaced either.
      loaded.may_write = false;
      log_passed_failure("setup: " + path_text(path) + " does not parse and is left alone",
                         error.message());
    }
  }
  return loaded;
}

std::shared_ptr<ApiClient> make_api_client(const Places& places,
                                           std::shared_ptr<SecretStore> secrets) {
  std::filesystem::path app_data;
  try {
    app_data = places.app_data();
  } catch (const AppError&) {
    log_passed_failure("setup: this device's id is kept for this run only");
    return std::make_shared<ApiClient>(fresh_account(), std::nullopt, std::move(secrets));
  }
  const auto path = app_data / "account.json";
  auto [record, may_write] = load_account(path);
  if (record.server) {
    try {
      server_url_validate(*record.server);
    } catch (const AppError&) {
      log_passed_failure("setup: the stored server address is not used",
                         "it no longer passes the address check");
      record.server.reset();
    }
  }
  if (!is_uuid_text(record.device_id)) {
    record.device_id = new_uuid_v4();
    record.version = 1;
    if (may_write) {
      try {
        account_file_write(path, record);
      } catch (const AppError&) {
        log_passed_failure("setup: the new device id is used for this run only");
      }
    }
  }
  // A file that must not be replaced leaves the client without a path, so no later change of
  // the account (sign-in, sign-out, a new server) overwrites it.
  std::optional<std::filesystem::path> kept_path;
  if (may_write) kept_path = path;
  return std::make_shared<ApiClient>(std::move(record), std::move(kept_path), std::move(secrets));
}

// The panel closes with the main window; no other event needs the core.
void main_window_events(const std::shared_ptr<PlatformState>& panel, WindowEvent event) {
  if (event == WindowEvent::destroyed) panel_destroyed(*panel, false, 0);
}

// Files an older version (or a run under a wider umask) left readable by others are narrowed
// before anything reads or writes them.
void make_data_private(const Places& places) {
  std::filesystem::path app_data;
  try {
    app_data = places.app_data();
  } catch (const AppError&) {
    return;
  }
  make_app_data_private(app_data);
}

}  // namespace

void setup(App& app) {
  try {
    make_data_private(app.places());
  } catch (...) {
    log_passed_failure("setup: the data folder's modes");
  }
  try {
    set_language_from_settings(app.places());
  } catch (...) {
    log_passed_failure("setup: the interface language");
  }
  try {
    // One credential store for the service code and the sync engine; a test may have put its
    // own in place before setup runs.
    auto secrets = app.states().manage<SecretStore>(platform_secret_store());
    app.states().manage(make_api_client(app.places(), std::move(secrets)));
  } catch (...) {
    log_passed_failure("setup: the service client");
  }
  try {
    install_sync_runtime(app, device_name());
  } catch (...) {
    log_passed_failure("setup: the sync engine");
  }
  wt::start_wt_migration(app.places());
  try {
    // Kept when a test has put one with its own clock in place.
    auto panel = app.states().manage(std::make_shared<PlatformState>());
    if (auto window = app.host().window("main")) {
      window_prepare(*window, false);
      window->set_event_handler([panel](WindowEvent event) { main_window_events(panel, event); });
    }
  } catch (...) {
    log_passed_failure("setup: the main window");
  }
}

}  // namespace pel
