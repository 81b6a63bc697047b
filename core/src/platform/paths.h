// Where the user's things are on Linux, read from this process's environment once at start-up.
#pragma once

#include "lib/places.h"

namespace pel::platform {

// home: $HOME when set and absolute, else the password database's entry of the current user.
// data_home: $XDG_DATA_HOME when set and absolute, else home/.local/share.
// local_user: $USERNAME, else $USER, else "root"; a variable counts when it is set and valid
// UTF-8, even when empty.
// local_app_data: $LOCALAPPDATA when it holds an absolute path (Linux has no such known folder,
// so tests and tools can point it at a fake tree).
// agents: $SSH_AUTH_SOCK and $PELLMORA_PAGEANT_SOCK when set and not empty.
Places places_from_environment();

}  // namespace pel::platform
