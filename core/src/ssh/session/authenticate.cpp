#include "ssh/session/authenticate.h"

#include <sys/stat.h>

#include <vector>

#include "ssh/session/ssh_handles.h"
#include "util/app_error.h"

namespace pel {
namespace {

std::vector<std::filesystem::path> identity_files(const HostConfig& settings,
                                                  const std::filesystem::path& home) {
  std::vector<std::filesystem::path> files;
  for (const auto& file : settings.identity_files) files.emplace_back(file);
  if (files.empty()) {
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"})
      files.push_back(home / ".ssh" / name);
  }
  return files;
}

bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string login_user(const HostConfig& settings, const std::string& local_user) {
  return settings.user.value_or(local_user);
}

void authenticate_session(SshTransport& transport, const HostConfig& settings,
                          const std::filesystem::path& home, const std::string& local_user) {
  ssh_session session = transport.session();
  const std::string user = login_user(settings, local_user);
  bool publickey_allowed = true;
  for (const auto& path : identity_files(settings, home)) {
    if (!publickey_allowed) break;
    if (!names_regular_file(path)) continue;
    ssh_key raw_key = nullptr;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &raw_key) != SSH_OK)
      continue;
    SshKeyHandle key(raw_key);
    int rc;
    while ((rc = ssh_userauth_publickey(session, nullptr, key.get())) == SSH_AUTH_AGAIN) {
      transport.wait_readable(std::chrono::milliseconds(50));
    }
    if (rc == SSH_AUTH_SUCCESS) return;
    if (rc == SSH_AUTH_ERROR) throw AppError::ssh(ssh_get_error(session));
    publickey_allowed = (ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_PUBLICKEY) != 0;
  }
  transport.disconnect();
  throw AppError::auth_failed(user, settings.hostname);
}

}  // namespace pel
