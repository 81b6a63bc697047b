/*
 * Fetches a release package into a fresh folder, hashes it as it arrives, and hands a package to
 * the installer. update_download makes the folder and gives the HTTP request two callbacks that
 * share one PackageSink: head accepts or refuses the status, and body writes, hashes and counts
 * the bytes. The finished hash travels back inside the DownloadedPackage, whose destructor deletes
 * the folder unless keep() was called. The hash is only computed here, so the caller has to check
 * it against the signature between update_download and update_install_job.
 */
#include "update/update_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "api/api_client.h"
#include "update/minisign.h"
#include "update/update_check.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

[[noreturn]] void file_failure(const std::string& what, int error) {
  throw update_error_to_app(UpdaterFault::failed, what + ": " + std::strerror(error));
}

// What the transport's thread shares with the download while the answer arrives.
struct PackageSink {
  UniqueFd file;
  std::filesystem::path path;
  PackageHash hash;
  ProgressPacer pacer;
  std::optional<std::uint64_t> length;
  ChannelPtr progress;

  // A returned error refuses the answer, and nullopt accepts it. A length the server does not
  // declare stays empty, which leaves the progress total null.
  std::optional<AppError> head(std::uint16_t status, std::optional<std::uint64_t> declared) {
    if (status < 200 || status > 299) {
      std::string text = "Download request failed with status: " + std::to_string(status);
      if (auto phrase = http_reason_phrase(status); !phrase.empty()) {
        text += " " + std::string(phrase);
      }
      return update_error_to_app(UpdaterFault::network, text);
    }
    length = declared;
    return std::nullopt;
  }

  std::optional<AppError> body(std::string_view chunk) {
    // A write may take only part of the chunk, so the loop goes on with what is left, and an
    // interrupted write repeats the same bytes.
    for (std::string_view rest = chunk; !rest.empty();) {
      const ssize_t written = ::write(file.get(), rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        return update_error_to_app(
            UpdaterFault::failed,
            std::string("could not write the package: ") + std::strerror(errno));
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // The hash takes the chunk as a whole, and only after the file holds all of it.
    hash.update(chunk);
    if (auto message = pacer.chunk(chunk.size(), length, ProgressPacer::Clock::now())) {
      progress->send(*message);
    }
    return std::nullopt;
  }
};

}  // namespace

nlohmann::ordered_json update_progress_json(std::string_view stage, std::uint64_t downloaded,
                                            std::optional<std::uint64_t> total) {
  nlohmann::ordered_json out;
  out["stage"] = stage;
  out["downloaded"] = downloaded;
  out["total"] = total ? nlohmann::ordered_json(*total) : nullptr;
  return out;
}

std::optional<nlohmann::ordered_json> ProgressPacer::chunk(
    std::uint64_t size, std::optional<std::uint64_t> content_length, Clock::time_point now) {
  // The count stops at the maximum, since a wrapped one would look like a small download.
  downloaded_ = size > UINT64_MAX - downloaded_ ? UINT64_MAX : downloaded_ + size;
  std::optional<std::uint64_t> total;
  // A length of 0, or one already exceeded, is no usable total: 1200 bytes received of a declared
  // 1000 report a null total.
  if (content_length && *content_length != 0 && *content_length >= downloaded_) {
    total = content_length;
  }
  // With a length of 1000, a chunk of 600 at 0 ms is sent as the first, and one of 400 at 10 ms is
  // not due but is sent because it reaches 1000.
  const bool completes = !completed_ && content_length && downloaded_ == *content_length;
  const bool due = !last_sent_ || now - *last_sent_ >= std::chrono::milliseconds(100);
  if (!due && !completes) return std::nullopt;
  last_sent_ = now;
  if (completes) completed_ = true;
  return update_progress_json("downloading", downloaded_, total);
}

// The exchange leaves the source's folder empty for certain, so its destructor does not delete the
// folder the new object now owns.
DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : hash(other.hash), folder_(std::exchange(other.folder_, {})), file_(std::move(other.file_)) {}

DownloadedPackage::~DownloadedPackage() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

asio::awaitable<DownloadedPackage> update_download(ApiClient& client, const UpdateHandle& handle,
                                                   const UpdaterSettings& settings,
                                                   ChannelPtr progress) {
  std::error_code error;
  const auto parent =
      settings.download_parent.value_or(std::filesystem::temp_directory_path(error));
  std::string pattern = (parent / "pellmora-update-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so from here on pattern holds the real folder's
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) file_failure("could not make a download folder", errno);
  const std::string name =
      "pellmora-" + handle.version + (handle.installer == "msi" ? "-setup.msi" : "-setup.exe");
  // From here on the object owns the folder, and an exception in the steps below removes it.
  DownloadedPackage package(pattern, std::filesystem::path(pattern) / name);

  auto sink = std::make_shared<PackageSink>();
  sink->path = package.file();
  sink->progress = progress;
  sink->file = UniqueFd(
      ::open(sink->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!sink->file.valid()) file_failure("could not create the package file", errno);

  HttpRequest request;
  request.url = handle.url;
  request.headers.push_back("Accept: application/octet-stream");
  request.size_limit = kPackageLimit;
  request.stream = std::make_shared<HttpStream>();
  // Both callbacks hold the shared pointer, so the sink lives as long as the stream can still call
  // them.
  request.stream->head = [sink](std::uint16_t status, std::optional<std::uint64_t> length) {
    return sink->head(status, length);
  };
  request.stream->body = [sink](std::string_view chunk) { return sink->body(chunk); };
  progress->send(update_progress_json("downloading", 0, std::nullopt));
  auto fetching = client.fetch(std::move(request));
  co_await std::move(fetching);
  // No fsync: the installer reads the file at once, and a package lost to a crash is fetched
  // again by the next attempt.
  if (int closed = sink->file.close_now()) file_failure("could not write the package", closed);
  package.hash = sink->hash.finish();
  progress->send(update_progress_json("installing", 0, std::nullopt));
  co_return package;
}

void update_install_job(const UpdaterSettings& settings, const UpdateHandle& handle,
                        const std::filesystem::path& package) {
  if (!settings.installer) {
    throw update_error_to_app(UpdaterFault::failed,
                              "this system cannot run " + handle.installer + " installers");
  }
  // The order matters: when start throws, the process goes on and the caller can report the
  // failure.
  settings.installer->start(package, handle.installer, "passive");
  settings.exit_process(0);
}

}  // namespace pel
