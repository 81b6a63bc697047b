/*
 * Runs a transfer to its end against real folders and gives tests the messages it sent and a
 * comparable picture of the files. run() hands the job a memory channel, blocks until the task
 * finishes and then copies the messages out. The SFTP sides and the local one see the same
 * temporary folder, so tests prepare and check files directly on disk.
 */
#include "transfer_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "lib/memory_host.h"
#include "transfer/endpoint/local_endpoint.h"
#include "transfer/endpoint/sftp_endpoint.h"
#include "util/runtime.h"

namespace pel::test {

namespace fs = std::filesystem;

std::vector<nlohmann::json> TransferRun::of_type(const std::string& type) const {
  std::vector<nlohmann::json> out;
  for (const auto& message : messages)
    if (message["type"] == type) out.push_back(message);
  return out;
}

std::vector<std::string> TransferRun::created() const {
  // at() throws when the last message has no "created" list, so a failed transfer cannot pass for
  // one that created nothing.
  return last().at("created").get<std::vector<std::string>>();
}

TransferFixture::TransferFixture() {
  first_ = std::make_unique<SftpPipeSession>(dir_.path());
  second_ = std::make_unique<SftpPipeSession>(dir_.path());
}

EndpointPtr TransferFixture::side(Side kind) {
  switch (kind) {
    case Side::local:
      return make_local_endpoint();
    case Side::remote:
      return make_sftp_endpoint(first_->client, 1);
    // A session of its own on the same folder, so remote to remote_other crosses two sessions.
    case Side::remote_other:
      return make_sftp_endpoint(second_->client, 2);
  }
  return nullptr;
}

TransferRun TransferFixture::run(EndpointPtr from, EndpointPtr to, std::vector<std::string> sources,
                                 const std::string& dest, TransferMode mode, CancelFlag cancel,
                                 TransferProgress::Clock clock) {
  auto channel = std::make_shared<MemoryChannel>(0);
  TransferJob job{std::move(from), std::move(to), std::move(sources), dest, mode,
                  channel,         cancel,        transfers,          1,    std::move(clock)};
  block_on(transfer_task(std::move(job)));
  TransferRun result;
  // Going through text leaves plain nlohmann::json values, and shows that every message can be
  // serialized.
  for (const auto& message : channel->messages())
    result.messages.push_back(nlohmann::json::parse(message.json.dump()));
  return result;
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat info {};
    ::lstat(it->path().c_str(), &info);
    std::string relative = fs::relative(it->path(), root).string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", info.st_mode & 0777);
    if (S_ISLNK(info.st_mode)) {
      out[relative] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      out[relative] = std::string("dir ") + mode;
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The hash keeps a mismatch short to print. std::hash is only stable within one run of the
      // program, so never store these values as fixed expectations.
      out[relative] = std::string("file ") + mode + " " + std::to_string(content.size()) + ":" +
                      std::to_string(std::hash<std::string>{}(content));
    }
  }
  return out;
}

void write_file(const fs::path& path, const std::string& content, mode_t mode) {
  fs::create_directories(path.parent_path());
  {
    // The inner block closes the stream before chmod, which sets the exact mode whatever the
    // umask.
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

std::string big_content(std::size_t size) {
  std::string content(size, '\0');
  // Xorshift needs a nonzero seed, since zero would stay zero. The varied bytes make swapped or
  // missing chunks show up in a comparison.
  std::uint32_t state = 2463534242u;
  for (auto& byte : content) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return content;
}

}  // namespace pel::test
