/*
 * Runs app_install_update from the download through signature check, installer start, exit and
 * restart, against the fake service. Most tests publish a signed package, sometimes replace just
 * its response, install, and then compare the progress messages, the recorded installer starts,
 * the pending release and the download folder. A failed download, signature or installer start
 * must keep the release pending and leave no file behind. ProgressPacer is also tested alone with
 * a clock the test sets, since real arrival times are too loose for exact rules.
 */
#include "update/update_install.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "update/update_check.h"
#include "update/update_fixture.h"

namespace pel {
namespace {

using nlohmann::json;
using test::FakeResponse;

const std::string kPath = "/downloads/desktop/0.3.0/pellmora-setup.exe";

// A null total means that the length is unknown, which is also how the opening and the
// "installing" messages look.
json progress(const char* stage, std::uint64_t downloaded, json total) {
  return {{"stage", stage}, {"downloaded", downloaded}, {"total", total}};
}

class UpdateInstall : public test::UpdaterTest {
 protected:
  // Counts by path, which lets a test prove that the manifest or the package was not requested
  // again.
  std::size_t requests_of(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : service.requests()) count += request.path == path;
    return count;
  }
  // Replaces the package route that publish() set up on its default path, so it has to be called
  // after publish(). The manifest and its signature stay as published.
  void serve_package(FakeResponse response) {
    service.route("GET", kPath, [response](const test::FakeRequest&) { return response; });
  }
};

// There is no check() first: with nothing pending, the installation reads the manifest itself.
// With a single byte the first chunk also completes the download, so one message reports 1 of 1
// and no separate completing message follows.
TEST_F(UpdateInstall, OneByteFromCheckToInstallerAndRestart) {
  publish("0.3.0", "x");
  std::vector<json> messages;
  auto answer = install(&messages);
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(json(messages).dump(),
            json({progress("downloading", 0, nullptr), progress("downloading", 1, 1),
                  progress("installing", 0, nullptr)})
                .dump());
  auto starts = installer->starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].contents, "x");
  // The installer file must be readable and writable by its owner only.
  EXPECT_EQ(starts[0].mode, 0600u);
  EXPECT_EQ(starts[0].installer, "nsis");
  EXPECT_EQ(starts[0].install_mode, "passive");
  EXPECT_EQ(starts[0].package.filename(), "pellmora-0.3.0-setup.exe");
  // One exit with code 0 and one restart; a repeated call of either would show up here.
  EXPECT_EQ(*exits, std::vector<int>{0});
  EXPECT_EQ(restarts->load(), 1);
  // The package was asked for as such, by the service client's user agent.
  for (const auto& request : service.requests()) {
    if (request.path != kPath) continue;
    EXPECT_EQ(request.header("Accept"), "application/octet-stream");
    EXPECT_EQ(request.header("User-Agent"), user_agent());
  }
}

TEST_F(UpdateInstall, AChunkedAnswerHasNoTotal) {
  publish("0.3.0", std::string(200'000, 'p'));
  // The same bytes as the published package, so the signature still matches and just the way of
  // delivery differs.
  FakeResponse chunked = FakeResponse::text(200, std::string(200'000, 'p'));
  chunked.delivery.chunked = true;
  serve_package(chunked);
  std::vector<json> messages;
  auto answer = install(&messages);
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // At least three: the opening message, the first chunk and "installing". Without a declared
  // length there is no point at which a completing message could be forced.
  ASSERT_GE(messages.size(), 3u);
  for (const auto& message : messages) EXPECT_TRUE(message["total"].is_null()) << message;
  EXPECT_EQ(messages.back(), progress("installing", 0, nullptr));
  ASSERT_EQ(installer->starts().size(), 1u);
  EXPECT_EQ(installer->starts()[0].contents.size(), 200'000u);
}

TEST_F(UpdateInstall, A50MegabytePackageSendsPacedProgress) {
  const std::string package(50'000'000, 'p');
  publish("0.3.0", package);
  FakeResponse paced = FakeResponse::text(200, package);
  // In pieces of 65,536 bytes the package makes 763 of them, so one message per piece would be far
  // more than the pacing allows.
  paced.delivery.chunk_size = 64 * 1024;
  paced.delivery.chunked = false;
  serve_package(paced);
  // Opens the channel itself instead of calling install(), which hands over the messages after the
  // call and could not tell when each one arrived.
  auto [channel, argument] = app->host().new_channel();
  std::mutex lock;
  std::vector<std::pair<std::chrono::steady_clock::time_point, json>> arrived;
  channel->set_observer([&](const MemoryChannel::Message& message) {
    std::lock_guard guard(lock);
    arrived.emplace_back(std::chrono::steady_clock::now(), json(message.json));
  });
  auto answer = app->call("app_install_update", {{"onProgress", argument}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  std::lock_guard guard(lock);
  // The least possible is the opening message, the first chunk, the completing message and
  // "installing".
  ASSERT_GE(arrived.size(), 4u);
  EXPECT_EQ(arrived.front().second, progress("downloading", 0, nullptr));
  EXPECT_EQ(arrived.back().second, progress("installing", 0, nullptr));
  const auto& completing = arrived[arrived.size() - 2].second;
  EXPECT_EQ(completing, progress("downloading", 50'000'000, 50'000'000));
  // Between the first chunk's message and the completing one, one message per 100 ms. The times
  // here are when each message arrived, which lags its sending by however long the sending
  // thread waited for a core; so any run of messages may span one interval less than the pacing
  // gives (the exact 100 ms rule is checked against a set clock below). Unpaced or faster
  // progress still fails: four messages 50 ms apart span 150 ms where 200 are due.
  const std::size_t paced_end = arrived.size() - 2;
  for (std::size_t i = 1; i < paced_end; ++i) {
    // Neighbours are skipped, as the formula asks for 0 ms between them. For messages 1 and 4 it
    // asks for (4 - 1 - 1) * 100 = 200 ms.
    for (std::size_t j = i + 2; j < paced_end; ++j) {
      EXPECT_GE(arrived[j].first - arrived[i].first, (j - i - 1) * std::chrono::milliseconds(100))
          << "messages " << i << " to " << j << ": " << arrived[j].second;
    }
  }
  std::uint64_t last = 0;
  // Stops before the last message, because "installing" reports 0 and would break the rule that
  // the count keeps growing.
  for (std::size_t i = 1; i + 1 < arrived.size(); ++i) {
    const auto downloaded = arrived[i].second["downloaded"].get<std::uint64_t>();
    EXPECT_GT(downloaded, last);
    last = downloaded;
  }
}

TEST_F(UpdateInstall, ProgressIsPacedToOneMessageEvery100Milliseconds) {
  using Clock = ProgressPacer::Clock;
  using std::chrono::milliseconds;
  // Any fixed point will do, since the pacer is given the time with each chunk and the test never
  // has to sleep.
  const Clock::time_point start{};
  ProgressPacer pacer;
  struct Step {
    int at_ms;
    std::uint64_t size;
    json expected;  // null: no message
  };
  // The sizes add up to 10, 20, 30, 35, 40, 45 and 50. Chunks without a message still count, which
  // is why the one at 100 ms reports 35. The message at 120 restarts the interval, so the next is
  // due at 220; by then 50 exceeds the declared 40, and the total becomes null.
  const Step steps[] = {
      {0, 10, progress("downloading", 10, 40)},  // the first chunk
      {50, 10, nullptr},
      {99, 10, nullptr},
      {100, 5, progress("downloading", 35, 40)},  // 100 ms after the last message
      {120, 5, progress("downloading", 40, 40)},  // completes the declared length
      {130, 5, nullptr},                          // past the length: only the clock sends
      {220, 5, progress("downloading", 50, nullptr)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at_ms);
    auto message = pacer.chunk(step.size, 40, start + milliseconds(step.at_ms));
    EXPECT_EQ(message ? json(*message).dump() : "null", step.expected.dump());
  }
  ProgressPacer saturating;
  // Brings the count to one below the maximum. Adding 5 would wrap around to 3, but the count must
  // stop at UINT64_MAX. The second chunk comes 200 ms later so that a message is due.
  saturating.chunk(UINT64_MAX - 1, std::nullopt, start);
  auto last = saturating.chunk(5, std::nullopt, start + milliseconds(200));
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["downloaded"], UINT64_MAX);
}

TEST_F(UpdateInstall, FailedDownloadsAndSignaturesLeaveTheReleasePendingForARetry) {
  const std::string package = "installer";
  publish("0.3.0", package);
  test::SigningKey other_key;
  std::string changed = package;
  changed[0] = 'I';
  struct Case {
    const char* label;
    FakeResponse response;
    std::string signature;  // empty: the published one
    std::string kind, message;
  };
  FakeResponse too_large = FakeResponse::text(200, "x");
  // Declares one byte over the limit while the body is a single byte, so the declared length alone
  // must cause the refusal and no huge body is needed.
  too_large.delivery.declared_length = kPackageLimit + 1;
  const Case cases[] = {
      {"404", FakeResponse::text(404, "gone"), "", "network",
       "network error: Download request failed with status: 404 Not Found"},
      {"503", FakeResponse::text(503, "busy"), "", "network",
       "network error: Download request failed with status: 503 Service Unavailable"},
      {"over 512 MiB declared", too_large, "", "network",
       "network error: the response is too large"},
      {"a changed byte", FakeResponse::text(200, changed), "", "updateSignature",
       "the update signature is invalid: the package does not match its signature"},
      {"another key", FakeResponse::text(200, package), other_key.sign(package, "version:0.3.0"),
       "updateSignature",
       "the update signature is invalid: the signature was made with another key"},
      {"signed for 0.2.9", FakeResponse::text(200, package), key.sign(package, "version:0.2.9"),
       "updateSignature",
       "the update signature is invalid: the signature was made for version 0.2.9, not 0.3.0"},
      {"no version", FakeResponse::text(200, package), key.sign(package, "signed"),
       "updateSignature", "the update signature is invalid: the signature names no version"},
  };
  // Checks once before the loop, so each row installs the release already pending and the manifest
  // is not read again.
  ASSERT_TRUE(check().ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    serve_package(c.response);
    // Written straight into the pending handle, because a new signature in the manifest would not
    // be seen without another check.
    if (!c.signature.empty()) state->pending->handle.signature = c.signature;
    std::vector<json> messages;
    auto answer = install(&messages);
    EXPECT_EQ(answer.error_kind(), c.kind);
    EXPECT_EQ(answer.error_message(), c.message);
    EXPECT_EQ(messages.front(), progress("downloading", 0, nullptr));
    // The signature is checked after the "installing" message, so signature failures end with it,
    // while failed downloads end before it is sent.
    EXPECT_EQ(messages.back() == progress("installing", 0, nullptr), c.kind == "updateSignature");
    EXPECT_TRUE(downloads().empty());
    EXPECT_TRUE(installer->starts().empty());
    ASSERT_TRUE(state->pending);
    // If the flag stayed set, the next row would be refused as busy.
    EXPECT_FALSE(state->installing.load());
    // Restore the published signature for the next row.
    state->pending->handle.signature = key.sign(package, "version:0.3.0");
  }
  // The retry downloads from the restored release: the manifest was read once, at the check.
  serve_package(FakeResponse::text(200, package));
  auto answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(requests_of("/downloads/desktop/update.json"), 1u);
  EXPECT_EQ(installer->starts().size(), 1u);
}

TEST_F(UpdateInstall, AnInstallerThatDoesNotStartKeepsTheRelease) {
  publish("0.3.0", "installer");
  // The package downloads and verifies normally, and the failure comes from the installer's start.
  // Exit and restart must not happen then, or the app would close without an update.
  installer->fail = true;
  auto answer = install();
  EXPECT_EQ(answer.error_kind(), "updateFailed");
  EXPECT_EQ(answer.error_message(),
            "the update could not be installed: The system cannot find the file specified.");
  EXPECT_TRUE(state->pending);
  EXPECT_TRUE(exits->empty());
  EXPECT_EQ(restarts->load(), 0);
  EXPECT_TRUE(downloads().empty());
}

TEST_F(UpdateInstall, ASecondCallWhileOneRunsIsBusy) {
  publish("0.3.0", "installer");
  FakeResponse slow = FakeResponse::text(200, "installer");
  // Holds the package response back for 1.5 seconds, which leaves time for the second call while
  // the first is still downloading.
  slow.delivery.delay = std::chrono::milliseconds(1500);
  serve_package(slow);
  std::thread first([&] {
    auto answer = install();
    EXPECT_TRUE(answer.ok()) << answer.error_message();
  });
  // The first request is for the manifest and the second for the package, so after two the first
  // installation is known to be in its download.
  ASSERT_TRUE(service.wait_for_requests(2));
  auto second = install();
  EXPECT_EQ(second.error_kind(), "busy");
  EXPECT_EQ(second.error_message(), "still installing an update");
  // The first installation has to finish before its installer start can be counted.
  first.join();
  // The running installation was not disturbed.
  EXPECT_EQ(installer->starts().size(), 1u);
  EXPECT_EQ(requests_of(kPath), 1u);
}

// Neither row checks first, so the installation does it. Version 0.2.0 is the one already running,
// and the empty marker stands for a build that cannot install by itself. Both must stop before the
// package is requested.
TEST_F(UpdateInstall, WithoutAnInstallableReleaseNothingIsDownloaded) {
  struct Case {
    const char* label;
    std::string version, marker;
    std::string kind, message;
  };
  const Case cases[] = {
      {"nothing newer", "0.2.0", "nsis", "updateFailed",
       "the update could not be installed: there is no update to install"},
      {"a Linux build", "0.3.0", "", "notSupported",
       "installing this update automatically is not supported yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    publish(c.version, "installer");
    state->settings.package_marker = test::marker(c.marker);
    auto answer = install();
    EXPECT_EQ(answer.error_kind(), c.kind);
    EXPECT_EQ(answer.error_message(), c.message);
    EXPECT_EQ(requests_of(kPath), 0u);
    EXPECT_FALSE(state->pending);
    EXPECT_FALSE(state->installing.load());
  }
}

TEST_F(UpdateInstall, AChangedServerMeansANewCheck) {
  // The manifest names its package on whatever address it was asked on.
  const std::string signature = key.sign("installer", "version:0.3.0");
  // The address is built from the Host header because a package on another host than the account's
  // server would not be installable automatically, and the second check asks under another name.
  service.route("GET", "/downloads/desktop/update.json", [=](const test::FakeRequest& request) {
    return FakeResponse::json(
        200,
        manifest("0.3.0", "https://" + request.header("Host").value_or("") + kPath, signature));
  });
  serve_package(FakeResponse::text(200, "installer"));
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(state->pending);
  // Same service and port under the name localhost. The pending release belongs to the old
  // address, so it must not be used, although the server behind both is the same.
  set_server("https://localhost:" + std::to_string(service.port()));
  auto answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // One read by check() and one by the installation after the server changed.
  EXPECT_EQ(requests_of("/downloads/desktop/update.json"), 2u);
  EXPECT_EQ(installer->starts().size(), 1u);
}

}  // namespace
}  // namespace pel
