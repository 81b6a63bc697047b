// Transfers from SFTP servers that misbehave on purpose (pellmora-fake-sftp): listed names that
// would leave their folder, listings and folders without end, and a copy killed while the
// server stalls in the middle of a file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <future>
#include <thread>

#include "hooked_endpoint.h"
#include "lib/memory_host.h"
#include "support/peers.h"
#include "support/wait.h"
#include "transfer/endpoint/local_endpoint.h"
#include "transfer/endpoint/sftp_endpoint.h"
#include "transfer_fixture.h"
#include "util/runtime.h"

extern char** environ;

namespace pel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kFakeSession = 9;
constexpr const char* kStalledCopyDest = "PELLMORA_STALLED_COPY_DEST";

// Copies /stall.bin from a stalling server into the folder named by kStalledCopyDest. In a test
// binary started by AKilledCopyLeavesNothingUnderTheFinalName this runs before any test, waits
// on the stalled file until it is killed, and never returns; in every other run it does nothing.
class StalledCopyChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* dest = std::getenv(kStalledCopyDest);
    if (dest == nullptr) return;
    SftpPipeSession fake(dest, fake_sftp_command({"stall"}));
    auto channel = std::make_shared<MemoryChannel>(0);
    TransferJob job{make_sftp_endpoint(fake.client, kFakeSession),
                    make_local_endpoint(),
                    {"/stall.bin"},
                    dest,
                    TransferMode::copy,
                    channel,
                    CancelFlag(),
                    std::make_shared<Transfers>(),
                    1,
                    std::chrono::steady_clock::now};
    block_on(transfer_task(std::move(job)));
    std::_Exit(1);  // the copy ended, which the stalling server should never let happen
  }
};

// gtest takes ownership of registered environments.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new StalledCopyChild);

std::vector<std::string> names_below(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(entry.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    PEL_NEED_PEER(sftp_server_installed(), "openssh-sftp-server");
    sides_ = std::make_unique<TransferFixture>();
    fs::create_directories(dest());
  }
  void TearDown() override { fake_.reset(); }

  // A side served by pellmora-fake-sftp in `mode`.
  EndpointPtr fake_side(const std::string& mode) {
    fake_ = std::make_unique<SftpPipeSession>(sides_->root(), fake_sftp_command({mode}));
    return make_sftp_endpoint(fake_->client, kFakeSession);
  }
  // Two levels down, so a name climbing out of the copy still lands inside the test's folder.
  fs::path dest() const { return sides_->root() / "a" / "b" / "dest"; }

  std::unique_ptr<TransferFixture> sides_;
  std::unique_ptr<SftpPipeSession> fake_;
};

TEST_F(HostileServer, ListedNamesThatWouldLeaveTheFolderFailTheTransferBeforeAnythingIsMade) {
  struct Case {
    const char* folder;
    const char* shown;  // the invalid name as the message shows it
  };
  const Case cases[] = {
      {"/dotdot", R"("../../x.txt")"},
      {"/absolute", R"("/abs/path.txt")"},
      {"/empty", R"("")"},
      {"/slash", R"("a/b")"},
      {"/nul", R"("a\0b")"},
      {"/all", R"("../../x.txt")"},
  };
  auto from = fake_side("hostile");
  for (Side to : {Side::local, Side::remote}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.folder) + (to == Side::local ? " to local" : " to remote"));
      auto run = sides_->run(from, sides_->side(to), {c.folder}, dest().string());
      EXPECT_EQ(run.error_kind(), "invalidName");
      EXPECT_EQ(run.error_message(), std::string("the server listed an invalid name: ") + c.shown);
      EXPECT_TRUE(run.of_type("scanned").empty());
      EXPECT_EQ(names_below(sides_->root() / "a"), (std::vector<std::string>{"b", "b/dest"}));
      EXPECT_FALSE(fs::exists("/abs"));
    }
  }
  // "." and ".." are what every server lists: passed over, never copied.
  auto run = sides_->run(from, sides_->side(Side::local), {"/dots"}, dest().string());
  ASSERT_EQ(run.last()["type"], "done") << run.last();
  EXPECT_EQ(names_below(dest()), (std::vector<std::string>{"dots", "dots/good.txt"}));
}

TEST_F(HostileServer, AListingWithoutEndIsCancelledDuringTheScan) {
  CancelFlag cancel;
  auto from = std::make_shared<HookedEndpoint>(fake_side("endless"), EndpointHooks{});
  auto running = std::async(std::launch::async, [&] {
    return sides_->run(from, sides_->side(Side::local), {"/endless"}, dest().string(),
                       TransferMode::copy, cancel);
  });
  ASSERT_TRUE(wait_until([&] { return !from->scanned().empty(); }));
  // Well into the listing: the server answers thousands of READDIRs in this time.
  std::this_thread::sleep_for(200ms);
  cancel.cancel();
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "the scan went on";
  auto run = running.get();
  EXPECT_EQ(run.error_kind(), "cancelled");
  EXPECT_TRUE(run.of_type("scanned").empty());
  EXPECT_TRUE(fs::is_empty(dest()));
}

TEST_F(HostileServer, FoldersWithoutEndStopAtTheLongestLocalPath) {
  auto run = sides_->run(fake_side("deep"), sides_->side(Side::local), {"/deep"}, dest().string());
  EXPECT_EQ(run.last()["type"], "failed");
  const std::string message = run.error_message();
  EXPECT_TRUE(message.ends_with(": File name too long")) << message;
  // The path is past the longest the system takes, so the message quotes its beginning only.
  EXPECT_TRUE(message.starts_with((dest() / "deep" / "ddd").string())) << message;
  EXPECT_LT(message.size(), std::size_t{1000});
  EXPECT_TRUE(run.of_type("scanned").empty());
  EXPECT_TRUE(fs::is_empty(dest()));
}

TEST(KilledCopy, AKilledCopyLeavesNothingUnderTheFinalName) {
  TempDir dir;
  const fs::path dest = dir.path();
  // Everything the child needs is made before the fork: only exec runs in it.
  std::string filter = "--gtest_filter=KilledCopy.AKilledCopyLeavesNothingUnderTheFinalName";
  std::string self = "/proc/self/exe";
  std::string marker = std::string(kStalledCopyDest) + "=" + dest.string();
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  std::vector<char*> envp{marker.data()};
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The server answers the file's first 64 KiB and then stalls; the copy has them written.
  const bool written = wait_until([&] {
    for (const auto& entry : fs::directory_iterator(dest)) {
      struct stat info {};
      if (::lstat(entry.path().c_str(), &info) == 0 && info.st_size >= 64 * 1024) return true;
    }
    return false;
  });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(written) << "the copy never got going";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(dest / "stall.bin"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dest))
    left.push_back(entry.path().filename().string());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".stall.bin.pel-tmp-")) << left[0];
}

}  // namespace
}  // namespace pel::test
