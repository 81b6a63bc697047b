// The commands that start and cancel transfers.
#pragma once

#include "lib/dispatcher.h"

namespace pel {

void register_transfer_commands(CommandRegistry& registry);

}  // namespace pel
