#include "wt/publish.h"

#include <unistd.h>

#include <asio/post.hpp>
#include <cerrno>
#include <cmath>
#include <unordered_set>

#include "fs/json_store.h"
#include "util/app_error.h"
#include "util/runtime.h"
#include "wt/profile_jobs.h"

namespace pel::wt {

namespace {

ojson fragment_profile(const Profile& profile) {
  ojson out = ojson::object();
  out["guid"] = profile_guid(profile.id);
  out["name"] = profile.name;
  out["commandline"] = profile_command_line(profile);
  auto put = [&out](const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
  };
  put("startingDirectory", profile.starting_directory);
  put("icon", profile.icon);
  put("colorScheme", profile.color_scheme);
  put("tabColor", profile.tab_color);
  const bool has_size = profile.font_size && std::isfinite(*profile.font_size);
  if (profile.font_face || has_size) {
    ojson font = ojson::object();
    if (profile.font_face) font["face"] = *profile.font_face;
    if (has_size) font["size"] = *profile.font_size;
    out["font"] = std::move(font);
  }
  return out;
}

// The stored profiles that pass a save's checks, as the checks leave them: Windows Terminal
// runs whatever the fragment says, and the store is a file anyone with the user's rights may
// edit. Each one left out adds a warning.
std::vector<Profile> publishable_profiles(const std::vector<Profile>& stored,
                                          std::vector<std::string>& warnings) {
  std::vector<Profile> checked;
  for (const auto& profile : stored) {
    try {
      checked.push_back(checked_profile(profile, profile.id));
    } catch (const AppError& e) {
      warnings.push_back("the stored profile " + profile.id +
                         " is left out of the Windows Terminal fragment: " + e.message());
    }
  }
  return checked;
}

// The program's own two schemes, then the given ones.
std::vector<Scheme> published_schemes(const std::vector<Scheme>& stored) {
  auto schemes = schemes_from_table(app_schemes);
  schemes.insert(schemes.end(), stored.begin(), stored.end());
  return schemes;
}

// False when there was no file. Only a file goes: a folder in its place is an error.
bool delete_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw AppError::io_errno(path, errno);
}

// Succeeds only on an empty folder, which is all that is wanted.
void remove_folder_if_empty(const std::filesystem::path& folder) {
  ::rmdir(folder.c_str());
}

}  // namespace

void fragment_write(const std::filesystem::path& path, const std::vector<Profile>& profiles,
                    const std::vector<Scheme>& schemes) {
  if (profiles.empty()) {
    delete_file(path);
    remove_folder_if_empty(path.parent_path());
    return;
  }
  ojson document = ojson::object();
  ojson profile_list = ojson::array();
  for (const auto& profile : profiles) profile_list.push_back(fragment_profile(profile));
  document["profiles"] = std::move(profile_list);
  ojson scheme_list = ojson::array();
  for (const auto& scheme : schemes) scheme_list.push_back(scheme_write_json(scheme));
  document["schemes"] = std::move(scheme_list);
  write_store_document(path, document);
}

bool remove_old_fragment(const std::filesystem::path& local_app_data) {
  const auto path = old_fragment_path(local_app_data);
  if (!delete_file(path)) return false;
  remove_folder_if_empty(path.parent_path());
  return true;
}

void wt_publish(WtEnv& env, Store& store) {
  std::unordered_set<std::string_view> used;
  for (const auto& profile : store.profiles) {
    if (profile.color_scheme) used.insert(*profile.color_scheme);
  }
  std::erase_if(store.schemes,
                [&used](const Scheme& scheme) { return !used.contains(scheme.name); });
  store.version = 1;
  wt_store_write(env.store_path, store);

  try {
    fragment_write(fragment_path(env.local_app_data),
                   publishable_profiles(store.profiles, env.warnings),
                   published_schemes(store.schemes));
  } catch (const AppError& e) {
    env.warnings.push_back(
        "the profile is saved, but the Windows Terminal fragment could not be written: " +
        e.message());
    return;
  }
  try {
    remove_old_fragment(env.local_app_data);
  } catch (const AppError& e) {
    env.warnings.push_back("the old PEL Desktop fragment could not be removed: " + e.message());
  }
}

void wt_migrate_job(const std::filesystem::path& store_path,
                    const std::filesystem::path& local_app_data) noexcept {
  try {
    std::error_code error;
    if (!std::filesystem::is_regular_file(old_fragment_path(local_app_data), error)) return;
    auto guard = wt_lock();
    auto [store, renamed] = wt_store_load(store_path);
    // Nobody hears of the profiles left out here; the next save or delete names them.
    std::vector<std::string> unheard;
    fragment_write(fragment_path(local_app_data), publishable_profiles(store.profiles, unheard),
                   published_schemes(store.schemes));
    if (renamed) {
      store.version = 1;
      wt_store_write(store_path, store);
    }
    try {
      remove_old_fragment(local_app_data);
    } catch (const AppError&) {
      // Tried again at the next start.
    }
  } catch (...) {
    // Nobody waits for this job: the old fragment stays, and the next start tries again.
  }
}

void start_wt_migration(const Places& places) noexcept {
  try {
    auto paths = wt_paths(places);
    asio::post(Runtime::instance().blocking_pool(), [paths = std::move(paths)] {
      wt_migrate_job(paths.store_path, paths.local_app_data);
    });
  } catch (...) {
    // Without the folders there is nothing to move.
  }
}

}  // namespace pel::wt
