/*
 * Fetches the update manifest, compares its release with the running version and works out whether
 * this installation can install it. update_check drives the rest: parse_manifest turns the answer
 * into a RemoteRelease, which passes through a ReleaseSlot local to that run, and the package
 * marker then selects the platform entry. The result has two parts: the UpdateCheck that becomes
 * JSON, and an UpdateHandle that is set only when a newer release has an entry for this package
 * kind and its address passes is_allowed_download_url.
 */
#include "update/update_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "api/api_client.h"
#include "util/json_read.h"
#include "util/text_checks.h"
#include "util/time.h"
#include "util/url.h"

namespace pel {

namespace {

// 17 bytes of prefix and 10 for the package kind, padded with NULs; the array has one more byte
// for the literal's terminator.
constexpr std::size_t kMarkerSize = 27;
constexpr std::string_view kMarkerPrefix = "PELLMORA-PACKAGE:";

// The packaging step overwrites the bytes after the prefix with the package kind; volatile so
// that the compiler reads the bytes the file holds, not the ones it was built with.
volatile const char kPackageMarker[kMarkerSize + 1] = "PELLMORA-PACKAGE:\0\0\0\0\0\0\0\0\0\0";

[[noreturn]] void invalid_manifest() {
  throw update_error_to_app(UpdaterFault::invalidManifest);
}

DownloadEntry read_entry(const JsonValue& value) {
  return {value.required("url").as_string(), value.required("signature").as_string()};
}

// A missing member and an explicit null both count as absent; another value goes through
// as_string.
std::optional<std::string> optional_text(const JsonValue& object, std::string_view key) {
  auto member = object.member(key);
  if (!member || member->is_null()) return std::nullopt;
  return member->as_string();
}

// Checks characters and length only, not the shape of the version: "1.2.0-beta+5" passes, a text
// with a space or a slash does not.
bool is_release_version(std::string_view text) {
  return !text.empty() && text.size() <= 64 && all_code_points(text, [](char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '+' || c == '-';
  });
}

// Leaves out "%", so a percent-encoded character such as "%2e" cannot occur in a download path.
bool is_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

AppError update_error_to_app(UpdaterFault fault, const std::string& description) {
  switch (fault) {
    case UpdaterFault::invalidManifest:
      return AppError::service_unavailable("the server has no valid update manifest");
    case UpdaterFault::platformMissing:
      return AppError::not_supported("installing this update automatically");
    case UpdaterFault::network:
      return AppError::network(description);
    case UpdaterFault::signature:
      return AppError::update_signature(description);
    case UpdaterFault::cancelled:
      return AppError::cancelled();
    case UpdaterFault::insecureEndpoint:
      return AppError::not_supported("updating from a plain http server")
          .because(ErrorCause::plainHttpServer);
    // Leaves the switch for the general error below, which carries the description.
    case UpdaterFault::failed:
      break;
  }
  return AppError::update_failed(description);
}

RemoteRelease parse_manifest(std::string_view body) {
  try {
    auto document =
        parse_json_document(body, kMaxJsonDepth, service_answer_memory_limit(kManifestLimit));
    auto root = document.root();
    root.expect_object();
    RemoteRelease release;
    release.version_text = root.required("version").as_string();
    auto version = parse_semver(release.version_text);
    if (!version) invalid_manifest();
    release.version = std::move(*version);
    release.notes = optional_text(root, "notes");
    release.pub_date = optional_text(root, "pub_date");
    // The date is optional, but one that is present must parse, or the whole manifest is refused.
    if (release.pub_date && !rfc3339_to_ms(*release.pub_date)) invalid_manifest();
    // With a "platforms" member, a url and signature at the top level are not read; without it
    // they are required.
    if (auto platforms = root.member("platforms")) {
      std::map<std::string, DownloadEntry> entries;
      for (auto& [key, entry] : platforms->members()) entries.emplace(key, read_entry(entry));
      release.platforms = std::move(entries);
    } else {
      release.download = read_entry(root);
    }
    return release;
  } catch (const JsonError&) {
    invalid_manifest();
  }
}

void ReleaseSlot::put(RemoteRelease release) {
  std::lock_guard guard(lock_);
  release_.reset();
  release_ = std::move(release);
}

std::optional<RemoteRelease> ReleaseSlot::take() {
  std::lock_guard guard(lock_);
  // Empties the slot under the lock, so a second take gives nothing until the next put.
  return std::exchange(release_, std::nullopt);
}

bool update_release_cmp(ReleaseSlot& slot, const SemVer& current, RemoteRelease remote) {
  // Compared before the move below, which leaves `remote` without a dependable version.
  const bool newer = semver_compare(remote.version, current) > 0;
  slot.put(std::move(remote));
  return newer;
}

std::optional<std::string> package_kind(std::string_view marker) {
  if (marker.size() != kMarkerSize || !marker.starts_with(kMarkerPrefix)) return std::nullopt;
  std::string_view kind = marker.substr(kMarkerPrefix.size());
  // Cuts the padding: "msi" followed by seven NULs becomes "msi". A marker nobody filled in gives
  // an empty kind, which matches no known name.
  kind = kind.substr(0, kind.find('\0'));
  for (std::string_view known : {"nsis", "msi", "appimage", "deb", "rpm"}) {
    if (kind == known) return std::string(known);
  }
  return std::nullopt;
}

std::string build_package_marker() {
  std::string marker(kMarkerSize, '\0');
  // Copied byte by byte because a volatile array cannot be passed to the usual string functions;
  // the NUL padding stays, as package_kind expects the full 27 bytes.
  for (std::size_t i = 0; i < kMarkerSize; ++i) marker[i] = kPackageMarker[i];
  return marker;
}

bool is_allowed_download_url(std::string_view url, std::string_view base_url) {
  auto parsed = parse_url(url);
  auto base = parse_url(base_url);
  if (!parsed || !base || parsed->scheme != base->scheme || parsed->host != base->host ||
      parsed->port != base->port || parsed->has_credentials() || parsed->query ||
      parsed->fragment || parsed->opaque_path) {
    return false;
  }
  // The parser drops "." and ".." segments and mends other oddities; an address it had to
  // change is not one the service published on purpose.
  if (parsed->serialize() != url) return false;
  constexpr std::string_view kPrefix = "/downloads/desktop/";
  const std::string& path = parsed->path;
  // The prefix has 19 characters, so a path needs at least 20: the bare directory is refused.
  if (path.size() < kPrefix.size() + 1 || path.size() > 512 || !path.starts_with(kPrefix)) {
    return false;
  }
  std::string_view rest = std::string_view(path).substr(kPrefix.size());
  for (;;) {
    auto slash = rest.find('/');
    auto segment = rest.substr(0, slash);
    // For "/downloads/desktop/1.2.0/app.msi" the segments are "1.2.0" and "app.msi", and both
    // pass. Segments made only of dots are refused, and so are empty ones, which a double or
    // trailing slash would produce.
    if (segment.empty() || segment.find_first_not_of('.') == std::string_view::npos ||
        !std::all_of(segment.begin(), segment.end(), is_segment_char)) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::optional<std::string> published_at_utc(std::string_view pub_date) {
  auto ms = rfc3339_to_ms(pub_date);
  if (!ms) return std::nullopt;
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970: -1 ms becomes second -1, hence
  // 1969-12-31T23:59:59Z, where a truncating cast would give 1970. The same holds for the day
  // below, which keeps the time of day from going negative.
  const sys_seconds when{floor<seconds>(milliseconds(*ms))};
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{when - day};
  const int year = static_cast<int>(date.year());
  // Shifting to UTC can push a date over the edge of the range, so the year is checked after the
  // conversion; "%04d" then gives exactly four digits.
  if (year < 0 || year > 9999) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", year,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return std::string(text);
}

nlohmann::ordered_json UpdateRelease::to_json() const {
  nlohmann::ordered_json out;
  out["version"] = version;
  out["name"] = name;
  out["notes"] = notes;
  out["publishedAt"] = published_at ? nlohmann::ordered_json(*published_at) : nullptr;
  return out;
}

nlohmann::ordered_json UpdateCheck::to_json() const {
  nlohmann::ordered_json out;
  out["current"] = current;
  out["latest"] = latest ? latest->to_json() : nlohmann::ordered_json(nullptr);
  out["available"] = available;
  out["checkedAt"] = checked_at;
  out["installKind"] = automatic ? "auto" : "manual";
  out["manualReason"] = automatic ? nlohmann::ordered_json(nullptr) : "unsupported";
  return out;
}

asio::awaitable<UpdateCheckResult> update_check(ApiClient& client, const UpdaterSettings& settings,
                                                std::string base_url) {
  auto base = parse_url(base_url);
  auto manifest_url = base ? parse_url(kManifestPath, *base) : std::nullopt;
  if (!manifest_url) throw AppError::other("invalid update manifest address");
  // Checked before the request is sent, so no manifest is fetched over plain http.
  if (manifest_url->scheme != "https") throw update_error_to_app(UpdaterFault::insecureEndpoint);

  // One GET is both the manifest's fetch and the probe of what the address answers: only a
  // 404 means that no release exists; any other answer must be a manifest.
  ApiRequest request;
  request.path = std::string(kManifestPath);
  request.device_header = false;
  request.size_limit = kManifestLimit;
  auto sending = api_send(client, std::move(request));
  const ApiResponse response = co_await std::move(sending);
  const auto current = parse_semver(settings.current_version).value_or(SemVer{});
  ReleaseSlot slot;
  // After a 404 the slot stays empty, and the check ends normally with no latest release and
  // nothing available.
  if (response.status != 404) {
    if (response.status < 200 || response.status > 299) invalid_manifest();
    update_release_cmp(slot, current, parse_manifest(response.body));
  }
  std::optional<RemoteRelease> remote = slot.take();

  const auto installer = package_kind(settings.package_marker.value_or(build_package_marker()));
  // Only these two kinds install themselves. An unknown marker leaves `installer` empty, which
  // equals neither text, so the answer becomes "manual".
  const bool automatic_kind = installer == "nsis" || installer == "msi";
  UpdateCheckResult result;
  UpdateCheck& check = result.check;
  check.current = settings.current_version;
  check.automatic = automatic_kind;
  std::optional<DownloadEntry> entry;
  if (remote && automatic_kind && remote->platforms) {
    // The key joins platform and kind, for example "windows-x86_64-msi". `installer` is certain to
    // hold a value here, because automatic_kind is true.
    auto found = remote->platforms->find("windows-x86_64-" + *installer);
    if (found != remote->platforms->end()) entry = found->second;
  }
  // A manual installation hears of the release without a platform entry, as the user fetches it.
  // An automatic one without a matching entry gets no `latest`, even if the version is newer.
  if (remote && (entry || !automatic_kind)) {
    std::string_view version = remote->version_text;
    // "v1.2.0" is shown as "1.2.0"; the character check comes after the cut, on the text that is
    // passed on.
    if (version.starts_with('v')) version.remove_prefix(1);
    if (!is_release_version(version)) {
      throw AppError::other("the server returned an invalid release version");
    }
    UpdateRelease release;
    release.version = std::string(version);
    release.name = "Pellmora " + release.version;
    // Trimmed before the cut, so white space at the start does not use up the 4000 characters.
    release.notes = std::string(first_chars(trim_white_space(remote->notes.value_or("")), 4000));
    if (remote->pub_date) release.published_at = published_at_utc(*remote->pub_date);
    check.available = semver_compare(remote->version, current) > 0;
    if (check.available && entry) {
      if (is_allowed_download_url(entry->url, base_url)) {
        result.handle = UpdateHandle{release.version, entry->url, entry->signature, *installer};
      } else {
        // The release is still reported as available, but without a handle and as "manual", so a
        // refused address does not hide the update.
        check.automatic = false;
      }
    }
    check.latest = std::move(release);
  }
  check.checked_at = now_ms();
  co_return result;
}

}  // namespace pel
