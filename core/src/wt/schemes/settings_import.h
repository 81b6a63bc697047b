// Reading the colour schemes of Windows Terminal's own settings.json: that file allows comments
// and trailing commas, and its schemes are checked the way Windows Terminal checks them, so a
// scheme it would refuse never reaches a profile.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_read.h"
#include "wt/schemes/scheme.h"

namespace pel::wt {

// Turns the settings text into strict JSON in one pass: "//" and "/*" comments outside strings
// become white space, and a comma followed only by white space and comments before "}" or "]"
// is dropped. Everything else passes through unchanged, so errors keep their places.
std::string clean_settings_json(std::string_view text);

// "#" and 3, 6 or 8 hexadecimal digits of either case.
bool is_wt_color(std::string_view text);

// One element of the settings' "schemes" array: the strict scheme record, a name of 1 to 128
// characters without control characters once white space is trimmed from its ends, and every
// colour present passing is_wt_color. Anything else adds one to `skipped`. The accepted scheme
// keeps every text as written.
std::optional<Scheme> scheme_from_settings(const JsonValue& value, std::size_t& skipped);

}  // namespace pel::wt
