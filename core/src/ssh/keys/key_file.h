// Private key files of every format we read (OpenSSH, PEM, PuTTY): telling the format, loading a
// key with an optional passphrase (an encrypted key is told apart from other failures), what a
// reader without a passphrase can say about a file, and handing a loaded key to libssh.
#pragma once

#include <libssh/libssh.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ssh/keys/private_key.h"

namespace pel::ssh {

enum class KeyFileFormat { openssh, pem, putty };

// "openssh", "pem", "putty".
std::string_view key_format_name(KeyFileFormat format);

// The format of a private key file's text, or nothing when it is not one. Only the first line
// is looked at: this is the test of the key list, which lists the files our readers open.
std::optional<KeyFileFormat> detect_key_format(std::string_view text);

// For a text that is one private key file in its canonical form and nothing else (the lines its
// format's writers give it, LF or CRLF line ends, blank lines only around it: nothing that ssh's
// config reader could act on when an Include reaches the file), the key type of its public half as
// far as the file tells without a passphrase: a type name, "ecdsa-sha2-" for an encrypted PEM
// EC key (the curve is inside), "" for an encrypted PKCS#8 key. Nothing for any other text.
std::optional<std::string> whole_private_key_type(std::string_view text);

inline constexpr std::string_view kKeyIsEncrypted = "The key is encrypted";

struct KeyLoad {
  enum class Status { loaded, encrypted, failed };
  Status status = Status::failed;
  std::optional<PrivateKey> key;
  std::string error;  // kKeyIsEncrypted, or what went wrong

  bool ok() const { return status == Status::loaded; }
};

// Decodes a private key file's text. Without a passphrase an encrypted key gives
// Status::encrypted; a wrong passphrase or anything unreadable gives Status::failed.
KeyLoad load_private_key(std::string_view text, std::optional<std::string_view> passphrase);
// The same for a file; a missing or unreadable file is Status::failed.
KeyLoad load_private_key_file(const std::filesystem::path& path,
                              std::optional<std::string_view> passphrase);

// What the reader without a passphrase settles about a key file. OpenSSH files show their
// public half even when encrypted; PEM and PuTTY files only when they are not.
struct PrivateKeyInspection {
  std::optional<bool> encrypted;
  std::optional<PublicKey> public_key;
};
PrivateKeyInspection inspect_private_key(std::string_view text, KeyFileFormat format);

struct SshKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

// The key as libssh's key object, for authentication. Throws AppError other("key: ...").
SshKey to_libssh_key(const PrivateKey& key);

}  // namespace pel::ssh
