// The commands that start and cancel transfers.
#pragma once

#include "app/dispatcher.h"

namespace pel {

void register_transfer_commands(CommandRegistry& registry);

}  // namespace pel
