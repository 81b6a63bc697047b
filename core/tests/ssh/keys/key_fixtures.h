// Key files made at test time by OpenSSH's ssh-keygen and PuTTY's puttygen, the two references
// our readers and writers are checked against.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pel::test {

// Runs the command and fails the test (with its output) when it does not exit 0.
std::string run_tool(const std::vector<std::string>& argv);

struct KeyParams {
  std::string type;        // ssh-keygen -t
  std::string bits;        // ssh-keygen -b, or ""
  std::string passphrase;  // "" = none
  std::string format;      // "" (OpenSSH), "PEM" or "PKCS8"
  std::string comment = "fixture@test";
};

// Makes `dir/name` and `dir/name.pub` with ssh-keygen.
std::filesystem::path make_openssh_fixture(const std::filesystem::path& dir,
                                           const std::string& name, const KeyParams& params);

// Converts an unencrypted ssh-keygen key into a PuTTY key file of the given version, encrypted
// when `passphrase` is not empty (with cheap Argon2 settings for version 3).
std::filesystem::path make_putty_fixture(const std::filesystem::path& source,
                                         const std::filesystem::path& out, int version,
                                         const std::string& passphrase);

// "ssh-keygen -l" of a key file: "{bits} SHA256:... {comment} ({TYPE})".
std::string keygen_fingerprint_line(const std::filesystem::path& key,
                                    const std::string& passphrase = "");

}  // namespace pel::test
