// Web links the page asks the program to open in the user's browser: only the service's own
// origin and a few fixed public pages pass; everything else is refused and nothing is opened.
#pragma once

#include <string>
#include <string_view>

#include "lib/dispatcher.h"

namespace pel {

// The link's normalised text (the URL parser's serialisation) when it may be opened while
// `service_base_url` is the service address in force; otherwise AppError invalidName
// "this link cannot be opened from the app".
std::string allowed_link(std::string_view text, std::string_view service_base_url);

// app_open_url.
void register_link_commands(CommandRegistry& registry);

}  // namespace pel
