/*
 * Searches known-hosts files for a server's key and appends newly accepted ones. Both directions
 * build the host pattern with the same helper, so a line written here is found by a later lookup.
 * The lookup reads the files in the order given, and only the append takes the known-hosts lock.
 */
#include "ssh/session/known_hosts_standin.h"

#include <sodium.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "fs/file_locks.h"

namespace pel {
namespace {

std::string host_pattern(const std::string& host, std::uint16_t port) {
  // Port 22 leaves the host bare; example.org on 2222 becomes [example.org]:2222.
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

std::string fingerprint_of(const std::string& key_base64) {
  std::vector<unsigned char> blob(key_base64.size());
  std::size_t length = 0;
  if (sodium_base642bin(blob.data(), blob.size(), key_base64.data(), key_base64.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "?";
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, blob.data(), length);
  std::string text(sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  // The encoded length counts the terminating NUL: 32 digest bytes need 44 characters of room, of
  // which 43 are text.
  text.resize(text.size() - 1);
  return "SHA256:" + text;
}

}  // namespace

KnownHostLookup lookup_known_host(const std::vector<std::filesystem::path>& files,
                                  const std::string& host, std::uint16_t port,
                                  const std::string& algorithm, const std::string& key_base64) {
  const std::string pattern = host_pattern(host, port);
  KnownHostLookup result;
  for (const auto& path : files) {
    std::ifstream file(path);
    std::string text;
    std::uint64_t number = 0;
    while (std::getline(file, text)) {
      ++number;
      if (text.empty() || text[0] == '#') continue;
      std::istringstream fields(text);
      std::string hosts, type, key;
      if (!(fields >> hosts >> type >> key)) continue;
      std::istringstream entries(hosts);
      std::string entry;
      bool matches = false;
      while (std::getline(entries, entry, ',')) matches = matches || entry == pattern;
      // A key of another type is no conflict: a host recorded only with ssh-ed25519 stays unknown
      // when it presents an ssh-rsa key.
      if (!matches || type != algorithm) continue;
      if (key == key_base64) {
        // The scan goes on after a match, so a differing key of the same type further down, or in
        // a later file, still returns changed.
        result.status = KnownHostLookup::Status::known;
      } else {
        return {KnownHostLookup::Status::changed, path, number, fingerprint_of(key)};
      }
    }
  }
  return result;
}

void append_known_host(const std::filesystem::path& path, const std::string& host,
                       std::uint16_t port, const std::string& algorithm,
                       const std::string& key_base64) {
  // Held until return, so no other holder of this lock can write between the check of the last
  // byte and the append.
  std::lock_guard lock(file_locks::known_hosts());
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  bool ends_with_line_feed = false;
  {
    std::ifstream existing(path, std::ios::binary | std::ios::ate);
    if (existing && existing.tellg() > 0) {
      existing.seekg(-1, std::ios::end);
      ends_with_line_feed = existing.get() == '\n';
    }
  }
  std::ofstream file(path, std::ios::binary | std::ios::app);
  // Keeps the new entry off an unfinished last line. A missing or empty file also gets this line
  // feed, and the lookup skips the blank line it leaves.
  if (!ends_with_line_feed) file << '\n';
  file << host_pattern(host, port) << ' ' << algorithm << ' ' << key_base64 << '\n';
}

}  // namespace pel
