// What the Windows Terminal integration finds on the machine, looked at afresh for every
// command: where the profile store and the fragment live, which Windows Terminal variants are
// installed and the colour schemes their settings files define. Windows Terminal's files are
// only read; what cannot be read or understood becomes a warning, never a failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/places.h"
#include "util/json_write.h"
#include "wt/schemes/scheme.h"

namespace pel::wt {

struct WtPaths {
  // wt-profiles.json in the application data folder.
  std::filesystem::path store_path;
  std::filesystem::path local_app_data;
};

// Fails with other "app data folder: {}" or "local app data folder: {}".
WtPaths wt_paths(const Places& places);

// The fragment folder of Windows Terminal and the program's fragment file inside it.
std::filesystem::path wt_fragments_dir(const std::filesystem::path& local_app_data);
std::filesystem::path fragment_path(const std::filesystem::path& local_app_data);
// The fragment an earlier version of the program wrote under its older name.
std::filesystem::path old_fragment_path(const std::filesystem::path& local_app_data);

enum class WtVariant { stable, preview, canary };

struct WtInstall {
  // "stable", "preview", "canary" or "unpackaged".
  std::string kind;
  std::string label;
  std::filesystem::path settings_path;
  // settings.json is there as a regular file.
  bool has_settings = false;

  // {kind, label, settingsPath, hasSettings}; the path as text, unconvertible bytes as U+FFFD.
  ojson to_json() const;
  bool operator==(const WtInstall&) const = default;
};

// The install of a packaged variant, when its package folder exists.
std::optional<WtInstall> wt_package_install(const std::filesystem::path& local_app_data,
                                            WtVariant variant);
// Stable, preview, canary, then the unpackaged install; the unpackaged label follows the
// message language at the time of the call.
std::vector<WtInstall> wt_detect_installs(const std::filesystem::path& local_app_data);

// The schemes of the installs' settings files, every name once (the first definition wins, in
// install order and then file order). Problems are appended to `warnings`, at most one per
// install.
std::vector<Scheme> wt_import_schemes(const std::vector<WtInstall>& installs,
                                      std::vector<std::string>& warnings);

struct WtEnv {
  std::filesystem::path store_path;
  std::filesystem::path local_app_data;
  std::vector<WtInstall> installs;
  std::vector<Scheme> imported_schemes;
  std::vector<std::string> warnings;
};

// wt_paths, the installs and their schemes. Fails only when wt_paths does. Takes no lock.
WtEnv wt_env_scan(const Places& places);

}  // namespace pel::wt
