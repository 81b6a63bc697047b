/*
 * Decides whether a server's host key is already recorded, new, changed or revoked, and appends an
 * accepted key to the app's file. A lookup reads the files into records first, then makes two
 * passes over them: one for revoked keys regardless of host, one comparing keys of the same
 * algorithm under the host's pattern. Recording builds its line from that same pattern, so a later
 * lookup finds what was appended. Only the append takes the known-hosts lock.
 */
#include "ssh/known_hosts/host_key_lookup.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "fs/ensure_dir.h"
#include "fs/file_locks.h"
#include "ssh/known_hosts/known_hosts_file.h"
#include "util/base64.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

constexpr std::string_view kHashedPrefix = "|1|";

// Tries the entries of a comma-separated field one by one. For "a,b" the first round tests "a" and
// drops two characters, the second finds no comma, tests "b" and ends.
bool hosts_field_matches(std::string_view hosts, std::string_view pattern) {
  while (true) {
    const std::size_t comma = hosts.find(',');
    if (known_host_entry_matches(hosts.substr(0, comma), pattern)) return true;
    if (comma == std::string_view::npos) return false;
    hosts.remove_prefix(comma + 1);
  }
}

std::string target_text(std::string_view host, std::uint16_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

// The path stays beside its records so that a lookup result can name the file as well as the line.
struct FileRecords {
  std::filesystem::path path;
  std::vector<KnownHostRecord> records;
};

FileRecords read_records(const std::filesystem::path& path, std::string_view host,
                         std::uint16_t port) {
  std::string bytes;
  try {
    bytes = read_known_hosts_file(path);
  } catch (const AppError& error) {
    // Rethrown as a connect error so that the failure names the host being connected to, not just
    // the file.
    throw AppError::connect(target_text(host, port), "cannot read known hosts: " + error.message());
  }
  FileRecords file{path, {}};
  for (const auto& line : split_known_hosts_lines(bytes)) {
    // Lines that do not parse as an entry are skipped, so one bad line does not stop the lookup;
    // the records keep their original line numbers.
    if (auto record = parse_known_hosts_line(line.text, line.number))
      file.records.push_back(std::move(*record));
  }
  return file;
}

}  // namespace

ServerHostKey ServerHostKey::from_base64(std::string algorithm, std::string_view base64_blob) {
  auto blob = base64_decode(base64_blob);
  // An empty blob is valid Base64 but no key, so it fails like malformed text.
  if (!blob || blob->empty()) throw AppError::other("invalid host key");
  return ServerHostKey{std::move(algorithm), std::move(*blob)};
}

std::string ServerHostKey::fingerprint() const {
  return openssh_fingerprint(blob);
}

bool is_host_certificate(std::string_view algorithm) {
  constexpr std::string_view kSuffix = "-cert-v01@openssh.com";
  // The strict comparison means the bare suffix, with no key type before it, does not count.
  return algorithm.size() > kSuffix.size() &&
         algorithm.substr(algorithm.size() - kSuffix.size()) == kSuffix;
}

std::string known_host_pattern(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool known_host_entry_matches(std::string_view entry, std::string_view pattern) {
  // A plain entry must equal the whole pattern, port included: "[h]:2222" does not match "h".
  if (entry.substr(0, kHashedPrefix.size()) != kHashedPrefix) return entry == pattern;
  const std::string_view rest = entry.substr(kHashedPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = base64_decode(rest.substr(0, bar));
  auto hash = base64_decode(rest.substr(bar + 1));
  // 20 bytes is the length of an SHA-1 digest; the check also keeps the comparison at the end from
  // reading past a shorter decoded hash.
  if (!salt || !hash || hash->size() != 20) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  // The salt is the HMAC key and the pattern is the message, so a hashed entry for a port other
  // than 22 covers the brackets and the port too.
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(), digest,
           &digest_length) == nullptr ||
      digest_length != 20) {
    return false;
  }
  return CRYPTO_memcmp(digest, hash->data(), 20) == 0;
}

HostKeyLookup lookup_host_key(const KnownHostsFiles& files, std::string_view host,
                              std::uint16_t port, const ServerHostKey& key) {
  std::vector<FileRecords> sources;
  // The app's file goes first, and both passes below follow this order, so it is the file named
  // when each holds a conflicting line.
  sources.push_back(read_records(files.app, host, port));
  if (files.user) sources.push_back(read_records(*files.user, host, port));

  // A revoked key is refused whatever else the files say.
  for (const auto& source : sources) {
    for (const auto& record : source.records) {
      // The hosts field is not looked at: a key revoked under one name is refused for every host.
      if (record.marker == "@revoked" && record.key_blob == key.blob) {
        return HostKeyLookup{HostKeyLookup::Status::revoked, source.path, record.line,
                             openssh_fingerprint(record.key_blob)};
      }
    }
  }

  const std::string pattern = known_host_pattern(host, port);
  // The name inside the blob is preferred because records are compared by the name in their own
  // blobs. An RSA key negotiated as rsa-sha2-512 still carries "ssh-rsa" in its blob and so meets
  // its ssh-rsa records.
  const std::string algorithm = key_blob_algorithm(key.blob).value_or(key.algorithm);
  bool recorded = false;
  for (const auto& source : sources) {
    for (const auto& record : source.records) {
      if (record.marker || !hosts_field_matches(record.hosts, pattern)) continue;
      // A record whose blob yields no algorithm name compares unequal here and is passed over.
      if (key_blob_algorithm(record.key_blob) != algorithm) continue;
      if (record.key_blob == key.blob) {
        // A match does not end the search: a later line, even in the other file, may hold a
        // different key of this algorithm, and that must win.
        recorded = true;
        continue;
      }
      return HostKeyLookup{HostKeyLookup::Status::changed, source.path, record.line,
                           openssh_fingerprint(record.key_blob)};
    }
  }
  return HostKeyLookup{
      recorded ? HostKeyLookup::Status::recorded : HostKeyLookup::Status::unknown, {}, 0, {}};
}

AppError host_key_refusal(const HostKeyLookup& lookup, std::string_view host, std::uint16_t port,
                          const ServerHostKey& key) {
  if (lookup.status == HostKeyLookup::Status::revoked) {
    return AppError::connect(target_text(host, port),
                             "host key " + key.fingerprint() + " is marked @revoked in " +
                                 path_text(lookup.file) + ":" + std::to_string(lookup.line));
  }
  // Any status other than revoked ends up here, so call this only for a refused lookup. An empty
  // recorded fingerprint is shown as "?".
  return AppError::host_key_changed(
      std::string(host), lookup.recorded_fingerprint.empty() ? "?" : lookup.recorded_fingerprint,
      key.fingerprint(), path_text(lookup.file), lookup.line);
}

void append_known_host(const std::filesystem::path& app_file, std::string_view host,
                       std::uint16_t port, const ServerHostKey& key) {
  // Held until return, so the look at the last byte and the append that depends on it are not
  // split by another holder of this lock.
  std::lock_guard lock(file_locks::known_hosts());
  if (app_file.has_parent_path()) ensure_dir(app_file.parent_path());
  // O_NONBLOCK and O_NOCTTY matter when the path is not a regular file: opening it should neither
  // wait for a device nor adopt a terminal before the type check below refuses it. The mode 0600
  // applies only when the file is created.
  UniqueFd fd(::open(app_file.c_str(),
                     O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd.valid()) throw AppError::io_errno(app_file, errno);
  // Like its reader, the file is appended to only when it is a regular file.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw AppError::io_errno(app_file, errno);
  if (!S_ISREG(info.st_mode)) {
    throw AppError::io_text(app_file, std::make_error_code(std::errc::invalid_argument),
                            "not a regular file");
  }
  // The program's own data, like every file the atomic writer makes: owner-only.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), info.st_mode & 0700) != 0)
    throw AppError::io_errno(app_file, errno);

  bool ends_with_line_feed = false;
  const off_t size = ::lseek(fd.get(), 0, SEEK_END);
  if (size < 0) throw AppError::io_errno(app_file, errno);
  if (size > 0) {
    char last = 0;
    // pread gets the last byte without moving the file offset. A read of 0 bytes sets no errno, so
    // EIO stands in for it.
    ssize_t n = ::pread(fd.get(), &last, 1, size - 1);
    if (n != 1) throw AppError::io_errno(app_file, n < 0 ? errno : EIO);
    ends_with_line_feed = last == '\n';
  }

  // Without this line feed, the new entry would be glued to an unfinished last line and both would
  // be lost to the parser.
  std::string line = ends_with_line_feed ? "" : "\n";
  line +=
      known_host_pattern(host, port) + " " + key.algorithm + " " + base64_encode(key.blob) + "\n";
  // One write with O_APPEND: the line lands whole at the end.
  for (std::size_t written = 0; written < line.size();) {
    // A short write continues from where it stopped, and an interrupted one is tried again.
    ssize_t n = ::write(fd.get(), line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::io_errno(app_file, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the result is checked before the key
  // counts as recorded.
  if (int error_number = fd.close_now(); error_number != 0)
    throw AppError::io_errno(app_file, error_number);
}

std::filesystem::path app_known_hosts_path(const Places& places) {
  return places.app_data() / "known_hosts";
}

}  // namespace pel
