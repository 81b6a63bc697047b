// OpenSSH's sftp-server (or another SFTP server program, such as pellmora-fake-sftp) as a child
// process speaking over pipes: a real SFTP peer without sshd, and an SftpClient started on it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ssh/sftp/sftp_client.h"

namespace pel::test {

inline constexpr const char* kSftpServerPath = "/usr/lib/openssh/sftp-server";
inline bool sftp_server_installed() {
  return std::filesystem::exists(kSftpServerPath);
}

// pellmora-fake-sftp with its mode and arguments (see tests/tools/fake_sftp_main.cpp).
std::vector<std::string> fake_sftp_command(std::vector<std::string> arguments);

class SftpPipeServer : public sftp::SftpTransport {
 public:
  // `command` (program and arguments) replaces OpenSSH's sftp-server when given.
  explicit SftpPipeServer(const std::filesystem::path& start_dir,
                          std::vector<std::string> command = {});
  ~SftpPipeServer() override;

  // Ends the server and joins the reader; call from the test's thread before the client goes.
  void stop();
  // The reader holds the client weakly, so it never becomes the client's last owner.
  void attach(const std::shared_ptr<sftp::SftpClient>& client);
  bool write(std::string bytes) override;
  // Kills the server process as a crash would; the reader then sees the stream end.
  void kill_server();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::mutex write_lock_;
  std::thread reader_;
};

// A started client on its own server; the server stops when this goes.
struct SftpPipeSession {
  explicit SftpPipeSession(const std::filesystem::path& start_dir,
                           std::vector<std::string> command = {});
  ~SftpPipeSession();
  std::shared_ptr<SftpPipeServer> server;
  std::shared_ptr<sftp::SftpClient> client;
};

}  // namespace pel::test
