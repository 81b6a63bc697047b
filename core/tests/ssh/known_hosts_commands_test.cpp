/*
 * Runs the commands that list and remove known_hosts entries against two files, one in the app's
 * data folder and one in the user's ~/.ssh. The listing gives each entry an id made of its source,
 * line number and a digest of its text. A removal takes such an id, edits the app's file and
 * answers with the entries that remain, while entries of the user's file are refused. The tests
 * compare the files byte for byte and count the change reports, which a successful removal sends
 * and a listing or refusal does not. The last test takes the same path through a separate process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>

#include "ssh/known_hosts/known_hosts_file.h"
#include "ssh/support/keygen.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/test_app.h"
#include "util/base64.h"

namespace pel {
namespace {

// A test app that counts the local changes reported to the sync engine.
struct KnownHostsApp {
  test::TestApp app;
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);

  KnownHostsApp() {
    // The callback holds its own share of the counter. `wakes` is destroyed before `app`, so a
    // change reported while the app shuts down still has a counter to write to.
    app.app().local_changes().connect([wakes = wakes] { ++*wakes; });
  }
  std::filesystem::path app_file() const { return app.app_data() / "known_hosts"; }
  std::filesystem::path user_file() const { return app.home() / ".ssh" / "known_hosts"; }
  void put_app(const std::string& bytes) {
    std::filesystem::create_directories(app_file().parent_path());
    test::write_text(app_file(), bytes);
  }
  void put_user(const std::string& bytes) {
    std::filesystem::create_directories(user_file().parent_path());
    test::write_text(user_file(), bytes);
  }
  // Reading also resets the count, so each check covers just the calls made since the one before.
  int wake_count() { return wakes->exchange(0); }
  CallAnswer remove(const std::string& id) { return app.call("known_hosts_remove", {{"id", id}}); }
  std::string id_of_line(const std::string& source, std::uint64_t number, std::string_view text) {
    return source + ":" + std::to_string(number) + ":" + known_hosts_line_digest(text);
  }
};

class KnownHostsCommandsTest : public testing::Test {
 protected:
  // SetUp runs before each test, so the keys are new every time and no expected value can be a
  // fixed fingerprint.
  void SetUp() override {
    PEL_NEED_PEER(test::have_ssh_keygen(), "ssh-keygen");
    a_ = test::generate_key(keys_.path(), "ed25519");
    b_ = test::generate_key(keys_.path(), "ecdsa", 256);
  }
  test::TempDir keys_;
  test::PublicKey a_, b_;
};

TEST_F(KnownHostsCommandsTest, ListsBothFilesWithIdsMarkersAndLineNumbers) {
  KnownHostsApp k;
  auto empty = k.app.call("known_hosts_list");
  ASSERT_TRUE(empty.ok()) << empty.error_message();
  // With no entries to show, the answer is an empty array and not an error or null.
  EXPECT_EQ(empty.value, ojson::array());

  const std::string app_line = "[web]:2222 " + a_.line() + " from the app";
  k.put_app("# comment\n" + app_line + "\n");
  // Hashed and comma-listed hosts, markers, a two-field line, a bad key, a non-UTF-8 line, and
  // no final newline.
  k.put_user("web " + a_.line() + "\n" + "mail " + b_.line() + "\n");
  // Hashing replaces the host names with salted values that cannot be predicted, so the text is
  // read back and later assertions check just its prefix.
  test::hash_known_hosts(k.user_file());
  const std::string hashed = test::read_text(k.user_file());
  // The line numbers expected below hold only if hashing kept exactly two lines.
  ASSERT_EQ(split_known_hosts_lines(hashed).size(), 2u) << hashed;
  k.put_user(hashed + "db,10.0.0.2 " + a_.line() + "\n@revoked * " + b_.line() +
             "\nweb ssh-ed25519\nweb ssh-ed25519 AAA\nw\xFF " + a_.line() +
             "\n@cert-authority *.example.org " + a_.line());

  auto answer = k.app.call("known_hosts_list");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  const auto& list = answer.value;
  ASSERT_EQ(list.size(), 6u) << list.dump(1);
  // Comparing the dumped text checks the order of the fields as well as their values. The line is
  // 2 because the comment above it counts too.
  EXPECT_EQ(list[0].dump(), ojson({{"id", k.id_of_line("app", 2, app_line)},
                                   {"source", "app"},
                                   {"hosts", "[web]:2222"},
                                   {"keyType", "ssh-ed25519"},
                                   {"fingerprint", openssh_fingerprint(a_.blob)},
                                   {"marker", nullptr},
                                   {"line", 2}})
                                .dump());
  EXPECT_EQ(list[1]["source"], "user");
  EXPECT_EQ(list[1]["id"].get<std::string>().substr(0, 7), "user:1:");
  EXPECT_EQ(list[1]["hosts"].get<std::string>().substr(0, 3), "|1|");
  EXPECT_EQ(list[2]["keyType"], "ecdsa-sha2-nistp256");
  EXPECT_EQ(list[2]["fingerprint"], openssh_fingerprint(b_.blob));
  EXPECT_EQ(list[3]["hosts"], "db,10.0.0.2");
  EXPECT_EQ(list[4]["marker"], "@revoked");
  EXPECT_EQ(list[4]["hosts"], "*");
  EXPECT_EQ(list[4]["line"], 4);
  EXPECT_EQ(list[5]["marker"], "@cert-authority");
  EXPECT_EQ(list[5]["line"], 8);
  EXPECT_EQ(k.wake_count(), 0);
}

TEST_F(KnownHostsCommandsTest, RemovesTheRightLineAndKeepsEveryOtherByte) {
  KnownHostsApp k;
  const std::string one = "one " + a_.line(), two = "two " + b_.line();
  // The same line twice, CRLF and LF terminators, no final newline.
  const std::string original = one + "\r\n" + two + "\n" + one + "\n# tail\r\n" + two;
  k.put_app(original);

  auto answer = k.remove(k.id_of_line("app", 3, one));
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(test::read_text(k.app_file()), one + "\r\n" + two + "\n# tail\r\n" + two);
  // Three entries remain, "one" and "two" twice; the "# tail" line is kept in the file but is no
  // entry.
  EXPECT_EQ(answer.value.size(), 3u);
  EXPECT_EQ(k.wake_count(), 1);

  // Another program removed the first line: the old id of the last line still finds it.
  test::write_text(k.app_file(), two + "\n# tail\r\n" + two);
  // The file has just three lines now, so number 5 leads nowhere and the digest is searched from
  // the top. Of the two equal lines the first is taken, which leaves the last one without a
  // newline.
  ASSERT_TRUE(k.remove(k.id_of_line("app", 5, two)).ok());
  EXPECT_EQ(test::read_text(k.app_file()), "# tail\r\n" + two);

  // A line number of 0 or +N: the scan by digest, or that line first.
  ASSERT_TRUE(k.remove(k.id_of_line("app", 0, two)).ok());
  EXPECT_EQ(test::read_text(k.app_file()), "# tail\r\n");
  test::write_text(k.app_file(), "# tail\r\n" + two);
  ASSERT_TRUE(k.remove("app:+2:" + known_hosts_line_digest(two)).ok());
  EXPECT_EQ(test::read_text(k.app_file()), "# tail\r\n");
  // Three removals have succeeded since the last check, and each reported one change.
  EXPECT_EQ(k.wake_count(), 3);
}

TEST_F(KnownHostsCommandsTest, RefusedRemovalsChangeNothingAndWakeNothing) {
  KnownHostsApp k;
  const std::string line = "web " + a_.line();
  // A comment and a blank line are no entries: no id the listing gives names them.
  const std::string app_text = "# notes\n\n" + line + "\n";
  k.put_app(app_text);
  k.put_user(line + "\n");
  const std::string digest = known_hosts_line_digest(line);
  std::string upper_digest = digest;
  // `toupper` is undefined for negative values, hence the cast to unsigned char before the call.
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string id;
    const char* kind;
    std::string message;
  };
  // The shape of the id is checked first: "user:x:" is an invalid name, while a well-formed user
  // id reaches the read-only refusal. A well-formed app id that matches no entry is a conflict,
  // even when its digest is that of the comment or blank line it points to. 18446744073709551616
  // is 2^64, one more than a 64-bit line number can hold.
  const Case cases[] = {
      {"user:1:" + digest, "other", "~/.ssh/known_hosts is read-only in Pellmora: edit it by hand"},
      {"app:1:0000000000000000", "conflict",
       k.app_file().string() + " was changed by another program"},
      {"app:2:" + known_hosts_line_digest(""), "conflict",
       k.app_file().string() + " was changed by another program"},
      {"app:1:" + known_hosts_line_digest("# notes"), "conflict",
       k.app_file().string() + " was changed by another program"},
      {"app:1:" + digest + ":x", "invalidName", "invalid name: known_hosts entry id"},
      {"app:1:not-a-digest", "invalidName", "invalid name: known_hosts entry id"},
      {"app:1:" + upper_digest, "invalidName", "invalid name: known_hosts entry id"},
      {"app:1:", "invalidName", "invalid name: known_hosts entry id"},
      {"app:x:" + digest, "invalidName", "invalid name: known_hosts entry id"},
      {"app::" + digest, "invalidName", "invalid name: known_hosts entry id"},
      {"app:+:" + digest, "invalidName", "invalid name: known_hosts entry id"},
      {"app:-1:" + digest, "invalidName", "invalid name: known_hosts entry id"},
      {"app:18446744073709551616:" + digest, "invalidName", "invalid name: known_hosts entry id"},
      {"app:1", "invalidName", "invalid name: known_hosts entry id"},
      {"user:x:" + digest, "invalidName", "invalid name: known_hosts entry id"},
      {"other:1:" + digest, "invalidName", "invalid name: known_hosts entry id"},
  };
  for (const auto& c : cases) {
    auto answer = k.remove(c.id);
    EXPECT_EQ(answer.error_kind(), c.kind) << c.id;
    EXPECT_EQ(answer.error_message(), c.message) << c.id;
  }
  // Both files are compared whole, since a refusal must not even rewrite an ending or drop the
  // blank line.
  EXPECT_EQ(test::read_text(k.app_file()), app_text);
  EXPECT_EQ(test::read_text(k.user_file()), line + "\n");
  EXPECT_EQ(k.wake_count(), 0);

  // A line that changed since it was listed is not found by its old id.
  test::write_text(k.app_file(), "web " + b_.line() + "\n");
  EXPECT_EQ(k.remove("app:1:" + digest).error_kind(), "conflict");
  EXPECT_EQ(k.wake_count(), 0);
}

TEST_F(KnownHostsCommandsTest, EndToEndThroughTheInvokeTool) {
  test::TempDir dir;
  const auto home = dir / "home";
  const auto app_folder = dir / "data" / "net.ternwick.pellmora";
  std::filesystem::create_directories(home / ".ssh");
  std::filesystem::create_directories(app_folder);
  test::write_text(app_folder / "known_hosts", "web " + a_.line() + "\n");
  test::write_text(home / ".ssh" / "known_hosts", "db " + b_.line() + "\n");
  // Parsing with exceptions off turns unreadable output into a discarded value, so the assertions
  // on exit status and content report the failure.
  auto invoke = [&](const std::string& command, const nlohmann::json& args) {
    auto run = test::run_invoke(dir.path().string(), {command, args.dump()});
    return std::make_pair(run.exit_code, nlohmann::json::parse(run.out, nullptr, false));
  };

  auto [listed_status, listed] = invoke("known_hosts_list", nlohmann::json::object());
  ASSERT_EQ(listed_status, 0) << listed;
  ASSERT_EQ(listed.size(), 2u) << listed;
  // The app's entries come before the user's, so index 0 is the one that can be removed.
  const std::string app_id = listed[0]["id"];
  const std::string user_id = listed[1]["id"];

  auto [refused_status, refused] = invoke("known_hosts_remove", {{"id", user_id}});
  // A refused command exits with 1 and still prints its error as JSON, which a calling script can
  // read.
  EXPECT_EQ(refused_status, 1);
  EXPECT_EQ(refused["kind"], "other");

  auto [removed_status, removed] = invoke("known_hosts_remove", {{"id", app_id}});
  ASSERT_EQ(removed_status, 0) << removed;
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["source"], "user");
  EXPECT_EQ(test::read_text(app_folder / "known_hosts"), "");
}

}  // namespace
}  // namespace pel
