// The managed state of the updater: the release found by the last check, the flag of a running
// installation, and the settings a build (or a test) gives the updater.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/async_mutex.h"

namespace pel {

// One installable release as the check found it: what the download, the signature check and
// the installer need.
struct UpdateHandle {
  std::string version;    // as the answer shows it, without a leading "v"
  std::string url;        // the package's download address, already checked
  std::string signature;  // Base64 of the package's .minisig text
  std::string installer;  // "nsis" or "msi"
};

struct PendingUpdate {
  UpdateHandle handle;
  std::string base_url;  // the service base URL in force when the check ran
};

// Starts a downloaded Windows installer. Linux builds have none: they never install by
// themselves.
class Installer {
 public:
  virtual ~Installer() = default;
  // Throws AppError (updateFailed with the system's text) when the installer does not start.
  virtual void start(const std::filesystem::path& package, std::string_view installer,
                     std::string_view install_mode) = 0;
};

struct UpdaterSettings {
  // The Base64 text of the minisign public key file that signs our packages.
  std::string public_key;
  std::string current_version;
  // The 27-byte package marker; nothing reads the one the packaging step wrote into this build.
  std::optional<std::string> package_marker;
  std::shared_ptr<Installer> installer;
  // Ends the process once the installer runs; restarts the program.
  std::function<void(int)> exit_process;
  std::function<void()> restart;
  // Where downloads get their private folder; the system's temporary folder when unset.
  std::optional<std::filesystem::path> download_parent;
};

// The settings of this build: its own public key and version, exit with _exit, restart by
// executing /proc/self/exe with the same arguments.
UpdaterSettings default_updater_settings();

struct UpdateState {
  AsyncMutex pending_lock;
  std::optional<PendingUpdate> pending;
  std::atomic<bool> installing{false};
  UpdaterSettings settings = default_updater_settings();
};

}  // namespace pel
