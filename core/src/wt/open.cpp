/*
 * Opens a stored profile in a new Windows Terminal tab. wt_open_job loads the store, finds and
 * checks the profile, locates wt.exe, gathers the known scheme names, and hands the arguments
 * built by wt_new_tab_args to spawn_wt. A missing profile, a refused one or a missing wt.exe
 * throws before anything is started.
 */
#include "wt/open.h"

#include <algorithm>

#include "platform/child_process.h"
#include "platform/windows_command_line.h"
#include "util/app_error.h"
#include "wt/environment.h"
#include "wt/executables.h"
#include "wt/model/store.h"
#include "wt/profile_jobs.h"

namespace pel::wt {

namespace {

// wt.exe reads a bare semicolon as the start of another command, so a;b is passed as a\;b to stay
// one argument.
std::string escape_semicolons(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c == ';') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> known_scheme_names(const std::vector<Scheme>& builtin,
                                            const std::vector<Scheme>& imported) {
  std::vector<std::string> names;
  for (const auto& scheme : builtin) names.push_back(scheme.name);
  for (const auto& scheme : imported) names.push_back(scheme.name);
  return names;
}

std::vector<std::string> wt_new_tab_args(const Profile& profile, const std::string& guid,
                                         const std::vector<std::string>& known_schemes) {
  std::vector<std::string> args = {"new-tab", "--profile", guid};
  if (profile.tab_color) {
    args.insert(args.end(), {"--tabColor", *profile.tab_color});
  }
  // A scheme name found in neither list is left out rather than passed on, and the tab opens
  // without --colorScheme.
  if (profile.color_scheme && std::find(known_schemes.begin(), known_schemes.end(),
                                        *profile.color_scheme) != known_schemes.end()) {
    args.insert(args.end(), {"--colorScheme", *profile.color_scheme});
  }
  if (profile.starting_directory) {
    args.insert(args.end(), {"--startingDirectory", *profile.starting_directory});
  }
  // Ends wt.exe's own options, so a later word such as -p belongs to the tab's command.
  args.push_back("--");
  if (profile.kind == ProfileKind::ssh) {
    args.insert(args.end(), {"ssh.exe", profile.host.value_or("")});
  } else {
    // Each word becomes an argument of its own: cmd /k dir turns into three.
    auto words = platform::split_command_line(profile_command_line(profile));
    args.insert(args.end(), words.begin(), words.end());
  }
  // Runs once, over the finished list, so that no argument is missed and none is escaped twice.
  for (auto& arg : args) arg = escape_semicolons(arg);
  return args;
}

void spawn_wt(const std::filesystem::path& wt_exe, const std::vector<std::string>& args) {
  // Windows starts it from quote_command_line(args), with no console window; here it gets the
  // argument vector itself. Either way each argument arrives unchanged.
  platform::spawn_detached(wt_exe, args);
}

void wt_open_job(const Places& places, const std::string& id) {
  auto paths = wt_paths(places);
  Store store;
  {
    // Held for the load alone; the scan of the settings files and the start of wt.exe below run
    // without it.
    auto guard = wt_lock();
    store = wt_store_load(paths.store_path).store;
  }
  auto profile = std::find_if(store.profiles.begin(), store.profiles.end(),
                              [&id](const Profile& p) { return p.id == id; });
  if (profile == store.profiles.end()) throw AppError::other("no profile " + id);
  // The store is a file anyone with the user's rights may edit: what reaches wt.exe (and
  // ssh.exe's command line) is the profile as a save would have left it, and only that.
  Profile checked;
  try {
    checked = checked_profile(*profile, profile->id);
  } catch (const AppError& e) {
    throw AppError::other("the stored profile " + id + " cannot be opened: " + e.message());
  }
  auto wt_exe = require_wt_exe(paths.local_app_data);

  std::vector<std::string> ignored_warnings;
  // An unreadable settings file does not stop the opening: its schemes are just not known here,
  // and its warning is dropped.
  auto imported = wt_import_schemes(wt_detect_installs(paths.local_app_data), ignored_warnings);
  auto known = known_scheme_names(schemes_from_table(builtin_wt_schemes), imported);
  spawn_wt(wt_exe, wt_new_tab_args(checked, profile_guid(checked.id), known));
}

}  // namespace pel::wt
