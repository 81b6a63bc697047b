// Opening a stored profile in a new Windows Terminal tab at once, without waiting for Windows
// Terminal to reload the fragment: the wt.exe arguments repeat what the fragment says.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/places.h"
#include "wt/model/profile.h"
#include "wt/schemes/scheme.h"

namespace pel::wt {

// The names --colorScheme may use: Windows Terminal's built-in schemes, then the imported
// ones. The program's own schemes and the stored copies are unknown to a running Windows
// Terminal until it reads the fragment.
std::vector<std::string> known_scheme_names(const std::vector<Scheme>& builtin,
                                            const std::vector<Scheme>& imported);

// new-tab --profile {guid} [--tabColor] [--colorScheme] [--startingDirectory] -- and the
// command words. wt.exe splits its own command line at every ";" that is not escaped, so every
// ";" of a value or command word is passed as "\;": a folder or command holding one can never
// start a second command.
std::vector<std::string> wt_new_tab_args(const Profile& profile, const std::string& guid,
                                         const std::vector<std::string>& known_schemes);

// Starts wt.exe and returns at once: it is not waited for and its end is not reported. A start
// failure is an io error naming the wt.exe path.
void spawn_wt(const std::filesystem::path& wt_exe, const std::vector<std::string>& args);

// The lock is held only while the store loads; wt.exe is started after it is released.
void wt_open_job(const Places& places, const std::string& id);

}  // namespace pel::wt
