// App settings (interface language choice, notification switch) in app-settings.json, and the
// language the interface reported last, which resolves "system" at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_read.h"
#include "util/json_write.h"

namespace pel {

enum class Locale { russian, english };

struct AppSettings {
  std::string locale = "system";
  bool notifications_system = true;
  std::int64_t updated_at = 0;

  // Missing keys take their defaults; unknown keys are ignored.
  static AppSettings from_json(const JsonValue& value);
  // {locale, notifications: {system}, updatedAt}
  ojson to_json() const;
};

struct LoadedAppSettings {
  AppSettings settings;
  std::optional<Locale> active_locale;
};

// Russian for exactly "ru", English for exactly "en", nothing otherwise.
std::optional<Locale> parse_locale(std::string_view text);

std::filesystem::path app_settings_path(const std::filesystem::path& app_data);
// Does not lock: callers hold file_locks::app_settings().
LoadedAppSettings app_settings_load(const std::filesystem::path& app_data);
void app_settings_save(const std::filesystem::path& app_data, const AppSettings& settings,
                       std::optional<Locale> active_locale);
// app_settings_load under the app-settings lock.
LoadedAppSettings app_settings_read(const std::filesystem::path& app_data);

// The work of the settings command: trims and checks the locale (invalidName "locale: system,
// ru or en" before anything is locked), stamps the settings with now, and saves them under the
// lock with the active locale the file already holds; a file that cannot be loaded counts as
// holding none and is replaced. Gives the settings as saved.
AppSettings app_settings_replace(const std::filesystem::path& app_data, AppSettings given);
// Records the language the interface reports, under the lock. Writes only when it differs from
// the stored one; a file that cannot be loaded is replaced by the defaults with this locale.
void app_settings_store_active_locale(const std::filesystem::path& app_data, Locale locale);

// The language at start: "en"/"ru" decide; "system" follows the stored active locale.
bool english_from_settings(const LoadedAppSettings& loaded);

}  // namespace pel
