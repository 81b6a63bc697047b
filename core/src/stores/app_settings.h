// App settings (interface language choice, notification switch) in app-settings.json, and the
// language the interface reported last, which resolves "system" at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fs/json_store.h"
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

// What app-settings.json holds: the settings and the language the interface reported last.
struct StoredAppSettings {
  AppSettings settings;
  std::optional<Locale> active_locale;
};

// Russian for exactly "ru", English for exactly "en", nothing otherwise.
std::optional<Locale> parse_locale(std::string_view text);

// app-settings.json in the app data folder; a missing file holds the defaults. A stored locale
// other than "system", "ru" or "en" reads as "system".
Store<StoredAppSettings> app_settings_store(const std::filesystem::path& app_data);

// The work of the settings command: trims and checks the locale (invalidName "locale: system,
// ru or en" before anything is locked), stamps the settings with now, and saves them under the
// lock with the active locale the file already holds; a file that cannot be loaded counts as
// holding none and is replaced. Gives the settings as saved.
AppSettings app_settings_replace(const Store<StoredAppSettings>& store, AppSettings given);
// Records the language the interface reports, under the lock. Writes only when it differs from
// the stored one; a file that cannot be loaded is replaced by the defaults with this locale.
void app_settings_store_active_locale(const Store<StoredAppSettings>& store, Locale locale);

// The language at start: "en"/"ru" decide; "system" follows the stored active locale.
bool english_from_settings(const StoredAppSettings& stored);

}  // namespace pel
