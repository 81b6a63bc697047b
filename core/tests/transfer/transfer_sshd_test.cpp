// Transfers through transfer_start over a real SSH session to sshd on loopback; the "remote"
// files are this machine's, in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/peers.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "transfer_fixture.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Each test gets its own app, sshd and session. The files below root() are reached both by local
// path and through the session, so results are checked directly on disk. A test calls start(),
// which returns the transfer's channel, and then last_message(), which waits for the end; looking
// at the destination before that could meet a copy still under way.
class TransfersOverSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    PEL_NEED_PEER(sftp_server_installed(), "openssh-sftp-server");
    ::umask(022);
    serve({std::string("Subsystem sftp ") + kSftpServerPath});

    write_file(root() / "src" / "tree" / "a.txt", "alpha");
    // Seven bytes past 2 MiB, so the size is no multiple of a round block size and the end of the
    // file is an uneven piece.
    write_file(root() / "src" / "tree" / "deep" / "big.bin", big_content(2 * 1024 * 1024 + 7));
    write_file(root() / "src" / "tree" / "id_ed25519", "private", 0600);
    fs::create_directories(root() / "src" / "tree" / "empty");
    fs::create_symlink("a.txt", root() / "src" / "tree" / "ln");
    fs::create_directories(root() / "dest");
  }

  // (Re)starts the server with these configuration lines and connects the session to it.
  void serve(const std::vector<std::string>& config) {
    // Zero means nothing has been connected yet, as in the call from SetUp; later calls end the
    // old session while its server still runs.
    if (session_) ASSERT_TRUE(app_.call("ssh_disconnect", {{"sessionId", session_}}).ok());
    SshdOptions options;
    options.extra_config = config;
    server_.reset();
    server_.emplace(options);
    write_ssh_config(app_.home(), server_->config_block("box"));
    fs::create_directories(app_.app_data());
    // Port and key are read from the server just started, so this has to come after it and before
    // ssh_connect. The brackets are the known_hosts form for a port other than 22.
    write_text(app_.app_data() / "known_hosts", "[127.0.0.1]:" + std::to_string(server_->port()) +
                                                    " " + server_->host_key_algorithm() + " " +
                                                    server_->host_key_base64() + "\n");
    auto events = app_.host().new_channel();
    auto answer = app_.call("ssh_connect", {{"alias", "box"}, {"onEvent", events.second}});
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    // sftp() reads this id when it is called, so a side built before serve() would still name the
    // old session.
    session_ = answer.value["sessionId"].get<std::uint32_t>();
  }

  // How many sftp-servers the server was asked for, once at least `expected` requests are in its
  // log (sshd's session processes write their lines a little later).
  std::size_t sftp_starts(std::size_t expected) const {
    const auto count = [&] {
      std::istringstream log(server_->log());
      std::size_t found = 0;
      for (std::string line; std::getline(log, line);)
        found += line.find("req subsystem") != std::string::npos;
      return found;
    };
    // The result is not needed: after a timeout the count is simply too low, and the caller's
    // check fails with that number.
    wait_until([&] { return count() >= expected; }, 5s);
    return count();
  }

  fs::path root() const { return app_.dir().path() / "files"; }
  std::string at(const std::string& relative) const { return (root() / relative).string(); }
  json sftp() const { return {{"kind", "sftp"}, {"sessionId", session_}}; }
  static json local() { return {{"kind", "local"}}; }

  std::shared_ptr<MemoryChannel> start(const json& from, const json& to,
                                       const std::vector<std::string>& sources,
                                       const std::string& dest, const char* mode = "copy") {
    auto made = app_.host().new_channel();
    json request = {
        {"from", from}, {"to", to}, {"sources", sources}, {"destDir", dest}, {"mode", mode}};
    auto answer = app_.call("transfer_start", {{"request", request}, {"onEvent", made.second}});
    EXPECT_TRUE(answer.ok()) << answer.error_message();
    // A refused start leaves the previous id here, so last_id_ belongs to the newest transfer only
    // after an accepted one.
    if (answer.ok()) last_id_ = answer.value.get<std::uint32_t>();
    return made.first;
  }
  static json last_message(const MemoryChannel& channel) {
    // On a timeout the expectation fails, but the newest message is still returned for the
    // caller's output. With no message at all the result is a null json, whose "type" matches no
    // ending.
    EXPECT_TRUE(channel.wait_until([](const auto&, bool ended) { return ended; }, 60s));
    auto messages = channel.messages();
    return messages.empty() ? json() : json::parse(messages.back().json.dump());
  }

  // Members are destroyed in reverse order, so the server goes before the app whose folder holds
  // the files it serves.
  TestApp app_;
  std::optional<SshdServer> server_;
  std::uint32_t session_ = 0;
  std::uint32_t last_id_ = 0;  // of the transfer started last
};

// Large enough to be written over several channels.
constexpr std::size_t kLargeFile = 24 * 1024 * 1024 + 5;

TEST_F(TransfersOverSsh, CopiesEveryDirectionThroughTheSessionsSftpSide) {
  struct Case {
    const char* name;
    bool from_remote;
    bool to_remote;
  };
  const Case cases[] = {{"local to remote", false, true},
                        {"remote to local", true, false},
                        {"remote to remote", true, true}};
  // The keys begin with "tree", just as they do below dest after the copy, so the two maps can be
  // compared directly.
  auto expected = tree_of(root() / "src");
  expected.erase("tree/ln");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root() / "dest");
    fs::create_directories(root() / "dest");
    auto channel = start(c.from_remote ? sftp() : local(), c.to_remote ? sftp() : local(),
                         {at("src/tree"), at("src/tree/a.txt")}, at("dest"));
    auto done = last_message(*channel);
    ASSERT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(done["created"], (json{at("dest/tree"), at("dest/a.txt")}));
    // The symbolic link is the one entry that is neither a file nor a folder; it is counted as
    // skipped and does not fail the transfer.
    EXPECT_EQ(done["skipped"], 1);
    auto copied = tree_of(root() / "dest");
    // The second source lands beside the tree and has no counterpart at the top of src.
    copied.erase("a.txt");
    EXPECT_EQ(copied, expected);
    // The first 8 characters are "file " and the three mode digits. Under umask 022 a newly made
    // file would usually show 644, so 600 proves the mode was carried over.
    EXPECT_EQ(copied["tree/id_ed25519"].substr(0, 8), "file 600") << "a private key stays private";
  }
}

TEST_F(TransfersOverSsh, MovesWithinAndAcrossSidesAndNamesCollisionsFreely) {
  // Occupies the name the move wants, so the moved file has to become "a (2).txt" and this one is
  // not replaced.
  write_file(root() / "dest" / "a.txt", "taken");
  auto across = start(local(), sftp(), {at("src/tree/a.txt")}, at("dest"), "move");
  auto moved = last_message(*across);
  ASSERT_EQ(moved["type"], "done") << moved.dump();
  EXPECT_EQ(moved["created"], (json{at("dest/a (2).txt")}));
  EXPECT_FALSE(fs::exists(root() / "src" / "tree" / "a.txt"));

  // Both sides are the same session here, so the folder can be renamed in place; the first message
  // is then progress, with no "scanned" before it.
  auto within = start(sftp(), sftp(), {at("src/tree/deep")}, at("dest"), "move");
  auto renamed = last_message(*within);
  ASSERT_EQ(renamed["type"], "done") << renamed.dump();
  EXPECT_EQ(renamed["created"], (json{at("dest/deep")}));
  EXPECT_EQ(within->messages().front().json["type"], "progress") << "a rename scans nothing";
  EXPECT_EQ(fs::file_size(root() / "dest" / "deep" / "big.bin"), 2u * 1024 * 1024 + 7);
}

TEST_F(TransfersOverSsh, SeveralTransfersAndAListingShareOneSession) {
  std::vector<std::shared_ptr<MemoryChannel>> channels;
  for (int i = 0; i < 3; ++i) {
    fs::create_directories(root() / "dest" / std::to_string(i));
    // Transfers 0 and 2 upload and 1 copies within the session. Each has its own destination
    // folder, so none can take another's names.
    channels.push_back(
        start(i % 2 ? sftp() : local(), sftp(), {at("src/tree")}, at("dest/" + std::to_string(i))));
  }
  // Asked before any of the three transfers is waited for, so the listing has to get along with
  // them on the one session.
  auto listing = app_.call("sftp_list", {{"sessionId", session_}, {"path", at("src")}});
  EXPECT_TRUE(listing.ok()) << listing.error_message();
  for (int i = 0; i < 3; ++i) {
    auto done = last_message(*channels[static_cast<std::size_t>(i)]);
    EXPECT_EQ(done["type"], "done") << done.dump();
    auto expected = tree_of(root() / "src" / "tree");
    expected.erase("ln");
    EXPECT_EQ(tree_of(root() / "dest" / std::to_string(i) / "tree"), expected);
  }
}

// The server reads a path up to its first NUL: a source or a destination holding one fails the
// transfer before anything is read, written or removed.
TEST_F(TransfersOverSsh, PathsHoldingANulFailTheTransferAndChangeNothing) {
  // Built by count, because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  struct Case {
    bool from_remote;
    bool to_remote;
    std::string source;
    std::string dest;
  };
  // Cut at the NUL, each path would name something that exists: the second source would become the
  // whole src/tree, and the last destination plain dest/. A move would then take away files nobody
  // asked for.
  const Case cases[] = {
      {true, false, at("src/tree/a.txt") + nul, at("dest")},
      {true, false, at("src/tree") + nul + "/deep", at("dest")},
      {true, true, at("src/tree/deep/") + nul, at("dest")},
      {false, true, at("src/tree/a.txt"), at("dest") + nul},
      {false, true, at("src/tree/a.txt"), at("dest/") + nul + "/x"},
  };
  // Taken once and compared after every case, so a change made by an earlier case cannot become
  // the new normal.
  const auto before = tree_of(root());
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.source).dump() + " to " + json(c.dest).dump());
    auto channel = start(c.from_remote ? sftp() : local(), c.to_remote ? sftp() : local(),
                         {c.source}, c.dest, "move");
    auto failed = last_message(*channel);
    ASSERT_EQ(failed["type"], "failed") << failed.dump();
    EXPECT_EQ(failed["error"]["kind"], "io");
    const std::string message = failed["error"]["message"];
    EXPECT_TRUE(message.ends_with(": file name contained an unexpected NUL byte")) << message;
    EXPECT_EQ(tree_of(root()), before);
  }
}

TEST_F(TransfersOverSsh, AnEndedSessionRejectsTheStartWithoutAnId) {
  // session_ keeps its number, so sftp() below names a session that has ended.
  ASSERT_TRUE(app_.call("ssh_disconnect", {{"sessionId", session_}}).ok());
  auto made = app_.host().new_channel();
  json request = {{"from", local()},
                  {"to", sftp()},
                  {"sources", json::array()},
                  {"destDir", at("dest")},
                  {"mode", "copy"}};
  auto answer = app_.call("transfer_start", {{"request", request}, {"onEvent", made.second}});
  EXPECT_EQ(answer.error_kind(), "notConnected");
  EXPECT_EQ(answer.error_message(),
            "SSH session " + std::to_string(session_) + " is not connected");
  // A transfer without sources ends as done. Running one to its end, plus a short pause, gives a
  // stray message from the refused start time to appear before its channel is checked for silence.
  auto accepted = start(local(), local(), {}, at("dest"));
  EXPECT_EQ(last_message(*accepted)["type"], "done");
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(made.first->messages().empty());
}

TEST_F(TransfersOverSsh, ALargeUploadGoesOverTheChannelsTheServerAllowsAndArrivesWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> config;
    bool spread;
  };
  const std::string subsystem = std::string("Subsystem sftp ") + kSftpServerPath;
  // MaxSessions 1 makes sshd refuse a second session channel on the connection, so the whole
  // upload has to fit through the one sftp-server.
  const Case cases[] = {{"sessions as needed", {subsystem}, true},
                        {"one session per connection", {subsystem, "MaxSessions 1"}, false}};
  const std::string content = big_content(kLargeFile);
  write_file(root() / "src" / "large.bin", content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.config);
    fs::remove_all(root() / "dest");
    fs::create_directories(root() / "dest");
    auto channel = start(local(), sftp(), {at("src/large.bin")}, at("dest"));
    auto done = last_message(*channel);
    ASSERT_EQ(done["type"], "done") << done.dump();
    EXPECT_EQ(done["created"], (json{at("dest/large.bin")}));
    // The only name allowed is the final one, so a leftover partial file fails here too.
    EXPECT_EQ(names_in(root() / "dest"), std::vector<std::string>{"large.bin"});
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 24 MiB.
    EXPECT_TRUE(read_text(root() / "dest" / "large.bin") == content) << "the bytes differ";
    // Pieces sent over several channels may finish out of order, yet the count shown must never
    // drop and must end at the full size, 24 * 1024 * 1024 + 5 = 25165829.
    std::uint64_t shown = 0;
    for (const auto& message : channel->messages()) {
      if (message.json["type"] != "progress") continue;
      const std::uint64_t bytes = message.json["doneBytes"];
      EXPECT_GE(bytes, shown) << "progress went back";
      shown = bytes;
    }
    EXPECT_EQ(shown, kLargeFile);
    if (c.spread) {
      EXPECT_GT(sftp_starts(2), 1u);
    } else {
      EXPECT_EQ(sftp_starts(1), 1u);
    }
  }
}

TEST_F(TransfersOverSsh, ALargeUploadStoppedMidFileReportsOnceAndLeavesNothing) {
  // Writes past 20 MiB fail, as on a full disk; the limit's signal would end the server.
  const fs::path limited = root() / "limited-sftp-server";
  // The limit counts blocks of 512 bytes: 40960 * 512 is 20 MiB, less than the 24 MiB file. An
  // ignored signal stays ignored across exec, so the sftp-server gets a write error back and lives
  // on to report it.
  write_text(limited, std::string("#!/bin/sh\ntrap '' XFSZ\nulimit -f 40960\nexec ") +
                          kSftpServerPath + "\n");
  fs::permissions(limited, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  struct Case {
    const char* name;
    std::string subsystem;
    bool cancel;
    const char* kind;
  };
  const Case cases[] = {
      {"the server's disk fills", "Subsystem sftp " + limited.string(), false, "io"},
      {"cancelled", std::string("Subsystem sftp ") + kSftpServerPath, true, "cancelled"}};
  write_file(root() / "src" / "large.bin", big_content(kLargeFile));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve({c.subsystem});
    fs::remove_all(root() / "dest");
    fs::create_directories(root() / "dest");
    auto channel = start(local(), sftp(), {at("src/large.bin")}, at("dest"));
    if (c.cancel) {
      // The server is held still while the file is looked at and the cancel goes in, so the
      // copy cannot finish in between: it is cancelled with a part of the file written.
      ASSERT_TRUE(wait_until([&] {
        // Paused before the look, so the size read stays true. On success the lambda returns with
        // the server still paused, and the resume comes only after the cancel.
        server_->pause();
        for (const auto& entry : fs::directory_iterator(root() / "dest")) {
          // The unfinished copy is recognized by its leading dot; the final name, large.bin, has
          // none.
          const bool partial = entry.path().filename().string().starts_with(".");
          if (partial && entry.file_size() >= 1024 * 1024) return true;
        }
        server_->resume();
        return false;
      }));
      EXPECT_TRUE(app_.call("transfer_cancel", {{"id", last_id_}}).ok());
      // The server has to run again before the ending is awaited, as it must serve the removal of
      // the partial file.
      server_->resume();
    }
    auto failed = last_message(*channel);
    ASSERT_EQ(failed["type"], "failed") << failed.dump();
    EXPECT_EQ(failed["error"]["kind"], c.kind) << failed.dump();
    if (!c.cancel) {
      const std::string message = failed["error"]["message"];
      // The error must name the final path, not the dotted one; rfind with position 0 tests only
      // the start of the text.
      EXPECT_EQ(message.rfind(at("dest/large.bin") + ": ", 0), 0u) << message;
    }
    // Several channels can fail or stop at about the same time, but the transfer may report just
    // one ending.
    std::size_t endings = 0;
    for (const auto& message : channel->messages())
      endings += message.json["type"] == "failed" || message.json["type"] == "done";
    EXPECT_EQ(endings, 1u);
    EXPECT_TRUE(names_in(root() / "dest").empty()) << "a partial file was left";
    EXPECT_GT(sftp_starts(2), 1u) << "the file was not spread";
  }
}

// A copy cancelled in full flow, many chunks in: whatever is in flight and whatever buffers the
// copy holds, the cancel ends it as cancelled, nothing of it stays, and the session carries the
// next copy. The file is sparse (cheap to make, its full length to send) and far too large to
// end before the cancel.
TEST_F(TransfersOverSsh, ALargeCopyCancelledInFullFlowEndsAsCancelledAndLeavesTheSessionUsable) {
  struct Case {
    const char* name;
    bool from_remote;
    bool to_remote;
  };
  const Case cases[] = {{"upload", false, true},
                        {"download", true, false},
                        {"local to local", false, false},
                        {"remote to remote", true, true}};
  // 64 GiB against a cancel at 48 MiB: less than a thousandth is written before the cancel is
  // sent, so even a fast local copy is still running then.
  constexpr std::uintmax_t kHuge = 64ull * 1024 * 1024 * 1024;
  constexpr std::uintmax_t kCancelPast = 48 * 1024 * 1024;
  write_file(root() / "src" / "huge.bin", "");
  fs::resize_file(root() / "src" / "huge.bin", kHuge);
  // serve() is not called between the cases, so all four cancelled copies and their follow-ups use
  // the session made in SetUp.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root() / "dest");
    fs::create_directories(root() / "dest");
    const json from = c.from_remote ? sftp() : local();
    const json to = c.to_remote ? sftp() : local();
    auto channel = start(from, to, {at("src/huge.bin")}, at("dest"));
    // Takes the largest file in dest, whatever its name, since the partial copy does not carry the
    // final one.
    const auto copied = [&] {
      std::uintmax_t largest = 0;
      for (const auto& entry : fs::directory_iterator(root() / "dest")) {
        std::error_code error;
        // The error_code form does not throw if the file is renamed or removed between being
        // listed and being measured.
        const auto size = entry.file_size(error);
        if (!error) largest = std::max(largest, size);
      }
      return largest;
    };
    ASSERT_TRUE(wait_for_growth(copied, kCancelPast)) << "the copy stalled at " << copied();
    // Sent while data is still flowing, with no pause of the server, so the cancel meets requests
    // in flight.
    EXPECT_TRUE(app_.call("transfer_cancel", {{"id", last_id_}}).ok());

    auto failed = last_message(*channel);
    ASSERT_EQ(failed["type"], "failed") << failed.dump();
    EXPECT_EQ(failed["error"]["kind"], "cancelled");
    EXPECT_EQ(failed["error"]["message"], "cancelled by the user");
    std::size_t endings = 0;
    for (const auto& message : channel->messages())
      endings += message.json["type"] == "failed" || message.json["type"] == "done";
    EXPECT_EQ(endings, 1u);
    EXPECT_TRUE(names_in(root() / "dest").empty()) << "a partial file was left";
    // A cancelled copy must leave its source at full length.
    EXPECT_EQ(fs::file_size(root() / "src" / "huge.bin"), kHuge);

    // Uses the same two sides again: replies left over from the cancelled copy, or a channel in a
    // bad state, would spoil this tree.
    auto next = start(from, to, {at("src/tree")}, at("dest"));
    auto done = last_message(*next);
    ASSERT_EQ(done["type"], "done") << done.dump();
    auto expected = tree_of(root() / "src" / "tree");
    expected.erase("ln");
    EXPECT_EQ(tree_of(root() / "dest" / "tree"), expected);
  }
}

}  // namespace
}  // namespace pel::test
