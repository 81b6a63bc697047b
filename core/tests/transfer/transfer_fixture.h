// Sides for transfer tests: the local file system and SFTP sides served by OpenSSH's
// sftp-server over pipes, all looking at one temporary folder, and a runner that collects a
// transfer's messages.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/sftp_pipe_server.h"
#include "support/temp_dir.h"
#include "transfer/transfer_engine.h"

namespace pel::test {

enum class Side { local, remote, remote_other };

struct TransferRun {
  std::vector<nlohmann::json> messages;
  const nlohmann::json& last() const { return messages.back(); }
  std::vector<nlohmann::json> of_type(const std::string& type) const;
  std::string error_kind() const { return last()["error"]["kind"]; }
  std::string error_message() const { return last()["error"]["message"]; }
  std::vector<std::string> created() const;
};

class TransferFixture {
 public:
  TransferFixture();

  // A fresh side of that kind (SFTP sides share their session).
  EndpointPtr side(Side kind);
  std::string path(const std::string& relative) const { return (dir_.path() / relative).string(); }
  const std::filesystem::path& root() const { return dir_.path(); }

  TransferRun run(EndpointPtr from, EndpointPtr to, std::vector<std::string> sources,
                  const std::string& dest, TransferMode mode = TransferMode::copy,
                  CancelFlag cancel = {},
                  TransferProgress::Clock clock = std::chrono::steady_clock::now);

  std::shared_ptr<Transfers> transfers = std::make_shared<Transfers>();

 private:
  TempDir dir_;
  std::unique_ptr<SftpPipeSession> first_, second_;
};

// What a folder holds, by relative path: "file <mode> <content size>:<content hash>", "dir <mode>",
// "link -> <target>".
std::map<std::string, std::string> tree_of(const std::filesystem::path& root);
void write_file(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644);
// A few MiB of deterministic bytes, so a file takes many chunks.
std::string big_content(std::size_t size);

}  // namespace pel::test
