/*
 * Gathers what the Windows Terminal page shows and renders it as JSON. Scan and store pass by
 * value into one builder, which moves their parts into the state and derives the GUIDs, command
 * lines and paths; rendering is a separate step that only reads the finished state.
 */
#include "wt/wt_state.h"

#include "util/app_error.h"
#include "wt/executables.h"

namespace pel::wt {

namespace {

// An absent path becomes JSON null, so its key is still in the answer.
ojson optional_path_text(const std::optional<std::string>& text) {
  return text ? ojson(*text) : ojson(nullptr);
}

std::optional<std::string> path_text_of(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path_text(*path);
}

}  // namespace

ojson WtState::to_json() const {
  ojson out = ojson::object();
  out["supported"] = supported;
  ojson install_list = ojson::array();
  for (const auto& install : installs) install_list.push_back(install.to_json());
  out["installs"] = std::move(install_list);
  out["fragmentPath"] = fragment_path;
  out["wtPath"] = optional_path_text(wt_path);
  out["sshPath"] = optional_path_text(ssh_path);
  ojson profile_list = ojson::array();
  for (const auto& entry : profiles) {
    ojson profile = entry.profile.to_json();
    profile["guid"] = entry.guid;
    profile["command"] = entry.command;
    profile_list.push_back(std::move(profile));
  }
  out["profiles"] = std::move(profile_list);
  ojson scheme_list = ojson::array();
  for (const auto& entry : schemes) scheme_list.push_back(entry.to_json());
  out["schemes"] = std::move(scheme_list);
  out["warnings"] = warnings;
  return out;
}

WtState wt_state_build(WtEnv env, Store store) {
  WtState state;
  for (auto& profile : store.profiles) {
    // Both values are derived before the push_back: its brace list moves `profile` first, and
    // anything computed from it afterwards would read a moved-from profile.
    auto guid = profile_guid(profile.id);
    auto command = profile_command_line(profile);
    state.profiles.push_back({std::move(profile), std::move(guid), std::move(command)});
  }
  state.fragment_path = path_text(fragment_path(env.local_app_data));
  state.wt_path = path_text_of(find_wt_exe(env.local_app_data));
  state.ssh_path = path_text_of(find_ssh_exe());
  // `env` is taken apart member by member, each moved once, so the later moves still find their
  // own parts intact.
  state.schemes = scheme_catalogue(std::move(env.imported_schemes), store.schemes);
  state.supported = true;
  state.installs = std::move(env.installs);
  state.warnings = std::move(env.warnings);
  return state;
}

WtState wt_state_job(App& app) {
  auto env = wt_env_scan(app.places());
  Store store;
  {
    auto guard = wt_lock();
    store = wt_store_load(env.store_path).store;
  }
  return wt_state_build(std::move(env), std::move(store));
}

}  // namespace pel::wt
