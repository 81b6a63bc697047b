/*
 * Builds a fresh picture of Windows Terminal from two folders and keeps no state between calls.
 * wt_env_scan drives it: wt_paths settles the folders, wt_detect_installs probes the disk for each
 * variant, and wt_import_schemes reads the settings files of the installs that have one. A
 * settings file that cannot be read or parsed adds its warning and the scan goes on with the next
 * install, while an unknown local data folder throws before anything is probed.
 */
#include "wt/environment.h"

#include <unordered_set>

#include "fs/json_store.h"
#include "lib/language.h"
#include "platform/windows_places.h"
#include "util/app_error.h"
#include "util/text_checks.h"
#include "wt/model/store.h"
#include "wt/schemes/settings_import.h"

namespace pel::wt {

namespace {

struct PackagedVariant {
  WtVariant variant;
  const char* kind;
  const char* label;
  const char* package_family;
};

// The row order is also a precedence: installs are listed in it, and the import keeps the first
// scheme of a name, so stable wins over preview and preview over canary.
constexpr PackagedVariant kPackagedVariants[] = {
    {WtVariant::stable, "stable", "Windows Terminal", "Microsoft.WindowsTerminal_8wekyb3d8bbwe"},
    {WtVariant::preview, "preview", "Windows Terminal Preview",
     "Microsoft.WindowsTerminalPreview_8wekyb3d8bbwe"},
    {WtVariant::canary, "canary", "Windows Terminal Canary",
     "Microsoft.WindowsTerminalCanary_8wekyb3d8bbwe"},
};

// A regular file, links followed: a folder or a dangling link in its place is no settings file.
bool is_existing_file(const std::filesystem::path& path) {
  // The error_code overload answers false where the other one would throw, so a path that cannot
  // be examined counts as no file.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The schemes of one settings file, in file order; problems become the install's one warning.
std::vector<Scheme> settings_file_schemes(const WtInstall& install,
                                          std::vector<std::string>& warnings) {
  std::string text;
  try {
    auto read = wt_read_text(install.settings_path);
    if (!read) {
      // has_settings comes from an earlier look at the disk, so the file may be gone by now;
      // thrown inside the try, this ends up in the warnings just as a read error does.
      throw AppError::io(install.settings_path,
                         std::make_error_code(std::errc::no_such_file_or_directory));
    }
    text = std::move(*read);
  } catch (const AppError& e) {
    warnings.push_back(e.message());
    return {};
  }
  auto cleaned = clean_settings_json(without_byte_order_mark(text));
  JsonDocument document;
  try {
    document = parse_json_document(cleaned);
  } catch (const JsonError& e) {
    warnings.push_back(path_text(install.settings_path) + ": " + e.what());
    return {};
  }
  // Valid JSON whose root is, say, an array holds no schemes and earns no warning.
  if (!document.value.is_object()) return {};
  JsonValue root(document.value, "",
                 std::make_shared<const std::set<std::string>>(std::move(document.repeated)));
  std::vector<Scheme> schemes;
  std::size_t skipped = 0;
  for (const auto& [key, value] : root.members()) {
    if (key != "schemes" || !value.raw().is_array()) continue;
    for (const auto& element : value.elements()) {
      if (auto scheme = scheme_from_settings(element, skipped))
        schemes.push_back(std::move(*scheme));
    }
  }
  // Reached only when the file was read and parsed, so this cannot be a second warning for the
  // install; three bad entries give one line saying 3, and the good ones are still returned.
  if (skipped > 0) {
    warnings.push_back(path_text(install.settings_path) + ": skipped " + std::to_string(skipped) +
                       " color scheme(s) with missing or invalid colors");
  }
  return schemes;
}

}  // namespace

WtPaths wt_paths(const Places& places) {
  WtPaths paths;
  paths.store_path = places.app_data() / "wt-profiles.json";
  if (!places.local_app_data) {
    throw AppError::other("local app data folder: " + std::string(platform::kLocalAppDataUnknown));
  }
  paths.local_app_data = *places.local_app_data;
  return paths;
}

std::filesystem::path wt_fragments_dir(const std::filesystem::path& local_app_data) {
  return local_app_data / "Microsoft" / "Windows Terminal" / "Fragments";
}

std::filesystem::path fragment_path(const std::filesystem::path& local_app_data) {
  return wt_fragments_dir(local_app_data) / "Pellmora" / "pellmora.json";
}

std::filesystem::path old_fragment_path(const std::filesystem::path& local_app_data) {
  return wt_fragments_dir(local_app_data) / "PEL Desktop" / "pel-desktop.json";
}

ojson WtInstall::to_json() const {
  ojson out = ojson::object();
  out["kind"] = kind;
  out["label"] = label;
  out["settingsPath"] = path_text(settings_path);
  out["hasSettings"] = has_settings;
  return out;
}

std::optional<WtInstall> wt_package_install(const std::filesystem::path& local_app_data,
                                            WtVariant variant) {
  for (const auto& packaged : kPackagedVariants) {
    if (packaged.variant != variant) continue;
    auto package = local_app_data / "Packages" / packaged.package_family;
    std::error_code error;
    // The package folder alone decides: without a settings.json inside, the install is still
    // reported, with has_settings false.
    if (!std::filesystem::is_directory(package, error)) return std::nullopt;
    WtInstall install{packaged.kind, packaged.label, package / "LocalState" / "settings.json"};
    install.has_settings = is_existing_file(install.settings_path);
    return install;
  }
  return std::nullopt;
}

std::vector<WtInstall> wt_detect_installs(const std::filesystem::path& local_app_data) {
  std::vector<WtInstall> installs;
  for (const auto& packaged : kPackagedVariants) {
    if (auto install = wt_package_install(local_app_data, packaged.variant)) {
      installs.push_back(std::move(*install));
    }
  }
  // No package folder marks this install, so the settings file itself is the evidence, and
  // has_settings can be set to true outright.
  auto unpackaged = local_app_data / "Microsoft" / "Windows Terminal" / "settings.json";
  if (is_existing_file(unpackaged)) {
    std::string label =
        messages_in_english() ? "Windows Terminal (unpackaged)" : "Windows Terminal (без пакета)";
    installs.push_back({"unpackaged", std::move(label), std::move(unpackaged), true});
  }
  return installs;
}

std::vector<Scheme> wt_import_schemes(const std::vector<WtInstall>& installs,
                                      std::vector<std::string>& warnings) {
  std::vector<Scheme> imported;
  std::unordered_set<std::string> names;
  for (const auto& install : installs) {
    if (!install.has_settings) continue;
    for (auto& scheme : settings_file_schemes(install, warnings)) {
      // insert reports false for a name already taken: a "Night" from stable is kept and a later
      // one from preview dropped. The set copies the name, so the scheme can be moved afterwards.
      if (names.insert(scheme.name).second) imported.push_back(std::move(scheme));
    }
  }
  return imported;
}

WtEnv wt_env_scan(const Places& places) {
  auto paths = wt_paths(places);
  WtEnv env;
  env.store_path = std::move(paths.store_path);
  env.local_app_data = std::move(paths.local_app_data);
  // Reads env.local_app_data because the member of paths was moved from just above.
  env.installs = wt_detect_installs(env.local_app_data);
  env.imported_schemes = wt_import_schemes(env.installs, env.warnings);
  return env;
}

}  // namespace pel::wt
