/*
 * Turns the terminal settings record into JSON and back, checks it, and serves it to the
 * interface. The store's format uses from_json and to_json for the file, and the two commands run
 * their file work on the blocking pool. A get reads the file and answers the record; a set
 * validates the given record, replaces the file and answers what was written. The limits are
 * applied by terminal_settings_validate, not by parsing or by the format, so a caller has to
 * validate before it stores.
 */
#include "stores/terminal_settings.h"

#include <cmath>

#include "stores/store_command.h"
#include "util/app_error.h"
#include "util/text_checks.h"
#include "util/time.h"

namespace pel {

namespace {

constexpr std::size_t kMaxFontFamilyChars = 128;
// The largest accepted value: 100000 passes, 100001 fails. The error text in
// terminal_settings_validate spells the number out, so change both together.
constexpr std::uint32_t kMaxScrollback = 100000;

// Member names in declaration order: the record may also be given as the array of its values.
constexpr std::string_view kTerminalSettingsFields[] = {
    "theme",       "fontFamily", "fontSize",  "lineHeight",    "cursorStyle",
    "cursorBlink", "scrollback", "statusBar", "statusMetrics", "updatedAt"};

// Both ends are included, and NaN or an infinity fails: with 8 and 32, a size of 32 passes and
// 32.5 does not.
bool in_range(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

// These could break out of the CSS font-family value the interface builds from the setting.
bool has_css_breaking_char(std::string_view text) {
  return text.find_first_of(";{}<>\\") != std::string_view::npos;
}

}  // namespace

// A new field has to be added here, in to_json and in kTerminalSettingsFields at its declared
// position. A key spelled differently here and in to_json would read back as its default without
// an error.
TerminalSettings TerminalSettings::from_json(const JsonValue& given) {
  const auto value = given.as_record("struct TerminalSettings", kTerminalSettingsFields);
  // Starts from the struct's own defaults, which then serve as the fallback of each read below.
  TerminalSettings settings;
  settings.theme = read_member_or<std::string>(value, "theme", settings.theme);
  settings.font_family = read_member_or<std::string>(value, "fontFamily", settings.font_family);
  settings.font_size = read_member_or<double>(value, "fontSize", settings.font_size);
  settings.line_height = read_member_or<double>(value, "lineHeight", settings.line_height);
  settings.cursor_style = read_member_or<std::string>(value, "cursorStyle", settings.cursor_style);
  settings.cursor_blink = read_member_or<bool>(value, "cursorBlink", settings.cursor_blink);
  settings.scrollback = read_member_or<std::uint32_t>(value, "scrollback", settings.scrollback);
  settings.status_bar = read_member_or<bool>(value, "statusBar", settings.status_bar);
  settings.status_metrics = read_member_or<bool>(value, "statusMetrics", settings.status_metrics);
  settings.updated_at = read_member_or<std::int64_t>(value, "updatedAt", settings.updated_at);
  return settings;
}

ojson TerminalSettings::to_json() const {
  ojson out;
  out["theme"] = theme;
  out["fontFamily"] = font_family;
  out["fontSize"] = font_size;
  out["lineHeight"] = line_height;
  out["cursorStyle"] = cursor_style;
  out["cursorBlink"] = cursor_blink;
  out["scrollback"] = scrollback;
  out["statusBar"] = status_bar;
  out["statusMetrics"] = status_metrics;
  out["updatedAt"] = updated_at;
  return out;
}

Store<TerminalSettings> terminal_settings_store(const std::filesystem::path& app_data) {
  // Static, so the format outlives every store built from it.
  static constexpr StoreFormat<TerminalSettings> format{
      "terminal-settings.json", [] { return TerminalSettings{}; },
      [](const JsonValue& root) { return TerminalSettings::from_json(root); },
      [](const TerminalSettings& settings) { return version_one_document(settings.to_json()); }};
  return Store<TerminalSettings>(app_data, format);
}

// Works on a copy and throws at the first broken rule, so the caller's record is left unchanged.
TerminalSettings terminal_settings_validate(const TerminalSettings& settings) {
  TerminalSettings out = settings;
  out.theme = trim_white_space(settings.theme);
  if (!is_valid_theme_id(out.theme)) throw AppError::invalid("terminal theme id");

  out.font_family = trim_white_space(settings.font_family);
  // Counted after trimming, so a name of nothing but spaces has 0 characters and is refused.
  auto family_chars = char_count(out.font_family);
  if (family_chars < 1 || family_chars > kMaxFontFamilyChars ||
      has_any_control_char(out.font_family) || has_css_breaking_char(out.font_family)) {
    throw AppError::invalid("font family");
  }
  if (!in_range(out.font_size, 8, 32)) throw AppError::invalid("font size: 8–32");
  if (!in_range(out.line_height, 1, 2)) throw AppError::invalid("line height: 1–2");
  if (out.cursor_style != "block" && out.cursor_style != "bar" && out.cursor_style != "underline") {
    throw AppError::invalid("cursor style: block, bar or underline");
  }
  // The value is unsigned, so only the upper end needs a check; 0 is accepted.
  if (out.scrollback > kMaxScrollback) throw AppError::invalid("scrollback: at most 100000 lines");
  // Replaces whatever time the caller sent, once all checks have passed.
  out.updated_at = now_ms();
  return out;
}

namespace {

asio::awaitable<ojson> terminal_settings_get(Invocation& call) {
  // The job owns its store, so the pool thread never has to touch the call.
  auto job = [store = terminal_settings_store(call.app().places().app_data())] {
    return store.read();
  };
  auto settings = co_await run_store_work(call, StoreWork::read, std::move(job));
  co_return settings.to_json();
}

asio::awaitable<ojson> terminal_settings_set(Invocation& call) {
  // A whole replacement, not a read-modify-write: of two concurrent sets the later write stays.
  auto job = [given = call.get<TerminalSettings>("settings"),
              store = terminal_settings_store(call.app().places().app_data())] {
    // Runs before the write: a refused record throws here, the file keeps its content, and
    // run_store_work reports no change.
    auto validated = terminal_settings_validate(given);
    store.replace(validated);
    // The answer carries the trimmed texts and the new time, which can differ from what was sent.
    return validated;
  };
  auto stored = co_await run_store_work(call, StoreWork::synced_change, std::move(job));
  co_return stored.to_json();
}

}  // namespace

void register_terminal_settings_commands(CommandRegistry& registry) {
  registry.add(
      task_command("terminal_settings_get", answers("TerminalSettings"), terminal_settings_get));
  registry.add(task_command("terminal_settings_set",
                            takes(arg<TerminalSettings>("settings", "TerminalSettings"))
                                .answers("TerminalSettings")
                                .changing(CallState::terminalSettings),
                            terminal_settings_set));
}

}  // namespace pel
