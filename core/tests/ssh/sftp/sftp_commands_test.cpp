// The remote file commands and the session's SFTP channel against a real sshd on loopback. The
// "remote" files are this machine's, in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "ssh/session/connection_actor.h"
#include "ssh/sftp/sftp_session.h"
#include "ssh/ssh_state.h"
#include "support/odd_names_folder.h"
#include "support/sftp_pipe_server.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "transfer/transfer_fixture.h"
#include "util/json_write.h"
#include "util/runtime.h"

namespace pel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Searching resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Each test gets a fresh app, a fresh folder and, once connect() is called, its own sshd. Commands
// go through app.call as the page would send them, and their effects are checked directly on the
// local file system.
class SftpCommands : public ::testing::Test {
 public:
  test::TestApp app;
  // Empty until connect() runs, so nothing may use the server before that.
  std::optional<test::SshdServer> server;
  test::TempDir remote;

  std::shared_ptr<SshState> state() { return app.app().state<SshState>(); }

  // Starts an sshd with the chosen kind of SFTP subsystem, writes the client's configuration for
  // it and opens a session, whose id is returned. The SFTP channel is not opened here; the first
  // SFTP command does that.
  std::uint32_t connect(test::SftpSubsystem sftp, std::vector<std::string> command = {}) {
    test::SshdOptions options;
    options.sftp = sftp;
    options.sftp_command = std::move(command);
    // Replaces the server of an earlier connect(), so a test may connect several times in turn.
    server.emplace(options);
    test::write_ssh_config(app.home(), server->config_block("box"));
    fs::create_directories(app.app_data());
    // Recording the host key in advance lets the connection pass the host check without a question
    // to the user. The bracketed form with the port is how known_hosts names a host on a
    // non-standard port.
    test::write_text(app.app_data() / "known_hosts",
                     "[127.0.0.1]:" + std::to_string(server->port()) + " " +
                         server->host_key_algorithm() + " " + server->host_key_base64() + "\n");
    auto [channel, argument] = app.host().new_channel();
    auto answer = app.call("ssh_connect", {{"alias", "box"}, {"onEvent", argument}});
    // A fatal gtest assertion cannot be used in a function that returns a value, hence EXPECT
    // here.
    EXPECT_TRUE(answer.ok()) << answer.error_message();
    return answer.value["sessionId"].get<std::uint32_t>();
  }

  std::string at(const std::string& relative) const { return (remote.path() / relative).string(); }

  // How many times the server was asked for the subsystem.
  // How many times the server was asked for the subsystem, once at least `expected` requests
  // are in its log (sshd's session processes write their log lines a little later).
  std::size_t subsystem_requests(std::size_t expected) const {
    // Running out of time is not reported here: the count is taken afresh below and the caller
    // compares it. It may exceed the expected number, which is how a needless extra request shows
    // up.
    test::wait_until([&] { return count_of(server->log(), "req subsystem") >= expected; }, 5s);
    return count_of(server->log(), "req subsystem");
  }

  // Gives the client that the commands on this session use as well, opening the channel if there
  // is none yet.
  std::shared_ptr<sftp::SftpClient> client_of(std::uint32_t session_id) {
    return block_on(sftp_session(*state(), session_id));
  }
};

// Keeps the order of the answer, so comparing the result checks sorting as well as content.
json names_in_order(const json& listing) {
  json names = json::array();
  for (const auto& entry : listing["entries"]) names.push_back(entry["name"]);
  return names;
}

json entry_named(const json& listing, const std::string& name) {
  for (const auto& entry : listing["entries"]) {
    if (entry["name"] == name) return entry;
  }
  // The failure is recorded here because a null result alone would not say which name was absent.
  ADD_FAILURE() << "no entry " << name;
  return json();
}

TEST_F(SftpCommands, ListingAnswerTextIsTheDocumentTreesTextForOddNames) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  test::OddNamesFolder odd(remote.path());
  auto listed = app.call("sftp_list", {{"sessionId", id}, {"path", odd.shown()}});
  ASSERT_TRUE(listed.ok()) << listed.error_message();
  // Compares the text as written, not parsed values, so the order of keys and the escaping of odd
  // names count as well.
  EXPECT_EQ(listed.written,
            to_compact_json(odd.expected_listing(test::OddNamesFolder::Side::remote)));
}

TEST_F(SftpCommands, ListingDescribesEveryKindAndSortsFolderLikeEntriesFirst) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  const auto dir = remote.path() / "listed";
  fs::create_directories(dir / "Alpha");
  test::write_text(dir / "beta.txt", "12345");
  fs::permissions(dir / "beta.txt", fs::perms(0640));
  // A fixed time makes the answer predictable: 1700000000 seconds must come back as 1700000000000
  // milliseconds.
  const auto beta_time = fs::file_time_type::clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
  fs::last_write_time(dir / "beta.txt", beta_time);
  test::write_text(dir / ".hidden", "");
  fs::create_directory_symlink("Alpha", dir / "zlink");
  fs::create_symlink("beta.txt", dir / "a-file-link");
  fs::create_symlink("missing", dir / "broken");
  // A named pipe is neither file, folder nor link, so it stands for the kind "other".
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  // Given with a trailing slash, the folder is answered in the server's resolved form.
  auto listed = app.call("sftp_list", {{"sessionId", id}, {"path", dir.string() + "/"}});
  ASSERT_TRUE(listed.ok()) << listed.error_message();
  const json listing = listed.value;
  EXPECT_EQ(listing["path"], dir.string());
  EXPECT_EQ(listing["parent"], remote.path().string());
  // A link to a folder sorts with the folders, so "zlink" comes before ".hidden". The broken link
  // has no target kind and stays among the files. Within each group the names are in order.
  EXPECT_EQ(names_in_order(listing),
            json({"Alpha", "zlink", ".hidden", "a-file-link", "beta.txt", "broken", "pipe"}));

  const json beta = entry_named(listing, "beta.txt");
  // The dumped text is compared because it also tells number types apart, such as 5 from 5.0,
  // which json's own comparison treats as equal. It covers the full set of fields too: an extra
  // one would fail.
  EXPECT_EQ(beta.dump(), json({{"name", "beta.txt"},
                               {"path", (dir / "beta.txt").string()},
                               {"kind", "file"},
                               {"size", 5},
                               {"modified", 1700000000000},
                               {"hidden", false},
                               {"readonly", false},
                               {"mode", 0640},
                               {"linkTarget", nullptr},
                               {"targetKind", nullptr},
                               {"unreachable", false}})
                             .dump());
  struct Expected {
    const char* name;
    const char* kind;
    json link_target;
    json target_kind;
    bool hidden;
  } expected[] = {
      {"Alpha", "directory", nullptr, nullptr, false},
      {"zlink", "symlink", "Alpha", "directory", false},
      {"a-file-link", "symlink", "beta.txt", "file", false},
      {"broken", "symlink", "missing", nullptr, false},
      {"pipe", "other", nullptr, nullptr, false},
      {".hidden", "file", nullptr, nullptr, true},
  };
  for (const auto& e : expected) {
    const json entry = entry_named(listing, e.name);
    EXPECT_EQ(entry["kind"], e.kind) << e.name;
    EXPECT_EQ(entry["linkTarget"], e.link_target) << e.name;
    EXPECT_EQ(entry["targetKind"], e.target_kind) << e.name;
    EXPECT_EQ(entry["hidden"], e.hidden) << e.name;
    // Sizes are given for regular files alone. The link to "Alpha", for one, has a size of 5 on
    // disk, the length of its text, yet must show 0.
    EXPECT_EQ(entry["size"], 0) << e.name;
  }

  auto root = app.call("sftp_list", {{"sessionId", id}, {"path", "/"}});
  ASSERT_TRUE(root.ok()) << root.error_message();
  EXPECT_EQ(root.value["path"], "/");
  // The root has nothing above it, so its parent is null and not "/" again.
  EXPECT_TRUE(root.value["parent"].is_null());

  auto home = app.call("sftp_home", {{"sessionId", id}});
  ASSERT_TRUE(home.ok()) << home.error_message();
  EXPECT_TRUE(home.value.get<std::string>().starts_with("/"));
}

TEST_F(SftpCommands, ListingFailuresNameThePathConcerned) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  test::write_text(remote.path() / "plain.txt", "x");
  // The first two paths are refused by form alone and their messages hold just the path. The
  // others reach the server, whose own wording follows the prefix, so only the start is compared.
  struct Case {
    std::string path;
    std::string kind;
    std::string message_start;
  } cases[] = {
      {"relative/dir", "invalidPath", "path must be absolute: relative/dir"},
      {"", "invalidPath", "path must be absolute: "},
      {at("missing"), "notFound", at("missing") + ": No such file: "},
      // OpenSSH's server answers OPENDIR of a file with "No such file".
      {at("plain.txt"), "notFound", at("plain.txt") + ": No such file: "},
  };
  for (const auto& c : cases) {
    auto answer = app.call("sftp_list", {{"sessionId", id}, {"path", c.path}});
    EXPECT_EQ(answer.error_kind(), c.kind) << c.path;
    EXPECT_TRUE(answer.error_message().starts_with(c.message_start))
        << c.path << ": " << answer.error_message();
  }
}

TEST_F(SftpCommands, ListingsLeaveOutNamesThatWouldLeaveTheFolder) {
  // Runs a scripted server in place of sftp-server, since a real file system could not hold such
  // names.
  const auto id = connect(test::SftpSubsystem::command, test::fake_sftp_command({"hostile"}));
  // /all lists "../../x.txt", "/abs/path.txt", "", "a/b" and "a\0b"; /dots "." and ".." as
  // files; both good.txt.
  for (const char* folder : {"/all", "/dots"}) {
    auto answer = app.call("sftp_list", {{"sessionId", id}, {"path", folder}});
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    // Bad names are dropped one by one and the listing still succeeds. Joined to its folder, a
    // name such as "../../x.txt" would lead a later command out of it.
    EXPECT_EQ(names_in_order(answer.value), json({"good.txt"})) << folder;
  }
}

TEST_F(SftpCommands, AServerOfAnotherVersionIsNamedAsSuch) {
  const auto id = connect(test::SftpSubsystem::command, test::fake_sftp_command({"version", "6"}));
  // sftp_home is the first SFTP command here, so it opens the channel and meets the wrong version
  // during start-up. The failure is therefore of kind "ssh", not a file error.
  auto answer = app.call("sftp_home", {{"sessionId", id}});
  EXPECT_EQ(answer.error_kind(), "ssh");
  EXPECT_EQ(answer.error_message(),
            "ssh: sftp: Unsupported version: the server speaks SFTP version 6, this client only "
            "version 3");
}

TEST_F(SftpCommands, CreateRenameAndChmodChangeTheServerAndKeepExistingItems) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  const auto base = remote.path().string();

  auto created =
      app.call("sftp_create_dir", {{"sessionId", id}, {"parent", base}, {"name", "a:b"}});
  ASSERT_TRUE(created.ok()) << created.error_message();
  EXPECT_EQ(created.value, at("a:b"));
  EXPECT_TRUE(fs::is_directory(at("a:b")));
  // SFTP version 3 reports a taken name as a plain failure, so the command has to work out
  // "alreadyExists" itself.
  auto again = app.call("sftp_create_dir", {{"sessionId", id}, {"parent", base}, {"name", "a:b"}});
  EXPECT_EQ(again.error_kind(), "alreadyExists");
  EXPECT_EQ(again.error_message(), "already exists: " + at("a:b"));
  // A slash would make the name reach into another folder, so it is refused as a name even though
  // the parent is a valid path.
  EXPECT_EQ(app.call("sftp_create_dir", {{"sessionId", id}, {"parent", "/"}, {"name", "x/y"}})
                .error_kind(),
            "invalidName");
  EXPECT_EQ(app.call("sftp_create_dir", {{"sessionId", id}, {"parent", "tmp"}, {"name", "x"}})
                .error_kind(),
            "invalidPath");

  test::write_text(remote.path() / "a.txt", "first");
  test::write_text(remote.path() / "b.txt", "second");
  auto onto =
      app.call("sftp_rename", {{"sessionId", id}, {"path", at("a.txt")}, {"newName", "b.txt"}});
  EXPECT_EQ(onto.error_kind(), "alreadyExists");
  EXPECT_EQ(onto.error_message(), "already exists: " + at("b.txt"));
  // Both files must keep their content: a refused rename may neither replace the target nor move
  // the source.
  EXPECT_EQ(test::read_text(remote.path() / "a.txt"), "first");
  EXPECT_EQ(test::read_text(remote.path() / "b.txt"), "second");
  auto case_only =
      app.call("sftp_rename", {{"sessionId", id}, {"path", at("a.txt")}, {"newName", "B.txt"}});
  // Fatal because the next steps start from B.txt. It also shows that the check for a taken name
  // does not ignore case.
  ASSERT_TRUE(case_only.ok()) << "this file system tells B.txt from b.txt";

  auto renamed =
      app.call("sftp_rename", {{"sessionId", id}, {"path", at("B.txt")}, {"newName", "c.txt"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error_message();
  EXPECT_EQ(renamed.value, at("c.txt"));
  EXPECT_EQ(test::read_text(remote.path() / "c.txt"), "first");
  EXPECT_FALSE(fs::exists(remote.path() / "B.txt"));

  // An empty kind marks the row that must succeed; the other rows give the error kind and the
  // start of its message.
  struct Refused {
    json args;
    std::string kind;
    std::string message;
  } refused[] = {
      {{{"path", at("c.txt")}, {"newName", "c.txt"}}, "", ""},  // same name: answered as is
      {{{"path", "/"}, {"newName", "x"}}, "invalidPath", "path does not end in a name: /"},
      {{{"path", "c.txt"}, {"newName", "x"}}, "invalidPath", "path must be absolute: c.txt"},
      {{{"path", at("c.txt")}, {"newName", ".."}}, "invalidName", "invalid name: \"..\": reserved"},
      {{{"path", at("gone")}, {"newName", "x"}}, "notFound", at("gone") + ": No such file: "},
  };
  // Taken by value, since the session id is added to the arguments.
  for (auto r : refused) {
    r.args["sessionId"] = id;
    auto answer = app.call("sftp_rename", r.args);
    if (r.kind.empty()) {
      // Renaming an item to its present name answers its path and does not report the name as
      // taken by the item itself.
      EXPECT_EQ(answer.value, at("c.txt"));
      continue;
    }
    EXPECT_EQ(answer.error_kind(), r.kind) << r.args.dump();
    EXPECT_TRUE(answer.error_message().starts_with(r.message)) << answer.error_message();
  }

  // File-type bits in the mode are dropped; the set-id and sticky bits go through.
  auto chmod =
      app.call("sftp_chmod", {{"sessionId", id}, {"path", at("c.txt")}, {"mode", 0104750}});
  ASSERT_TRUE(chmod.ok()) << chmod.error_message();
  EXPECT_TRUE(chmod.value.is_null());
  struct stat info {};
  ASSERT_EQ(::stat(at("c.txt").c_str(), &info), 0);
  // 0104750 is the regular-file bit 0100000 plus 04750. Only the lower part may arrive, with
  // set-user-id still in it.
  EXPECT_EQ(info.st_mode & 07777, 04750u);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(app.call("sftp_chmod", {{"sessionId", id}, {"path", at("gone")}, {"mode", 0600}})
                .error_kind(),
            "notFound");
}

TEST_F(SftpCommands, DeleteRemovesFilesLinksAndWholeTreesWithoutFollowingLinks) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  const auto outside = remote.path() / "outside";
  fs::create_directories(outside);
  test::write_text(outside / "kept.txt", "kept");
  const auto tree = remote.path() / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  test::write_text(tree / "a.txt", "a");
  test::write_text(tree / "sub" / "b.txt", "b");
  test::write_text(tree / "sub" / "deeper" / ".c", "c");
  // This link sits inside the tree to be deleted and the next one is deleted by name. In both
  // cases the link has to go while the folder it points to stays.
  fs::create_directory_symlink(outside, tree / "sub" / "to-outside");
  fs::create_directory_symlink(outside, remote.path() / "link");
  test::write_text(remote.path() / "file.txt", "f");

  auto deleted = app.call(
      "sftp_delete", {{"sessionId", id}, {"paths", {tree.string(), at("link"), at("file.txt")}}});
  ASSERT_TRUE(deleted.ok()) << deleted.error_message();
  EXPECT_TRUE(deleted.value.is_null());
  // symlink_status looks at the item itself. A plain exists() follows links and would call a link
  // with a lost target absent even if it were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(remote.path() / "link")));
  EXPECT_FALSE(fs::exists(remote.path() / "file.txt"));
  EXPECT_EQ(test::read_text(outside / "kept.txt"), "kept");

  test::write_text(remote.path() / "first.txt", "1");
  // An empty kind marks success: an empty list is a request with nothing to do. The last row has
  // one item that exists and one that does not.
  struct Case {
    json paths;
    std::string kind;
    std::string message;
  } cases[] = {
      {json::array(), "", ""},
      {{"/"}, "invalidPath", "path does not end in a name: /"},
      {{"///"}, "invalidPath", "path does not end in a name: ///"},
      {{"data/file.txt"}, "invalidPath", "path must be absolute: data/file.txt"},
      {{at("first.txt"), at("second.txt")}, "notFound", at("second.txt") + ": No such file: "},
  };
  for (const auto& c : cases) {
    auto answer = app.call("sftp_delete", {{"sessionId", id}, {"paths", c.paths}});
    if (c.kind.empty()) {
      EXPECT_TRUE(answer.ok() && answer.value.is_null()) << answer.error_message();
      continue;
    }
    EXPECT_EQ(answer.error_kind(), c.kind) << c.paths.dump();
    EXPECT_TRUE(answer.error_message().starts_with(c.message)) << answer.error_message();
  }
  // Items are removed in the order given and nothing is put back, so the first is gone although
  // the command as a whole failed.
  EXPECT_FALSE(fs::exists(remote.path() / "first.txt")) << "removed before the failure";
}

// The server reads a path up to its first NUL. A path that holds one is refused before any
// request: otherwise the item it cuts down to is listed, renamed, changed or deleted instead.
TEST_F(SftpCommands, PathsHoldingANulAreRefusedAndChangeNothing) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  fs::create_directories(remote.path() / "empty");
  fs::create_directories(remote.path() / "R" / "sub");
  test::write_text(remote.path() / "R" / "child.txt", "child");
  test::write_text(remote.path() / "f.txt", "f");
  // A snapshot of the whole folder, compared after each call, so that a change shows up at the
  // command that caused it.
  const auto before = test::tree_of(remote.path());
  // Built by count, because the literal "\0" converts to an empty string and would add nothing to
  // the paths.
  const std::string nul(1, '\0');
  // The paths are chosen so that the part before the NUL names a real item. For "R", NUL, "/sub"
  // that part is the whole folder R, so acting on it would delete far more than the named
  // subfolder.
  const json calls[][2] = {
      {"sftp_delete", {{"paths", json::array({at("empty/") + nul})}}},
      {"sftp_delete", {{"paths", json::array({at("f.txt") + nul})}}},
      {"sftp_delete", {{"paths", json::array({at("R/") + nul})}}},
      {"sftp_delete", {{"paths", json::array({at("R") + nul + "/sub"})}}},
      {"sftp_list", {{"path", at("R/") + nul}}},
      {"sftp_rename", {{"path", at("f.txt") + nul}, {"newName", "g.txt"}}},
      {"sftp_chmod", {{"path", at("f.txt") + nul}, {"mode", 0600}}},
  };
  for (const auto& command : calls) {
    json args = command[1];
    args["sessionId"] = id;
    auto answer = app.call(command[0].get<std::string>(), args);
    SCOPED_TRACE(command[0].get<std::string>() + " " + command[1].dump());
    EXPECT_EQ(answer.error_kind(), "io");
    EXPECT_TRUE(answer.error_message().ends_with(": file name contained an unexpected NUL byte"))
        << answer.error_message();
    EXPECT_EQ(test::tree_of(remote.path()), before);
  }
}

// Remote names that are not UTF-8 are shown with U+FFFD; the page's paths find them again.
TEST_F(SftpCommands, PathsAsTheListingShowsThemReachItemsWhoseNamesAreNotUtf8) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  // U+FFFD encoded as UTF-8, the sign shown in place of bytes that do not decode.
  const std::string mark = "\xef\xbf\xbd";
  // The byte E9 alone is é in Latin-1 and not valid UTF-8, while the next file holds the valid
  // two-byte form. The two names differ on disk and in the listing.
  test::write_text(remote.path() / "caf\xe9.txt", "latin-1");
  test::write_text(remote.path() / "caf\xc3\xa9.txt", "utf-8");
  fs::create_directories(remote.path() / "d\xff");
  test::write_text(remote.path() / "d\xff" / "in\xe9.txt", "inner");

  auto listed = app.call("sftp_list", {{"sessionId", id}, {"path", remote.path().string()}});
  ASSERT_TRUE(listed.ok()) << listed.error_message();
  // The folder comes first. Of the files, the valid name precedes the replaced one because its
  // byte C3 is below the EF that begins U+FFFD.
  EXPECT_EQ(names_in_order(listed.value),
            json({"d" + mark, "caf\xc3\xa9.txt", "caf" + mark + ".txt"}));
  // From here on the paths come from the answers, as the page would send them back, and not from
  // the bytes on disk.
  const std::string folder = entry_named(listed.value, "d" + mark)["path"];
  EXPECT_EQ(folder, at("d" + mark));

  auto inside = app.call("sftp_list", {{"sessionId", id}, {"path", folder}});
  ASSERT_TRUE(inside.ok()) << inside.error_message();
  // The answer keeps the shown form, so paths built from it stay usable in the next call.
  EXPECT_EQ(inside.value["path"], folder);
  EXPECT_EQ(entry_named(inside.value, "in" + mark + ".txt")["path"],
            folder + "/in" + mark + ".txt");

  auto chmod = app.call(
      "sftp_chmod", {{"sessionId", id}, {"path", folder + "/in" + mark + ".txt"}, {"mode", 0600}});
  ASSERT_TRUE(chmod.ok()) << chmod.error_message();
  // Both the folder and the file in that path had to be traced back to their real bytes; the check
  // uses the names on disk.
  EXPECT_EQ(fs::status(remote.path() / "d\xff" / "in\xe9.txt").permissions(), fs::perms(0600));

  auto renamed =
      app.call("sftp_rename",
               {{"sessionId", id}, {"path", at("caf" + mark + ".txt")}, {"newName", "cafe.txt"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error_message();
  EXPECT_EQ(renamed.value, at("cafe.txt"));
  // The content proves which file moved: the Latin-1 one, while its UTF-8 neighbour stays as it
  // was.
  EXPECT_EQ(test::read_text(remote.path() / "cafe.txt"), "latin-1");
  EXPECT_EQ(test::read_text(remote.path() / "caf\xc3\xa9.txt"), "utf-8");

  // Deleting the folder also means finding the badly encoded file inside it.
  ASSERT_TRUE(app.call("sftp_delete", {{"sessionId", id}, {"paths", json::array({folder})}}).ok());
  EXPECT_FALSE(fs::exists(remote.path() / "d\xff"));

  // Two names shown alike: no command guesses which one is meant.
  test::write_text(remote.path() / "twin\xe9", "e acute");
  // E8 and E9 are each replaced by one U+FFFD, so both names are shown as the same "twin" path.
  test::write_text(remote.path() / "twin\xe8", "e grave");
  const std::string twin = at("twin" + mark);
  const std::string message =
      "invalid name: " + twin + " stands for 2 items whose names are not valid UTF-8";
  const json calls[][2] = {
      {"sftp_rename", {{"path", twin}, {"newName", "x"}}},
      {"sftp_delete", {{"paths", json::array({twin})}}},
      {"sftp_chmod", {{"path", twin}, {"mode", 0600}}},
  };
  // The three changing commands must all refuse the path with the same message. Picking either
  // file would risk changing the wrong one.
  for (const auto& command : calls) {
    json args = command[1];
    args["sessionId"] = id;
    auto answer = app.call(command[0].get<std::string>(), args);
    EXPECT_EQ(answer.error_kind(), "invalidName") << command[0];
    EXPECT_EQ(answer.error_message(), message);
  }
  EXPECT_EQ(test::read_text(remote.path() / "twin\xe9"), "e acute");
  EXPECT_EQ(test::read_text(remote.path() / "twin\xe8"), "e grave");
}

// A name that is not UTF-8 beside a name that really holds U+FFFD: both are shown alike, never
// by one path. Deleting what the listing shows removes exactly that item or is refused.
TEST_F(SftpCommands, LookAlikesAreDeletedOneByOneOrRefused) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  const std::string mark = "\xef\xbf\xbd";
  // C3 begins a two-byte sequence that is not completed, so this name is shown as a single U+FFFD,
  // exactly like the valid name made next.
  test::write_text(remote.path() / "\xc3", "latin-1");
  test::write_text(remote.path() / mark, "real mark");
  test::write_text(remote.path() / "other.txt", "bystander");
  // Lists the folder afresh and picks out the paths of the items shown as U+FFFD. It is called
  // again after a deletion, because the path given for an item depends on its neighbours.
  const auto list = [&] {
    auto listed = app.call("sftp_list", {{"sessionId", id}, {"path", remote.path().string()}});
    EXPECT_TRUE(listed.ok()) << listed.error_message();
    return test::paths_shown_as(listed.value, mark);
  };
  auto paths = list();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[false], at(mark));
  // The badly encoded item gets the shown path plus a NUL and its byte in hex, which keeps the two
  // paths apart. The length is given because the literal starts with a NUL.
  EXPECT_EQ(paths[true], at(mark) + std::string("\0c3", 3));

  // The message names the path as shown, without the added NUL and hex digits.
  const std::string refusal = "invalid name: " + at(mark) +
                              ": the name is not valid UTF-8 and another item of its folder is "
                              "shown the same way";
  const json calls[][2] = {
      {"sftp_delete", {{"paths", json::array({paths[true]})}}},
      {"sftp_rename", {{"path", paths[true]}, {"newName", "x"}}},
      {"sftp_chmod", {{"path", paths[true]}, {"mode", 0600}}},
  };
  // While the look-alike exists, the marked path identifies the item but no command acts on it.
  for (const auto& command : calls) {
    json args = command[1];
    args["sessionId"] = id;
    auto answer = app.call(command[0].get<std::string>(), args);
    EXPECT_EQ(answer.error_kind(), "invalidName") << command[0];
    EXPECT_EQ(answer.error_message(), refusal);
  }
  EXPECT_EQ(test::read_text(remote.path() / "\xc3"), "latin-1");
  EXPECT_EQ(test::read_text(remote.path() / mark), "real mark");

  // The plain path belongs to the name that really holds U+FFFD, so this removes that one and
  // leaves the other in place.
  ASSERT_TRUE(
      app.call("sftp_delete", {{"sessionId", id}, {"paths", json::array({paths[false]})}}).ok());
  EXPECT_FALSE(fs::exists(remote.path() / mark));
  EXPECT_EQ(test::read_text(remote.path() / "\xc3"), "latin-1");

  // Alone again, the name is reached by the path it is shown with.
  paths = list();
  ASSERT_EQ(paths.size(), 1u);
  // With its twin gone the item is listed under the plain path, and the same call that removed the
  // other now finds this one.
  ASSERT_TRUE(
      app.call("sftp_delete", {{"sessionId", id}, {"paths", json::array({paths[false]})}}).ok());
  EXPECT_FALSE(fs::exists(remote.path() / "\xc3"));
  EXPECT_EQ(test::read_text(remote.path() / "other.txt"), "bystander");
}

TEST_F(SftpCommands, UnknownAndEndedSessionsAreNotConnectedBeforeAnyPathCheck) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  // Opens the SFTP channel first, so the ended session is one that had a working client which must
  // no longer be used.
  ASSERT_TRUE(app.call("sftp_home", {{"sessionId", id}}).ok());
  ASSERT_TRUE(app.call("ssh_disconnect", {{"sessionId", id}}).ok());
  // Covers a session that has ended and an id that this test did not connect.
  for (std::uint32_t session : {id, 77u}) {
    // The arguments are bad on purpose: if paths or names were checked first, the answer would be
    // another error. The empty delete list would even succeed.
    const json calls[][2] = {
        {"sftp_list", {{"path", "relative"}}},
        {"sftp_home", json::object()},
        {"sftp_create_dir", {{"parent", "rel"}, {"name", ""}}},
        {"sftp_rename", {{"path", "/"}, {"newName", ".."}}},
        {"sftp_chmod", {{"path", "rel"}, {"mode", 0}}},
        {"sftp_delete", {{"paths", json::array()}}},
    };
    for (const auto& command : calls) {
      json args = command[1];
      args["sessionId"] = session;
      auto answer = app.call(command[0].get<std::string>(), args);
      EXPECT_EQ(answer.error_kind(), "notConnected") << command[0];
      EXPECT_EQ(answer.error_message(),
                "SSH session " + std::to_string(session) + " is not connected");
    }
  }
}

TEST_F(SftpCommands, ConcurrentFirstCallersShareOneChannel) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  std::vector<std::future<std::shared_ptr<sftp::SftpClient>>> callers;
  for (int i = 0; i < 6; ++i) {
    // Real threads are used so that several calls can arrive while the channel is still being
    // opened.
    callers.push_back(std::async(std::launch::async, [&] { return client_of(id); }));
  }
  std::set<sftp::SftpClient*> clients;
  // The addresses are kept just to be compared; a second client would make the set larger than
  // one.
  for (auto& caller : callers) clients.insert(caller.get().get());
  EXPECT_EQ(clients.size(), 1u);
  EXPECT_TRUE(app.call("sftp_home", {{"sessionId", id}}).ok());
  // Counted after a further command, so this also shows that sftp_home used the channel the
  // callers had opened.
  EXPECT_EQ(subsystem_requests(1), 1u);
}

// A download stalled half-way with requests outstanding does not hold up listings on the
// same session.
TEST_F(SftpCommands, ListingsCompleteWhileALongReadIsInFlight) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  const auto big = remote.path() / "big.bin";
  std::string block(1 << 20, 'x');
  // Marks the start of each 4096-byte page with its number, 0 to 255, so the block is not uniform.
  for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(i / 4096);
  {
    std::ofstream out(big, std::ios::binary);
    for (int i = 0; i < 48; ++i) out << block;
  }
  auto client = client_of(id);
  std::atomic<bool> release{false};
  std::atomic<std::uint64_t> delivered{0};
  // The read occupies its own thread, because block_on returns only when the whole stream has been
  // taken.
  auto reading = std::async(std::launch::async, [&] {
    return block_on([&]() -> asio::awaitable<std::uint64_t> {
      const std::string path = big.string();
      const std::string handle = co_await client->open(path, sftp::kOpenRead);
      auto sink = [&](std::string_view bytes) -> asio::awaitable<void> {
        // Counted before the wait below, so the test can tell that data has begun to flow and the
        // stream is now held up.
        delivered += bytes.size();
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Waits on a timer and gives the thread back in between. A blocking sleep would hold up
        // the executor that the listings may need, and the test would then measure that.
        while (!release) {
          timer.expires_after(5ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
      };
      const std::uint64_t total = co_await client->read_stream(handle, 0, sink);
      co_await client->close(handle);
      co_return total;
    }());
  });
  // The listings must start only once the download has really stalled in its sink.
  ASSERT_TRUE(test::wait_until([&] { return delivered > 0; }));
  std::vector<std::future<CallAnswer>> listings;
  for (int i = 0; i < 8; ++i) {
    listings.push_back(std::async(std::launch::async, [&] {
      return app.call("sftp_list", {{"sessionId", id}, {"path", remote.path().string()}});
    }));
  }
  for (auto& listing : listings) {
    // A listing stuck behind the download fails here after 20 seconds and does not wait for ever.
    ASSERT_EQ(listing.wait_for(20s), std::future_status::ready);
    auto answer = listing.get();
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_EQ(names_in_order(answer.value), json({"big.bin"}));
  }
  // Has to come before reading.get(), since the sink does not return until it is set.
  release = true;
  // All 48 MiB still arrive, 50331648 bytes, so the stall and the listings in between cost the
  // stream nothing.
  EXPECT_EQ(reading.get(), 48u << 20);
}

TEST_F(SftpCommands, ARefusedSubsystemFailsAsSshAndEachRetryOpensAnew) {
  const auto id = connect(test::SftpSubsystem::none);
  // A failed opening is not remembered: the first call leaves one subsystem request in the log and
  // the second makes it two.
  for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
    auto answer = app.call("sftp_list", {{"sessionId", id}, {"path", "/"}});
    EXPECT_EQ(answer.error_kind(), "ssh");
    EXPECT_TRUE(answer.error_message().starts_with("ssh: sftp: ")) << answer.error_message();
    EXPECT_EQ(subsystem_requests(attempt), attempt);
  }
}

TEST_F(SftpCommands, AServerThatEndsTheChannelIsReplacedWhileOldHoldersKeepFailing) {
  const auto id = connect(test::SftpSubsystem::sftp_server);
  ASSERT_TRUE(app.call("sftp_list", {{"sessionId", id}, {"path", "/"}}).ok());
  // Holding the old client keeps its object alive, so the new one cannot get the same address and
  // the comparison further down is sound.
  auto old_client = client_of(id);
  const auto servers = server->processes_named("sftp-server");
  // Exactly one process must be found, so that the signal goes to this session's server.
  ASSERT_EQ(servers.size(), 1u);
  ::kill(servers.front(), SIGKILL);
  // The loss is noticed a little after the kill. Calling before that could still reach the old
  // channel.
  test::wait_until([&] { return old_client->is_closed(); });
  ASSERT_TRUE(old_client->is_closed());

  auto listed = app.call("sftp_list", {{"sessionId", id}, {"path", "/"}});
  ASSERT_TRUE(listed.ok()) << listed.error_message();
  // The second request shows that the command opened a new channel by itself, on the same SSH
  // session and without a failed call in between.
  EXPECT_EQ(subsystem_requests(2), 2u);
  EXPECT_NE(client_of(id), old_client);
  const std::string path = "/";
  // The old client is not moved to the new channel: whoever still holds it goes on getting
  // failures.
  EXPECT_THROW(block_on(old_client->realpath(path)), sftp::SftpFailure);
}

TEST_F(SftpCommands, SilentServersTimeOutAndATimeOutAloneKeepsTheChannel) {
  // The first timing limits the start-up and the second a single request. Each case makes one of
  // them short and the other long, so the time-out seen can come from just one.
  struct Case {
    test::SftpSubsystem sftp;
    SftpTimings timings;
    std::string kind;
    std::string message;
    std::size_t requests_after_two_calls;
  } cases[] = {
      // Start-up answered, then nothing: each request hits the request limit, the channel stays.
      {test::SftpSubsystem::silent_after_version, {10s, 600ms}, "io", ".: Timeout", 1},
      // INIT never answered: the start-up limit, and the next call tries again.
      {test::SftpSubsystem::silent, {600ms, 30s}, "ssh", "ssh: sftp: Timeout", 2},
  };
  for (const auto& c : cases) {
    const auto id = connect(c.sftp);
    // Set before the first SFTP call, since that call opens the channel and already runs under
    // these limits.
    state()->set_sftp_timings(c.timings);
    // Two calls tell a kept channel from a replaced one: one subsystem request in the log if it
    // was kept, two if each call opened its own.
    for (int call = 0; call < 2; ++call) {
      auto answer = app.call("sftp_home", {{"sessionId", id}});
      EXPECT_EQ(answer.error_kind(), c.kind);
      EXPECT_EQ(answer.error_message(), c.message);
    }
    EXPECT_EQ(subsystem_requests(c.requests_after_two_calls), c.requests_after_two_calls);
    // Ends this session before the next case starts another server in its place.
    ASSERT_TRUE(app.call("ssh_disconnect", {{"sessionId", id}}).ok());
  }
}

TEST_F(SftpCommands, ARequestWaitingOnASilentServerLetsTheConnectionSleep) {
  // Start-up answered, then nothing: the request stays outstanding for the whole wait.
  const auto id = connect(test::SftpSubsystem::silent_after_version);
  // The request limit is far above the 5 seconds measured, so the request is still outstanding
  // when the counting ends.
  state()->set_sftp_timings({10s, 60s});
  // Finishes the start-up beforehand, so what is pending below is the sftp_home request and not
  // the opening of the channel.
  auto client = client_of(id);
  auto waiting = std::async(std::launch::async, [&] {
    return app.call("sftp_home", {{"sessionId", id}});
  });
  // Counting before the request is out would measure an idle connection and prove nothing.
  ASSERT_TRUE(test::wait_until([&] { return client->has_pending(); }));

  // Nothing arrives and nothing is queued: the connection's thread wakes for its own clock
  // (at most once a second), never to look again for a reply.
  auto connection = state()->lookup_session(id).connection;
  // The counter runs from the start of the connection, so the difference is what counts.
  const auto before = connection->passes();
  std::this_thread::sleep_for(5s);
  const auto passes = connection->passes() - before;
  // One wake-up a second makes about 5 passes, and 12 leaves room for a slow machine. A loop that
  // looked for the reply every 100 ms would make about 50.
  EXPECT_LE(passes, 12u);

  // Disconnecting releases the waiting call, which must end as a failure. Without it the get()
  // below would wait for the 60-second limit.
  ASSERT_TRUE(app.call("ssh_disconnect", {{"sessionId", id}}).ok());
  EXPECT_FALSE(waiting.get().ok());
}

}  // namespace
}  // namespace pel
