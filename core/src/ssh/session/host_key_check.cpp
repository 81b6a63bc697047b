#include "ssh/session/host_key_check.h"

#include <sodium.h>

#include "fs/app_data_dir.h"
#include "ssh/session/known_hosts_standin.h"
#include "ssh/session/ssh_handles.h"

namespace pel {
namespace {

struct SshStringFree {
  void operator()(char* text) const { ssh_string_free_char(text); }
};
struct SshHashFree {
  void operator()(unsigned char* hash) const { ssh_clean_pubkey_hash(&hash); }
};

bool is_certificate_type(ssh_keytypes_e type) {
  switch (type) {
    case SSH_KEYTYPE_RSA_CERT01:
    case SSH_KEYTYPE_DSS_CERT01:
    case SSH_KEYTYPE_ECDSA_P256_CERT01:
    case SSH_KEYTYPE_ECDSA_P384_CERT01:
    case SSH_KEYTYPE_ECDSA_P521_CERT01:
    case SSH_KEYTYPE_ED25519_CERT01:
    case SSH_KEYTYPE_SK_ECDSA_CERT01:
    case SSH_KEYTYPE_SK_ED25519_CERT01:
      return true;
    default:
      return false;
  }
}

}  // namespace

ServerHostKey read_server_host_key(ssh_session session) {
  ssh_key raw_key = nullptr;
  if (ssh_get_server_publickey(session, &raw_key) != SSH_OK) {
    throw AppError::ssh(ssh_get_error(session));
  }
  SshKeyHandle key(raw_key);
  ServerHostKey result;
  const auto type = ssh_key_type(key.get());
  result.is_certificate = is_certificate_type(type);
  const char* name = ssh_key_type_to_char(type);
  result.algorithm = name != nullptr ? name : "unknown";

  char* raw_base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &raw_base64) != SSH_OK) {
    throw AppError::ssh("could not encode the server's host key");
  }
  std::unique_ptr<char, SshStringFree> base64(raw_base64);
  result.base64 = base64.get();

  unsigned char* raw_hash = nullptr;
  std::size_t hash_length = 0;
  if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &raw_hash, &hash_length) != 0) {
    throw AppError::ssh("could not hash the server's host key");
  }
  std::unique_ptr<unsigned char, SshHashFree> hash(raw_hash);
  std::string text(sodium_base64_ENCODED_LEN(hash_length, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), hash.get(), hash_length, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  text.resize(text.size() - 1);
  result.fingerprint = "SHA256:" + text;
  return result;
}

std::optional<AppError> verify_host_key(const HostKeyCheck& check, const ServerHostKey& key) {
  if (key.is_certificate) return AppError::not_supported("SSH host certificates");

  std::vector<std::filesystem::path> files{check.app_known_hosts};
  if (check.user_known_hosts) files.push_back(*check.user_known_hosts);
  const auto found = lookup_known_host(files, check.host, check.port, key.algorithm, key.base64);
  switch (found.status) {
    case KnownHostLookup::Status::known:
      return std::nullopt;
    case KnownHostLookup::Status::changed:
      return AppError::host_key_changed(check.host, found.expected_fingerprint, key.fingerprint,
                                        path_text(found.file), found.line);
    case KnownHostLookup::Status::unknown:
      break;
  }

  auto answer = check.prompts->ask_prompt(
      check.events, SessionEvent::host_key(check.host, check.port, key.algorithm, key.fingerprint));
  if (!answer || !answer->accept) return AppError::cancelled();
  // The key counts as accepted for this connection even if it cannot be recorded.
  append_known_host(check.app_known_hosts, check.host, check.port, key.algorithm, key.base64);
  return std::nullopt;
}

std::filesystem::path app_known_hosts_path() { return app_data_dir() / "known_hosts"; }

}  // namespace pel
