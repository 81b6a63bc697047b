/*
 * Converts app-settings.json to StoredAppSettings and back, and changes it through the store's
 * update. Replacing the settings keeps the active locale, and recording the active locale keeps
 * the settings, so neither writer undoes the other. At start an explicit locale decides, and
 * "system" falls back to the recorded one.
 */
#include "stores/app_settings.h"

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
  // Without this object the switch keeps its default of true; when present, it has to be an
  // object.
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

Store<StoredAppSettings> app_settings_store(const std::filesystem::path& app_data) {
  static constexpr StoreFormat<StoredAppSettings> format{
      "app-settings.json", [] { return StoredAppSettings{}; },
      [](const JsonValue& root) {
        StoredAppSettings stored;
        stored.settings = AppSettings::from_json(root);
        // Reading is lenient where app_settings_replace is strict: a stored "de" becomes "system"
        // here, but the same value from a caller is refused.
        if (!is_known_locale(stored.settings.locale)) stored.settings.locale = "system";
        auto active =
            read_member_or<std::optional<std::string>>(root, "activeLocale", std::nullopt);
        if (active) stored.active_locale = parse_locale(*active);
        return stored;
      },
      [](const StoredAppSettings& stored) {
        ojson document = version_one_document(stored.settings.to_json());
        if (stored.active_locale) {
          document["activeLocale"] = *stored.active_locale == Locale::english ? "en" : "ru";
        }
        return document;
      }};
  return Store<StoredAppSettings>(app_data, format);
}

AppSettings app_settings_replace(const Store<StoredAppSettings>& store, AppSettings given) {
  given.locale = trim_white_space(given.locale);
  if (!is_known_locale(given.locale)) throw AppError::invalid("locale: system, ru or en");
  // Overwrites whatever time the caller sent.
  given.updated_at = now_ms();
  // Only the active locale is wanted from the old file; a damaged one is replaced.
  store.update([&](StoredAppSettings& stored) { stored.settings = given; },
               WhenDamaged::start_empty);
  return given;
}

void app_settings_store_active_locale(const Store<StoredAppSettings>& store, Locale locale) {
  // A damaged file is replaced by the defaults with this locale.
  store.update(
      [&](StoredAppSettings& stored) {
        // Returning false skips the write. An empty optional equals no locale, so the first report
        // is always stored.
        if (stored.active_locale == locale) return false;
        stored.active_locale = locale;
        return true;
      },
      WhenDamaged::start_empty);
}

bool english_from_settings(const StoredAppSettings& stored) {
  if (stored.settings.locale == "en") return true;
  if (stored.settings.locale == "ru") return false;
  // With nothing recorded the optional is empty and compares unequal, so the answer is false and
  // the interface starts in Russian.
  return stored.active_locale == Locale::english;
}

}  // namespace pel
