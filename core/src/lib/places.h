// Where this user's things are: the home folder, the data folder and the app's own folder in
// it, the local user name and the SSH agents' sockets. Worked out once at start-up (from the
// environment on Linux) and reached through the application handle, so nothing below start-up
// reads process-wide variables and every test app has places of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pel {

inline constexpr const char* kAppIdentifier = "net.ternwick.pellmora";

// Where the agents listen; none for an agent that is not configured.
struct AgentSockets {
  std::optional<std::filesystem::path> openssh;  // $SSH_AUTH_SOCK
  std::optional<std::filesystem::path> pageant;  // $PELLMORA_PAGEANT_SOCK
};

struct Places {
  // Nothing when the system names no home folder for this user.
  std::optional<std::filesystem::path> home;
  // The per-user data folder; nothing when it cannot be worked out.
  std::optional<std::filesystem::path> data_home;
  // Windows' local application data folder (where Windows Terminal keeps its files); nothing
  // when it is unknown.
  std::optional<std::filesystem::path> local_app_data;
  // Fills %u in the SSH configuration and is the login name when a host names none.
  std::string local_user = "root";
  AgentSockets agents;

  // The app data folder ("net.ternwick.pellmora" in the data folder). Never created here:
  // writers create it on their first write. Throws other "app data folder: unknown home
  // folder" when there is no data folder.
  std::filesystem::path app_data() const;
};

}  // namespace pel
