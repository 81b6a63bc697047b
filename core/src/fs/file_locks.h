// One process-wide lock per shared document. Held only around the file work itself, never
// while waiting on the network, and never two at a time.
#pragma once

#include <mutex>

namespace pel::file_locks {

std::mutex& app_settings();
std::mutex& snippets();
std::mutex& hosts_meta();
std::mutex& terminal_settings();
// The app's own known_hosts file; held by its writers only.
std::mutex& known_hosts();
// wt-profiles.json and the Windows Terminal fragment.
std::mutex& windows_terminal();

}  // namespace pel::file_locks
