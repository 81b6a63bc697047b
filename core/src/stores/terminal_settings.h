// The terminal settings store: one record of settings for the interface's terminal views in
// terminal-settings.json of the application data folder, plus the interface's commands. The
// core only keeps, checks and hands out these settings; the sync engine uses the same store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "fs/json_store.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace pel {

struct TerminalSettings {
  std::string theme = "pel-dark";
  std::string font_family = "JetBrains Mono";
  double font_size = 13.0;
  double line_height = 1.2;
  std::string cursor_style = "block";
  bool cursor_blink = true;
  std::uint32_t scrollback = 10000;
  bool status_bar = true;
  bool status_metrics = true;
  std::int64_t updated_at = 0;

  // A missing key takes its default (never a stored value); unknown keys are ignored; null,
  // a wrong type or a repeated key is refused. May also be given as the array of its member
  // values in declaration order.
  static TerminalSettings from_json(const JsonValue& value);
  // The ten fields in their declared order.
  ojson to_json() const;
  bool operator==(const TerminalSettings&) const = default;
};

// terminal-settings.json in the app data folder; a missing file holds the defaults.
Store<TerminalSettings> terminal_settings_store(const std::filesystem::path& app_data);
// The checked record with trimmed theme and font family, stamped now, or invalidName naming
// the first rule broken.
TerminalSettings terminal_settings_validate(const TerminalSettings& settings);

}  // namespace pel
