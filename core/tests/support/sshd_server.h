// A real OpenSSH sshd on 127.0.0.1 for the SSH tests: its own configuration, host key and log in
// a temporary folder, a free port, and an unencrypted client key that the current user may log
// in with. Stopped (with everything it started) when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pel::test {

// What the server runs for the "sftp" subsystem.
enum class SftpSubsystem {
  none,                  // no subsystem: the request is refused
  sftp_server,           // OpenSSH's sftp-server, a process of its own per channel
  silent_after_version,  // answers INIT with VERSION 3, then reads and never answers
  silent,                // never answers at all
  command,               // SshdOptions::sftp_command
};

struct SshdOptions {
  // Extra sshd_config lines, appended after the harness's own.
  std::vector<std::string> extra_config;
  // Lines written before the harness's own; sshd keeps the first value of a keyword, so these
  // replace the harness's settings (UsePAM, PasswordAuthentication, MaxAuthTries, ...).
  std::vector<std::string> overriding_config;
  // Host key type for ssh-keygen -t.
  std::string host_key_type = "ed25519";
  SftpSubsystem sftp = SftpSubsystem::none;
  // The program and its arguments for SftpSubsystem::command (fake_sftp_command, for one).
  std::vector<std::string> sftp_command;
};

class SshdServer {
 public:
  explicit SshdServer(SshdOptions options = {});
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The private key of the authorised client key pair (no passphrase).
  std::filesystem::path client_key() const { return dir_.path() / "client_key"; }
  // Makes another client key pair "{name}" and "{name}.pub" in the server's folder, encrypted
  // when `passphrase` is not empty, and lets it log in when `authorized`.
  std::filesystem::path make_client_key(const std::string& name, const std::string& passphrase = "",
                                        bool authorized = true,
                                        const std::string& type = "ed25519");
  // Lets the key of a ".pub" file log in.
  void authorize(const std::filesystem::path& public_key_file);
  const std::filesystem::path& folder() const { return dir_.path(); }
  // The host key as a known-hosts line would carry it.
  std::string host_key_algorithm() const { return host_key_algorithm_; }
  std::string host_key_base64() const { return host_key_base64_; }
  // A ~/.ssh/config block naming this server as `alias`, with the client key.
  std::string config_block(const std::string& alias,
                           const std::vector<std::string>& extra = {}) const;

  // Freezes the listener and every process it started (the session processes run in sessions
  // of their own, so a process group would not reach them); resume() undoes it.
  void pause();
  void resume();
  // Ends every connection's processes; the listener stays.
  void drop_connections();
  std::string log() const;
  // The processes this server started whose command name (/proc/PID/comm) is `name`.
  std::vector<pid_t> processes_named(const std::string& name) const;

 private:
  void start(const SshdOptions& options);
  std::string sftp_config_line(const SshdOptions& options) const;
  std::vector<pid_t> processes() const;

  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string host_key_algorithm_;
  std::string host_key_base64_;
  bool paused_ = false;
};

// A ~/.ssh/config that points aliases at test servers, written into `home`.
void write_ssh_config(const std::filesystem::path& home, const std::string& text);

}  // namespace pel::test
