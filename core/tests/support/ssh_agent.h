// A real OpenSSH ssh-agent for the tests, listening on a socket in its own temporary folder and
// stopped (by its own process id) when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pel::test {

class SshAgent {
 public:
  SshAgent();
  ~SshAgent();
  SshAgent(const SshAgent&) = delete;
  SshAgent& operator=(const SshAgent&) = delete;

  const std::filesystem::path& socket() const { return socket_; }
  // ssh-add with `options` (for instance "-c": every signature needs a confirmation that no one
  // can give here, so the agent refuses to sign).
  void add(const std::filesystem::path& private_key, const std::vector<std::string>& options = {});

 private:
  TempDir dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

}  // namespace pel::test
