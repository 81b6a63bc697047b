#include "stores/app_settings.h"

#include <mutex>

#include "fs/file_locks.h"
#include "fs/json_store.h"
#include "util/app_error.h"
#include "util/text_checks.h"
#include "util/time.h"

namespace pel {

namespace {
bool is_known_locale(std::string_view text) {
  return text == "system" || text == "ru" || text == "en";
}
}  // namespace

AppSettings AppSettings::from_json(const JsonValue& value) {
  value.expect_object();
  AppSettings settings;
  settings.locale = read_member_or<std::string>(value, "locale", settings.locale);
  if (auto notifications = value.member("notifications")) {
    notifications->expect_object();
    settings.notifications_system = read_member_or<bool>(*notifications, "system", true);
  }
  settings.updated_at = read_member_or<std::int64_t>(value, "updatedAt", 0);
  return settings;
}

ojson AppSettings::to_json() const {
  ojson out;
  out["locale"] = locale;
  out["notifications"] = ojson{{"system", notifications_system}};
  out["updatedAt"] = updated_at;
  return out;
}

std::optional<Locale> parse_locale(std::string_view text) {
  if (text == "ru") return Locale::russian;
  if (text == "en") return Locale::english;
  return std::nullopt;
}

std::filesystem::path app_settings_path(const std::filesystem::path& app_data) {
  return app_data / "app-settings.json";
}

LoadedAppSettings app_settings_load(const std::filesystem::path& app_data) {
  const auto path = app_settings_path(app_data);
  return load_store_or(path, LoadedAppSettings{}, [](const JsonValue& root) {
    LoadedAppSettings loaded;
    loaded.settings = AppSettings::from_json(root);
    if (!is_known_locale(loaded.settings.locale)) loaded.settings.locale = "system";
    auto active = read_member_or<std::optional<std::string>>(root, "activeLocale", std::nullopt);
    if (active) loaded.active_locale = parse_locale(*active);
    return loaded;
  });
}

void app_settings_save(const std::filesystem::path& app_data, const AppSettings& settings,
                       std::optional<Locale> active_locale) {
  ojson document;
  document["version"] = 1;
  // Bound first: a range-for over items() of a temporary would read a destroyed value.
  const ojson fields = settings.to_json();
  for (const auto& [key, value] : fields.items()) document[key] = value;
  if (active_locale) document["activeLocale"] = *active_locale == Locale::english ? "en" : "ru";
  write_store_document(app_settings_path(app_data), document);
}

LoadedAppSettings app_settings_read(const std::filesystem::path& app_data) {
  std::lock_guard lock(file_locks::app_settings());
  return app_settings_load(app_data);
}

AppSettings app_settings_replace(const std::filesystem::path& app_data, AppSettings given) {
  given.locale = trim_white_space(given.locale);
  if (!is_known_locale(given.locale)) throw AppError::invalid("locale: system, ru or en");
  given.updated_at = now_ms();
  std::lock_guard lock(file_locks::app_settings());
  std::optional<Locale> active;
  try {
    active = app_settings_load(app_data).active_locale;
  } catch (const AppError&) {
    // Only the active locale is wanted from the old file; a damaged one is replaced.
  }
  app_settings_save(app_data, given, active);
  return given;
}

void app_settings_store_active_locale(const std::filesystem::path& app_data, Locale locale) {
  std::lock_guard lock(file_locks::app_settings());
  LoadedAppSettings loaded;
  try {
    loaded = app_settings_load(app_data);
    if (loaded.active_locale == locale) return;
  } catch (const AppError&) {
    loaded = LoadedAppSettings{};
  }
  app_settings_save(app_data, loaded.settings, locale);
}

bool english_from_settings(const LoadedAppSettings& loaded) {
  if (loaded.settings.locale == "en") return true;
  if (loaded.settings.locale == "ru") return false;
  return loaded.active_locale == Locale::english;
}

}  // namespace pel
