// The update check: reads the service's manifest, decides whether its release is newer and
// whether this installation can install it by itself, and builds the answer for the page.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "update/update_state.h"
#include "update/version.h"
#include "util/app_error.h"

namespace pel {

class ApiClient;

inline constexpr std::string_view kManifestPath = "/downloads/desktop/update.json";
inline constexpr std::uint64_t kManifestLimit = 1'048'576;

// What went wrong inside the updater, by class; update_error_to_app gives its error kind.
enum class UpdaterFault {
  invalidManifest,   // no usable manifest at the endpoint
  platformMissing,   // nothing for this platform or package kind
  network,           // with the text (a download answered with a non-2xx status)
  signature,         // with the description
  cancelled,         // the elevation of the installer was refused
  insecureEndpoint,  // the manifest address is not https
  failed,            // with the description: files, the installer, anything else
};
AppError update_error_to_app(UpdaterFault fault, const std::string& description = {});

struct DownloadEntry {
  std::string url;
  std::string signature;
};

// The release as the manifest gives it.
struct RemoteRelease {
  std::string version_text;  // as written, a leading "v" included
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The per-platform map, or the one download for every platform.
  std::optional<std::map<std::string, DownloadEntry>> platforms;
  std::optional<DownloadEntry> download;
};

// The manifest's release; throws invalidManifest for anything else.
RemoteRelease parse_manifest(std::string_view body);

// Holds the remote release the comparator was shown, for one run of the check.
class ReleaseSlot {
 public:
  void put(RemoteRelease release);
  std::optional<RemoteRelease> take();

 private:
  std::mutex lock_;
  std::optional<RemoteRelease> release_;
};

// Keeps the remote release in the slot and answers whether it is newer than `current`.
bool update_release_cmp(ReleaseSlot& slot, const SemVer& current, RemoteRelease remote);

// The installer name the package marker names ("nsis", "msi", "appimage", "deb", "rpm").
std::optional<std::string> package_kind(std::string_view marker);
// The marker this executable carries.
std::string build_package_marker();

// The download-address rules: the service's origin, no credentials, query or fragment, a
// path under "/downloads/desktop/" of plain segments.
bool is_allowed_download_url(std::string_view url, std::string_view base_url);

// "2026-03-01T02:30:00+03:00" → "2026-02-28T23:30:00Z"; nothing outside the years 0 to 9999.
std::optional<std::string> published_at_utc(std::string_view pub_date);

struct UpdateRelease {
  std::string version, name, notes;
  std::optional<std::string> published_at;
  nlohmann::ordered_json to_json() const;
};

struct UpdateCheck {
  std::string current;
  std::optional<UpdateRelease> latest;
  bool available = false;
  std::int64_t checked_at = 0;
  bool automatic = true;  // installKind "auto"; else "manual" with manualReason "unsupported"
  nlohmann::ordered_json to_json() const;
};

struct UpdateCheckResult {
  std::optional<UpdateHandle> handle;
  UpdateCheck check;
};

asio::awaitable<UpdateCheckResult> update_check(ApiClient& client, const UpdaterSettings& settings,
                                                std::string base_url);

}  // namespace pel
