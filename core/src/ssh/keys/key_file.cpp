#include "ssh/keys/key_file.h"

#include "ssh/keys/openssh_key_file.h"
#include "ssh/keys/pem_key_file.h"
#include "ssh/keys/putty_key_file.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel::ssh {

namespace {

constexpr std::string_view kPuttyPrefix = "PuTTY-User-Key-File-";
constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kBeginOpening = "-----BEGIN ";
constexpr std::string_view kPrivateKeyEnding = " PRIVATE KEY-----";

bool is_encrypted_without_reading(std::string_view text, KeyFileFormat format) {
  switch (format) {
    case KeyFileFormat::openssh:
      return parse_openssh_key_file(text).encrypted();
    case KeyFileFormat::pem:
      return pem_is_encrypted(text);
    case KeyFileFormat::putty:
      return putty_is_encrypted(text);
  }
  return false;
}

void refuse_costly_key(std::string_view text, KeyFileFormat format) {
  switch (format) {
    case KeyFileFormat::openssh:
      return refuse_costly_openssh_key(parse_openssh_key_file(text));
    case KeyFileFormat::pem:
      return refuse_costly_pem_key(text);
    case KeyFileFormat::putty:
      return refuse_costly_putty_key(text);
  }
}

PrivateKey read_key(std::string_view text, KeyFileFormat format,
                    std::optional<std::string_view> passphrase) {
  switch (format) {
    case KeyFileFormat::openssh:
      return open_openssh_key(parse_openssh_key_file(text), passphrase);
    case KeyFileFormat::pem:
      return read_pem_key(text, passphrase);
    case KeyFileFormat::putty:
      return read_putty_key(text, passphrase);
  }
  throw AppError::other("key: unknown format");
}

}  // namespace

std::string_view key_format_name(KeyFileFormat format) {
  switch (format) {
    case KeyFileFormat::openssh:
      return "openssh";
    case KeyFileFormat::pem:
      return "pem";
    case KeyFileFormat::putty:
      return "putty";
  }
  return "";
}

std::optional<KeyFileFormat> detect_key_format(std::string_view text) {
  std::string rest = trim_white_space(text);
  std::string_view view = rest;
  if (view.starts_with(kPuttyPrefix)) return KeyFileFormat::putty;
  std::string line = trim_white_space(view.substr(0, view.find('\n')));
  if (line == kOpenSshBegin) return KeyFileFormat::openssh;
  // The opening and the ending may share the space: "-----BEGIN PRIVATE KEY-----" is PEM too.
  if (line.size() >= kBeginOpening.size() + kPrivateKeyEnding.size() - 1 &&
      std::string_view(line).starts_with(kBeginOpening) &&
      std::string_view(line).ends_with(kPrivateKeyEnding)) {
    return KeyFileFormat::pem;
  }
  return std::nullopt;
}

std::optional<std::string> whole_private_key_type(std::string_view text) {
  const auto format = detect_key_format(text);
  if (!format) return std::nullopt;
  switch (*format) {
    case KeyFileFormat::openssh:
      return whole_openssh_key_type(text);
    case KeyFileFormat::pem:
      return whole_pem_key_type(text);
    case KeyFileFormat::putty:
      return whole_putty_key_type(text);
  }
  return std::nullopt;
}

KeyLoad load_private_key(std::string_view text, std::optional<std::string_view> passphrase) {
  KeyLoad result;
  auto format = detect_key_format(text);
  if (!format) {
    result.error = "not a private key file";
    return result;
  }
  try {
    // Before a passphrase is asked for or tried: a file too costly to open is not worth one.
    refuse_costly_key(text, *format);
    if (!passphrase && is_encrypted_without_reading(text, *format)) {
      result.status = KeyLoad::Status::encrypted;
      result.error = kKeyIsEncrypted;
      return result;
    }
    result.key = read_key(text, *format, passphrase);
    result.status = KeyLoad::Status::loaded;
  } catch (const AppError& error) {
    result.error = error.message();
  }
  return result;
}

KeyLoad load_private_key_file(const std::filesystem::path& path,
                              std::optional<std::string_view> passphrase) {
  std::string text;
  try {
    text = read_key_file(path);
  } catch (const AppError& error) {
    return {KeyLoad::Status::failed, std::nullopt, "cannot read " + error.message()};
  }
  auto result = load_private_key(text, passphrase);
  wipe_text(text);
  return result;
}

PrivateKeyInspection inspect_private_key(std::string_view text, KeyFileFormat format) {
  PrivateKeyInspection out;
  try {
    if (format == KeyFileFormat::openssh) {
      auto file = parse_openssh_key_file(text);
      if (file.encrypted()) {
        out.encrypted = true;
        out.public_key = PublicKey{*parse_public_key_blob(file.public_blob), file.public_blob, {}};
      } else {
        auto key = open_openssh_key(file, std::nullopt);
        out.encrypted = false;
        out.public_key = key.public_key();
      }
      return out;
    }
    auto load = load_private_key(text, std::nullopt);
    if (load.status == KeyLoad::Status::encrypted) {
      out.encrypted = true;
    } else if (load.ok()) {
      out.encrypted = false;
      out.public_key = load.key->public_key();
    }
  } catch (const AppError&) {
  }
  return out;
}

SshKey to_libssh_key(const PrivateKey& key) {
  SecretBytes text = encode_openssh_key(key, std::nullopt);
  text.bytes().push_back('\0');
  ssh_key raw = nullptr;
  int status = ssh_pki_import_privkey_base64(reinterpret_cast<const char*>(text.data()), nullptr,
                                             nullptr, nullptr, &raw);
  SshKey out(raw);
  if (status != SSH_OK || !out) throw AppError::other("key: libssh could not import the key");
  return out;
}

}  // namespace pel::ssh
