// The installation of a checked release: download to a private file with progress, the
// signature check, the installer, and the command that runs them.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "lib/channel.h"
#include "update/update_state.h"

namespace pel {

class ApiClient;

// No package is larger; a bigger one, declared or received, fails as too large.
inline constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;

nlohmann::ordered_json update_progress_json(std::string_view stage, std::uint64_t downloaded,
                                            std::optional<std::uint64_t> total);

// Decides which download chunks get a progress message: the first, then one per 100 ms, and
// the one that completes a known length.
class ProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;
  std::optional<nlohmann::ordered_json> chunk(std::uint64_t size,
                                              std::optional<std::uint64_t> content_length,
                                              Clock::time_point now);

 private:
  std::uint64_t downloaded_ = 0;
  std::optional<Clock::time_point> last_sent_;
  bool completed_ = false;
};

// A downloaded package in a folder of its own, removed with this object unless kept.
class DownloadedPackage {
 public:
  DownloadedPackage() = default;
  DownloadedPackage(std::filesystem::path folder, std::filesystem::path file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&&) = delete;
  ~DownloadedPackage();

  const std::filesystem::path& file() const { return file_; }
  std::array<unsigned char, 64> hash{};
  // The installer owns the file from now on.
  void keep() { folder_.clear(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// Streams the handle's package into a new 0700 folder as a 0600 file, hashing it on arrival
// and reporting progress on `progress`; the folder is gone again when the download fails.
asio::awaitable<DownloadedPackage> update_download(ApiClient& client, const UpdateHandle& handle,
                                                   const UpdaterSettings& settings,
                                                   ChannelPtr progress);

// Starts the installer and ends the process; returns only when the exit did not happen.
void update_install_job(const UpdaterSettings& settings, const UpdateHandle& handle,
                        const std::filesystem::path& package);

}  // namespace pel
