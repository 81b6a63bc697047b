// One process-wide lock per shared document. Held only around the file work itself, never
// while waiting on the network, and never two at a time.
#pragma once

#include <filesystem>
#include <mutex>

namespace pel::file_locks {

// The lock of the document at `path` (compared as written, after lexical normalising): every
// store of one file in this process shares it, stores of other files never wait for it.
std::mutex& document(const std::filesystem::path& path);
// The app's own known_hosts file; held by its writers only.
std::mutex& known_hosts();
// wt-profiles.json and the Windows Terminal fragment.
std::mutex& windows_terminal();

}  // namespace pel::file_locks
