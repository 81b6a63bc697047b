// A home folder and application data folder filled at test time with what sync collects: a
// configuration with includes, key pairs from ssh-keygen and puttygen, both known_hosts files
// and the three stores.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "sync/local_sources.h"

namespace pel::test {

struct SyncHome {
  TempDir root;
  std::filesystem::path home = root / "home";
  std::filesystem::path app_data = root / "data";
  std::filesystem::path ssh_dir = home / ".ssh";

  SyncHome();
  SyncPlaces places() const { return {home, app_data}; }
  void write(const std::filesystem::path& path, const std::string& text) const;
};

// Fills the home: ~/.ssh/config (Include conf.d/*, an include outside ~/.ssh, a
// self-include, a repeated include, an IdentityFile under the home folder, a keyword this
// program does not know), conf.d/home and conf.d/work, ed25519, ecdsa and rsa pairs, a PuTTY
// key, a key with CR LF line ends and a blank .pub, a file that is no key, known_hosts files
// (entries of app: a b a; user: b c, a comment, a blank line and a line in no entry's form),
// hosts-meta.json and terminal-settings.json.
// snippets.json holds `snippets_text`.
void fill_sync_home(const SyncHome& home, const std::string& snippets_text);

mode_t file_mode(const std::filesystem::path& path);

// A valid snippets.json with one snippet.
inline const char* const kSnippetsJson =
    R"({"version":1,"snippets":[{"id":"s1","name":"Uptime","command":"uptime",)"
    R"("description":"","hosts":[],"updatedAt":1700000000000}]})";

}  // namespace pel::test
