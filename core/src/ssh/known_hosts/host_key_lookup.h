// The host-key check against the two known-hosts files (the app's own, then ~/.ssh/known_hosts)
// and the recording of a key the user accepted, which only ever goes to the app's own file.
//
// How the connection code uses it, once the key exchange has produced the server's key:
//   1. A certificate key type (is_host_certificate) is refused before any file is read.
//   2. lookup_host_key(files, hostname, port, key):
//        recorded -> accept;
//        changed / revoked -> refuse with host_key_refusal(...) as the connection's error;
//        unknown -> ask the user; on acceptance call append_known_host and accept even when
//                   that append throws (the next connection simply asks again).
//      lookup_host_key throws a `connect` AppError naming the file when a known-hosts file
//      exists but cannot be read whole; that refuses the connection too.
// The host is always the resolved host name, never the alias. No SSH-library types are
// involved: the key is its algorithm name and its public-key blob.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/places.h"
#include "util/app_error.h"

namespace pel {

// The server's host key as the key exchange gave it.
struct ServerHostKey {
  // As OpenSSH writes it: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string algorithm;
  // The SSH public-key blob (raw bytes, not base64).
  std::string blob;

  // From the base64 text of the blob; throws other "invalid host key" for text that is not
  // standard base64.
  static ServerHostKey from_base64(std::string algorithm, std::string_view base64_blob);
  // "SHA256:..." as OpenSSH prints it.
  std::string fingerprint() const;
};

struct KnownHostsFiles {
  std::filesystem::path app;
  std::optional<std::filesystem::path> user;
};

struct HostKeyLookup {
  enum class Status {
    // Some matching line holds this very key and no line holds a different one.
    recorded,
    // No matching line holds a key of this algorithm.
    unknown,
    // A matching line holds a different key of the same algorithm: `file`, `line` and
    // `recorded_fingerprint` name it.
    changed,
    // A line marked @revoked holds this key (whatever its host field): `file` and `line`.
    revoked,
  };
  Status status = Status::unknown;
  std::filesystem::path file;
  std::uint64_t line = 0;
  std::string recorded_fingerprint;
};

// Reads both files afresh, without the known-hosts lock. A revoked key wins over everything;
// then a change in either file (the app's file first, then the user's) wins over a match.
// Keys of another algorithm (another curve for ECDSA) are ignored; @cert-authority lines and
// lines with any other marker never match.
HostKeyLookup lookup_host_key(const KnownHostsFiles& files, std::string_view host,
                              std::uint16_t port, const ServerHostKey& key);

// The error that refuses the connection for a `changed` or `revoked` lookup:
// hostKeyChanged (host, recorded and server fingerprints, file, line), or connect
// "could not connect to {host}:{port}: host key {fingerprint} is marked @revoked in {file}:{line}".
AppError host_key_refusal(const HostKeyLookup& lookup, std::string_view host, std::uint16_t port,
                          const ServerHostKey& key);

// True for OpenSSH host-certificate key types ("...-cert-v01@openssh.com").
bool is_host_certificate(std::string_view algorithm);

// Appends "{pattern} {algorithm} {base64}\n" to the app's file under the known-hosts lock,
// creating the file and its folder; a line feed goes first when the file does not already end
// with one (so a new file starts with an empty line). Throws AppError on failure.
void append_known_host(const std::filesystem::path& app_file, std::string_view host,
                       std::uint16_t port, const ServerHostKey& key);

// The name a host is recorded under: the host name alone on port 22, else "[host]:port".
std::string known_host_pattern(std::string_view host, std::uint16_t port);

// Whether one entry of a comma-separated host list names the pattern: the exact text, or a
// hashed "|1|salt|hash" entry whose HMAC-SHA1 of the pattern under the salt equals the hash.
bool known_host_entry_matches(std::string_view entry, std::string_view pattern);

// "known_hosts" in the application data folder; throws other "app data folder: {}". The
// folder is not created.
std::filesystem::path app_known_hosts_path(const Places& places);

}  // namespace pel
