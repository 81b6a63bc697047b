// The boundary between core and page, described by the core itself: every command with the
// arguments it declares and the records it answers and sends, and every error kind and cause.
// The page's checked-in copy (ui/contract/commands.json) is compared with it by the core's own
// tests.
#pragma once

#include <nlohmann/json.hpp>

namespace pel {

class CommandRegistry;

nlohmann::ordered_json command_contract(const CommandRegistry& registry);

}  // namespace pel
