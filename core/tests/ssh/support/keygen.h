// Key material for known-hosts tests, made at test time by OpenSSH's ssh-keygen.
#pragma once

#include <filesystem>
#include <string>

namespace pel::test {

bool have_ssh_keygen();

struct PublicKey {
  std::string type;    // "ssh-ed25519"
  std::string base64;  // the key field of a public-key line
  std::string blob;    // decoded
  std::string line() const { return type + " " + base64; }
};

// A fresh key pair of `type` ("ed25519", "ecdsa", "rsa") in `folder`; returns its public half.
PublicKey generate_key(const std::filesystem::path& folder, const std::string& type, int bits = 0);

// Hashes every host name of the file in place with ssh-keygen -H.
void hash_known_hosts(const std::filesystem::path& file);

// The output of ssh-keygen -F pattern -f file: the line numbers it reports as matching.
std::string ssh_keygen_find(const std::filesystem::path& file, const std::string& pattern);

}  // namespace pel::test
