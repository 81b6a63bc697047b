// The state answer of the Windows Terminal page: installs, paths, the stored profiles with
// their GUIDs and command lines, the scheme catalogue and the warnings of this call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "util/json_write.h"
#include "wt/environment.h"
#include "wt/model/store.h"
#include "wt/schemes/scheme.h"

namespace pel::wt {

struct StateProfile {
  Profile profile;
  std::string guid;
  std::string command;
};

struct WtState {
  bool supported = true;
  std::vector<WtInstall> installs;
  std::string fragment_path;
  std::optional<std::string> wt_path;
  std::optional<std::string> ssh_path;
  std::vector<StateProfile> profiles;
  std::vector<SchemeEntry> schemes;
  std::vector<std::string> warnings;

  // {supported, installs, fragmentPath, wtPath, sshPath, profiles, schemes, warnings}; each
  // profile has its eleven stored keys, then guid and command.
  ojson to_json() const;
};

// Never fails.
WtState wt_state_build(WtEnv env, Store store);

// The scan, then the store loaded under the lock, then the answer built outside it. The store
// is never written here, even when loading renamed legacy scheme names.
WtState wt_state_job(App& app);

}  // namespace pel::wt
