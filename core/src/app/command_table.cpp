#include "app/dispatcher.h"

namespace pel {

void register_all_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace pel
