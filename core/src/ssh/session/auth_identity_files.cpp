/*
 * Logs in with private key files, tried in the order given. Each file is loaded without a
 * passphrase first and the user is asked only if it proves encrypted, then the key is converted
 * for libssh and offered to the server. A file that gives no usable key is passed over, a refusal
 * updates the remaining methods, and a failed request ends the whole attempt with an exception.
 */
#include "ssh/session/auth_identity_files.h"

#include <sys/stat.h>

#include "ssh/keys/key_file.h"
#include "util/app_error.h"

namespace pel {
namespace {

constexpr int kPassphraseQuestions = 3;

bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a key file counts, while a directory or a pipe does
  // not.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The key of an encrypted file, or nothing when the user skips it or runs out of tries.
std::optional<ssh::PrivateKey> unlock_key(const AuthContext& context,
                                          const std::filesystem::path& path) {
  for (int question = 0; question < kPassphraseQuestions; ++question) {
    // The flag is false for the first question and true for the second and third, which follow a
    // failed load.
    auto answer = context.ask(SessionEvent::passphrase(path.string(), question > 0));
    TypedSecrets typed = take_values(answer);
    // No answer, null or [] skip the key; [""] is an attempt with an empty passphrase.
    if (typed.empty()) return std::nullopt;
    auto load = ssh::load_private_key_file(path, std::string_view(typed.values().front().str()));
    if (load.ok()) return std::move(load.key);
  }
  return std::nullopt;
}

std::optional<ssh::PrivateKey> load_key(const AuthContext& context,
                                        const std::filesystem::path& path) {
  if (!names_regular_file(path)) return std::nullopt;
  auto load = ssh::load_private_key_file(path, std::nullopt);
  if (load.ok()) return std::move(load.key);
  if (load.status == ssh::KeyLoad::Status::encrypted) return unlock_key(context, path);
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> identity_file_list(const HostConfig& settings,
                                                      const std::filesystem::path& home) {
  std::vector<std::filesystem::path> files;
  for (const auto& file : settings.identity_files) files.emplace_back(file);
  // The default names apply only when the settings list no file; one configured file replaces all
  // three.
  if (files.empty()) {
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"})
      files.push_back(home / ".ssh" / name);
  }
  return files;
}

bool authenticate_with_identity_files(const AuthContext& context,
                                      const std::vector<std::filesystem::path>& files,
                                      RemainingMethods& remaining) {
  for (const auto& path : files) {
    std::optional<ssh::SshKey> key;
    {
      // The inner scope destroys the loaded key before the network call, leaving only libssh's
      // form of it.
      auto loaded = load_key(context, path);
      if (!loaded) continue;
      try {
        key = ssh::to_libssh_key(*loaded);
      } catch (const AppError&) {
        continue;  // a key type libssh cannot use
      }
    }
    // libssh picks the RSA signature hash itself from what the server announced.
    const int rc = finish_auth_call(context.transport, [&] {
      return ssh_userauth_publickey(context.session(), nullptr, key->get());
    });
    // Dropped right after the call, so it is not held while a later file waits for its passphrase.
    key.reset();
    if (rc == SSH_AUTH_SUCCESS) return true;
    if (rc == SSH_AUTH_ERROR) throw auth_request_failed(context.session());
    remaining.take_from(context.session());
    // Once the server no longer takes public keys, stopping here spares the user passphrase
    // questions for the files left.
    if (!remaining.allows(SSH_AUTH_METHOD_PUBLICKEY)) return false;
  }
  return false;
}

}  // namespace pel
