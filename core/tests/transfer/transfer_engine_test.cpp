/*
 * Runs the transfer engine over real files and judges it by the messages it sends, the result it
 * ends with and the tree left on disk. TransferDirections repeats its tests for five pairs of
 * sides, while the TransferEngine tests pick their own. The fixture's local and remote sides work
 * on the same folders, so plain file calls prepare and inspect either one. Where a fault, a cancel
 * or a race must come at an exact moment, a HookedEndpoint around a side triggers it, and a test
 * that counts progress messages brings its own clock.
 */
#include "transfer/transfer_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <tuple>

#include "hooked_endpoint.h"
#include "lib/memory_host.h"
#include "support/peers.h"
#include "transfer_fixture.h"
#include "util/runtime.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One pair of sides and what the engine can do between them. links_recreated says whether a copy
// makes symbolic links anew or skips and counts them; same_side says whether a move can be a plain
// rename. The expectations of the tests are derived from these two flags.
struct Direction {
  const char* name;
  Side from;
  Side to;
  bool links_recreated;
  bool same_side;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const Direction& direction, std::ostream* out) {
  *out << direction.name;
}

// The two flags are independent: within one remote session links are not recreated, so a copy
// skips them, yet a move renames the whole folder and takes its links along.
const Direction kDirections[] = {
    {"LocalToLocal", Side::local, Side::local, true, true},
    {"LocalToRemote", Side::local, Side::remote, false, false},
    {"RemoteToLocal", Side::remote, Side::local, false, false},
    {"RemoteToRemoteOneSession", Side::remote, Side::remote, false, true},
    {"RemoteToRemoteTwoSessions", Side::remote, Side::remote_other, false, false},
};

// Not a whole number of MiB, so the last chunk of a 1 MiB reader is a short one, and large enough
// that a test can break off in the middle of the file.
constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 12345;

// src/tree: files, an empty folder, a private key, a closed folder and a link.
void make_tree(const fs::path& tree) {
  write_file(tree / "a.txt", "alpha");
  fs::create_directories(tree / "empty");
  write_file(tree / "sub" / "b.bin", big_content(kBigSize));
  write_file(tree / "sub" / "key", "secret", 0600);
  write_file(tree / "private" / "c.txt", "gamma");
  ::chmod((tree / "private").c_str(), 0750);
  // The link text is relative to the tree, so it stays valid in a copy and the link compares equal
  // there.
  fs::create_symlink("a.txt", tree / "ln");
}

class TransferDirections : public ::testing::TestWithParam<Direction> {
 protected:
  void SetUp() override {
    // The umask is fixed before the fixture and the files are made, so that default modes do not
    // depend on the shell that runs the tests. The modes compared below, 600 and 750, have no bits
    // that 022 would clear.
    PEL_NEED_PEER(sftp_server_installed(), "openssh-sftp-server");
    ::umask(022);
    sides_ = std::make_unique<TransferFixture>();
    make_tree(sides_->root() / "src" / "tree");
    write_file(sides_->root() / "src" / "single.txt", "one file");
    fs::create_directories(sides_->root() / "src" / "lonely");
    fs::create_directories(sides_->root() / "dest");
  }
  EndpointPtr from() { return sides_->side(GetParam().from); }
  EndpointPtr to() { return sides_->side(GetParam().to); }
  std::string path(const std::string& relative) { return sides_->path(relative); }

  std::unique_ptr<TransferFixture> sides_;
};

// The three sources are everything under src, so the whole of dest can be compared with the whole
// of src. The trailing slash of src/lonely/ must not change the name of the copy, which is
// dest/lonely.
TEST_P(TransferDirections, CopiesFilesFoldersAndTreesKeepingModes) {
  auto run = sides_->run(
      from(), to(), {path("src/tree"), path("src/single.txt"), path("src/lonely/")}, path("dest"));
  ASSERT_EQ(run.last()["type"], "done") << run.last().dump();
  EXPECT_EQ(run.created(), (std::vector<std::string>{path("dest/tree"), path("dest/single.txt"),
                                                     path("dest/lonely")}));
  const bool recreated = GetParam().links_recreated;
  EXPECT_EQ(run.last()["skipped"], recreated ? 0 : 1);
  EXPECT_EQ(run.last().size(), 3u) << "done carries exactly created and skipped";

  // Where links are not recreated, tree/ln is the one entry that may be absent; it is also the 1
  // in skipped.
  auto expected = tree_of(sides_->root() / "src");
  if (!recreated) expected.erase("tree/ln");
  EXPECT_EQ(tree_of(sides_->root() / "dest"), expected);
  EXPECT_EQ(tree_of(sides_->root() / "dest")["tree/sub/key"].substr(0, 8), "file 600");
  EXPECT_EQ(tree_of(sides_->root() / "dest")["tree/private"], "dir 750");

  auto scanned = run.of_type("scanned");
  ASSERT_EQ(scanned.size(), 1u);
  // The sizes of alpha, b.bin, secret, gamma and "one file": 5 + 3158073 + 6 + 5 + 8 = 3158097
  // bytes in five files. Folders and the link count neither as files nor as bytes.
  const std::uint64_t total = 5 + kBigSize + 6 + 5 + 8;
  EXPECT_EQ(scanned[0], (json{{"type", "scanned"}, {"totalBytes", total}, {"totalFiles", 5}}));
  auto progress = run.of_type("progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["doneBytes"], total);
  EXPECT_EQ(progress.back()["doneFiles"], 5);
  EXPECT_EQ(run.messages[run.messages.size() - 2]["type"], "progress")
      << "a forced progress precedes done";
}

// The number goes before the extension and starts at 2: tree is taken, so the copy is "tree (2)";
// single.txt and "single (2).txt" are both taken, so that copy is "single (3).txt".
TEST_P(TransferDirections, TakenNamesGetTheFirstFreeNumber) {
  fs::create_directories(sides_->root() / "dest" / "tree");
  write_file(sides_->root() / "dest" / "single.txt", "x");
  write_file(sides_->root() / "dest" / "single (2).txt", "x");
  auto run = sides_->run(from(), to(), {path("src/tree"), path("src/single.txt")}, path("dest"));
  ASSERT_EQ(run.last()["type"], "done") << run.last().dump();
  EXPECT_EQ(run.created(),
            (std::vector<std::string>{path("dest/tree (2)"), path("dest/single (3).txt")}));
  EXPECT_EQ(test::read_text(sides_->root() / "dest" / "single (3).txt"), "one file");
  EXPECT_TRUE(fs::is_empty(sides_->root() / "dest" / "tree")) << "the taken folder is not touched";
  // Progress names each root as it is written, never as the taken name it replaced.
  std::vector<std::string> currents;
  for (const auto& message : run.of_type("progress"))
    currents.push_back(message["current"].get<std::string>());
  // This does not depend on timing: single.txt is the last source, and the forced progress at the
  // end names the last file written.
  EXPECT_NE(std::find(currents.begin(), currents.end(), "single (3).txt"), currents.end())
      << json(currents).dump();
  EXPECT_EQ(std::find(currents.begin(), currents.end(), "single.txt"), currents.end())
      << json(currents).dump();
}

// A source may be removed only when all of it has arrived. Across sides the link in src/tree is
// skipped, so the tree stays whole while single.txt goes; within one side nothing is skipped and
// both sources go.
TEST_P(TransferDirections, MoveRemovesSourcesButKeepsATreeWithSkippedLinks) {
  auto run = sides_->run(from(), to(), {path("src/tree"), path("src/single.txt")}, path("dest"),
                         TransferMode::move);
  ASSERT_EQ(run.last()["type"], "done") << run.last().dump();
  EXPECT_EQ(run.created(), (std::vector<std::string>{path("dest/tree"), path("dest/single.txt")}));
  EXPECT_FALSE(fs::exists(sides_->root() / "src" / "single.txt"));
  // Within one side the tree is renamed whole; across sides its link cannot go along.
  const bool kept = !GetParam().same_side && !GetParam().links_recreated;
  EXPECT_EQ(fs::exists(sides_->root() / "src" / "tree"), kept);
  EXPECT_EQ(run.last()["skipped"], kept ? 1 : 0);
  EXPECT_EQ(run.of_type("scanned").empty(), GetParam().same_side) << "a rename needs no scan";
  EXPECT_EQ(test::read_text(sides_->root() / "dest" / "tree" / "private" / "c.txt"), "gamma");
}

// The two names beginning with caf look the same once the stray byte is shown as U+FFFD, so an
// engine that worked with the shown names would mix the two files up. Both must arrive under their
// own bytes.
TEST_P(TransferDirections, NamesThatAreNotUtf8CopyByteForByte) {
  // Latin-1 names, a stray byte, and beside them a valid name that holds U+FFFD itself.
  const fs::path odd = sides_->root() / "src" / "r\xe9sum\xe9";
  write_file(odd / "caf\xe9.txt", "latin-1");
  write_file(odd / "caf\xef\xbf\xbd.txt", "replacement character");
  write_file(odd / "d\xff" / "x\x80y.bin", big_content(70000));
  // The page names the source as its listing shows it.
  auto run = sides_->run(from(), to(), {path("src/r\xef\xbf\xbdsum\xef\xbf\xbd")}, path("dest"));
  // The request holds U+FFFD where the disk has the byte e9, so the engine has to find the real
  // name behind the shown one. The created path is reported in the shown form again, while the
  // folder on disk keeps its bytes.
  ASSERT_EQ(run.last()["type"], "done") << run.last().dump();
  EXPECT_EQ(run.created(), std::vector<std::string>{path("dest/r\xef\xbf\xbdsum\xef\xbf\xbd")});
  EXPECT_EQ(tree_of(sides_->root() / "dest" / "r\xe9sum\xe9"), tree_of(odd));
  // The one entry more is the copied folder itself. A second folder made under the shown name
  // would raise the count further.
  EXPECT_EQ(tree_of(sides_->root() / "dest").size(), tree_of(odd).size() + 1);
  EXPECT_EQ(run.of_type("scanned")[0]["totalFiles"], 3);
}

// The pipe lies in the second source, after a file that could be copied without trouble. That dest
// stays empty shows that all sources are scanned before the first one is written.
TEST_P(TransferDirections, SpecialFileAnywhereFailsBeforeAnythingIsCreated) {
  ASSERT_EQ(::mkfifo((sides_->root() / "src" / "lonely" / "pipe").c_str(), 0644), 0);
  auto run = sides_->run(from(), to(), {path("src/single.txt"), path("src/lonely")}, path("dest"));
  EXPECT_EQ(run.error_kind(), "unsupported");
  EXPECT_EQ(run.error_message(), "unsupported file type: " + path("src/lonely/pipe"));
  EXPECT_TRUE(run.of_type("scanned").empty());
  EXPECT_TRUE(fs::is_empty(sides_->root() / "dest"));
}

// single.txt comes first and is complete when the cancel arrives during b.bin, so it stays. The
// root of src/tree is removed with everything already copied into it, finished files included.
TEST_P(TransferDirections, CancelMidFileRemovesOnlyTheCurrentSourcesRoot) {
  CancelFlag cancel;
  EndpointHooks hooks;
  // The hook holds a copy of the flag, and the run gets another; the copies share one state, so
  // cancelling here reaches the engine.
  hooks.after_read = [cancel](const std::string& file, std::uint64_t) {
    if (file.ends_with("b.bin")) cancel.cancel();
  };
  auto source = std::make_shared<HookedEndpoint>(from(), hooks);
  auto run = sides_->run(source, to(), {path("src/single.txt"), path("src/tree")}, path("dest"),
                         TransferMode::copy, cancel);
  EXPECT_EQ(run.error_kind(), "cancelled");
  EXPECT_EQ(run.error_message(), "cancelled by the user");
  EXPECT_EQ(tree_of(sides_->root() / "dest"),
            (std::map<std::string, std::string>{
                {"single.txt", tree_of(sides_->root() / "src")["single.txt"]}}));
}

// The error comes only after more than 1 MiB of b.bin has been read, so a partly copied file and a
// partly built tree have to be cleared away. The earlier source is complete and keeps its copy.
TEST_P(TransferDirections, ReadFailureMidTreeFailsAndCleansUp) {
  EndpointHooks hooks;
  hooks.after_read = [](const std::string& file, std::uint64_t total) {
    if (file.ends_with("b.bin") && total > 1024 * 1024) throw AppError::io_errno(file, EIO);
  };
  auto source = std::make_shared<HookedEndpoint>(from(), hooks);
  // Within one side a move is a rename, which reads nothing: copy there instead.
  const bool move = !GetParam().same_side;
  auto run = sides_->run(source, to(), {path("src/single.txt"), path("src/tree")}, path("dest"),
                         move ? TransferMode::move : TransferMode::copy);
  EXPECT_EQ(run.error_kind(), "io");
  // A search with rfind from position 0 can match only at the start, so this checks the prefix.
  // The system's own text for the error follows it and is left open.
  EXPECT_EQ(run.error_message().rfind(path("src/tree/sub/b.bin") + ": ", 0), 0u)
      << run.error_message();
  EXPECT_FALSE(fs::exists(sides_->root() / "dest" / "tree"));
  EXPECT_TRUE(fs::exists(sides_->root() / "dest" / "single.txt"));
  // A move removes each source as soon as that source is done, not at the end of the run, so
  // single.txt is already gone when the tree fails.
  EXPECT_EQ(fs::exists(sides_->root() / "src" / "single.txt"), !move)
      << "a completed source is moved";
  EXPECT_TRUE(fs::exists(sides_->root() / "src" / "tree" / "sub" / "b.bin"))
      << "the failed source stays";
}

// src/many: small files of different sizes in two folders, copied several at once.
std::vector<std::pair<std::string, std::size_t>> make_many(const fs::path& many) {
  // The list is in the order in which the engine has to report the files: f00 to f19 in folder a,
  // then f20 to f39 in b. The sizes run 1, 38, 75 and so on up to 1444, all different, so a file
  // reported out of turn shows up in the byte sums.
  std::vector<std::pair<std::string, std::size_t>> files;
  for (int i = 0; i < 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    const std::string folder = i < 20 ? "a" : "b";
    const std::size_t size = static_cast<std::size_t>(i) * 37 + 1;
    write_file(many / folder / name, std::string(size, static_cast<char>('a' + i % 26)));
    files.emplace_back(name, size);
  }
  return files;
}

// Every reading of the clock moves it 200 ms on, so every progress message goes out.
TransferProgress::Clock every_message_clock() {
  // The counter is shared because the clock is a function object that may be copied, and all
  // copies must go on from the same time. It is atomic so that readings from several threads are
  // sound too.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  return [ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(200 * ++*ticks));
  };
}

// (doneBytes, doneFiles, current) of each progress message.
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> progress_of(
    const TransferRun& run) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> out;
  for (const auto& message : run.of_type("progress")) {
    out.emplace_back(message["doneBytes"], message["doneFiles"], message["current"]);
  }
  return out;
}

// Copying several files at once must not show in the progress: the messages have to be the same,
// and in the same order, as if each file had been started after the one before it ended.
TEST_P(TransferDirections, SmallFilesAtOnceReportExactlyWhatOneAfterAnotherWould) {
  const auto files = make_many(sides_->root() / "src" / "many");
  auto run = sides_->run(from(), to(), {path("src/many")}, path("dest"), TransferMode::copy,
                         CancelFlag(), every_message_clock());
  ASSERT_EQ(run.last()["type"], "done") << run.last().dump();
  EXPECT_EQ(tree_of(sides_->root() / "dest" / "many"), tree_of(sides_->root() / "src" / "many"));
  // Each file: its one chunk, then its end; the forced message closes.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> expected;
  std::uint64_t bytes = 0, count = 0;
  // The first file, of 1 byte, gives (1, 0, f00) and (1, 1, f00); the second, of 38 bytes, gives
  // (39, 1, f01) and (39, 2, f01). Forty files make 80 messages.
  for (const auto& [name, size] : files) {
    bytes += size;
    expected.emplace_back(bytes, count, name);
    expected.emplace_back(bytes, ++count, name);
  }
  // The forced message has nothing new to tell, so it repeats the last one and brings the total to
  // 81.
  expected.push_back(expected.back());
  EXPECT_EQ(progress_of(run), expected);
}

// Which failure arrives first depends on timing, but the one reported must not: the engine has to
// hold back f07's error until the files before it are settled.
TEST_P(TransferDirections, SmallFilesAtOnceFailWithTheFirstFailureInOrder) {
  const auto files = make_many(sides_->root() / "src" / "many");
  EndpointHooks hooks;
  // f07 fails at once; f05, which comes first, fails later: f05's failure is the one reported.
  hooks.before_create_file = [](const std::string& file) {
    // The 200 ms give f07 time to fail first. Without the pause the test could pass even if the
    // engine simply reported the earliest failure to arrive.
    if (file.ends_with("/f05")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      throw AppError::io_errno(file, EIO);
    }
    if (file.ends_with("/f07")) throw AppError::io_errno(file, EIO);
  };
  auto destination = std::make_shared<HookedEndpoint>(to(), hooks);
  auto run = sides_->run(from(), destination, {path("src/single.txt"), path("src/many")},
                         path("dest"), TransferMode::copy, CancelFlag(), every_message_clock());
  EXPECT_EQ(run.error_kind(), "io");
  EXPECT_EQ(run.error_message().rfind(path("dest/many/a/f05") + ": ", 0), 0u)
      << run.error_message();
  // The failure belongs to src/many, so that root is removed with the files already in it, while
  // single.txt was a source of its own and stays.
  EXPECT_EQ(tree_of(sides_->root() / "dest"),
            (std::map<std::string, std::string>{
                {"single.txt", tree_of(sides_->root() / "src")["single.txt"]}}));
  // Progress stops after f04, as it would have.
  auto progress = progress_of(run);
  ASSERT_FALSE(progress.empty());
  // One for single.txt and five for f00 to f04. A later file such as f06 may have been copied by
  // then but must not be counted, as its turn never came.
  EXPECT_EQ(std::get<1>(progress.back()), 1u + 5u);
  EXPECT_EQ(std::get<2>(progress.back()), "f04");
}

// GoogleTest takes these names as part of the test names, so each has to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Directions, TransferDirections, ::testing::ValuesIn(kDirections),
                         [](const auto& info) { return std::string(info.param.name); });

// A smaller tree without links for the tests that choose their sides themselves: a flat folder, a
// nested one and a single file. Tests that need a link, a big file or more folders add them.
class TransferEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    PEL_NEED_PEER(sftp_server_installed(), "openssh-sftp-server");
    sides_ = std::make_unique<TransferFixture>();
    write_file(sides_->root() / "src" / "one" / "a.txt", "a");
    write_file(sides_->root() / "src" / "two" / "inner" / "b.txt", "b");
    write_file(sides_->root() / "src" / "three.txt", "three");
    fs::create_directories(sides_->root() / "dest");
  }
  std::string path(const std::string& relative) { return sides_->path(relative); }
  std::unique_ptr<TransferFixture> sides_;
};

// The cancel comes once from the source side during the scan and once from the destination side
// while the second source is built. In the second case src/one is complete and stays, the root of
// src/two is removed, and src/three.txt is never begun.
TEST_F(TransferEngine, CancelPointsStopBeforeTheNextSourceOrItem) {
  struct Case {
    const char* name;
    bool at_scan;                        // cancel while the first source is scanned
    const char* at_folder;               // else cancel when this folder is about to be made
    std::vector<std::string> remaining;  // what stays in dest
  };
  const Case cases[] = {
      {"during the scan", true, nullptr, {}},
      {"between items of the second source", false, "inner", {"one", "one/a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sides_->root() / "dest");
    fs::create_directories(sides_->root() / "dest");
    CancelFlag cancel;
    EndpointHooks from_hooks, to_hooks;
    if (c.at_scan) from_hooks.before_scan = [cancel](const std::string&) { cancel.cancel(); };
    if (c.at_folder) {
      std::string folder = c.at_folder;
      // The hook gets the full path of the folder about to be made, so it compares the last part
      // with its slash; a name that merely ends in inner would not match.
      to_hooks.before_create_dir = [cancel, folder](const std::string& made) {
        if (made.ends_with("/" + folder)) cancel.cancel();
      };
    }
    auto from = std::make_shared<HookedEndpoint>(sides_->side(Side::local), from_hooks);
    auto to = std::make_shared<HookedEndpoint>(sides_->side(Side::remote), to_hooks);
    auto run = sides_->run(from, to, {path("src/one"), path("src/two"), path("src/three.txt")},
                           path("dest"), TransferMode::copy, cancel);
    EXPECT_EQ(run.error_kind(), "cancelled");
    EXPECT_EQ(run.of_type("scanned").empty(), c.at_scan);
    // Three sources were given but one was scanned: the flag is looked at again before the next
    // source.
    if (c.at_scan) EXPECT_EQ(from->scanned(), std::vector<std::string>{path("src/one")});
    std::vector<std::string> remaining;
    for (const auto& entry : tree_of(sides_->root() / "dest")) remaining.push_back(entry.first);
    EXPECT_EQ(remaining, c.remaining);
  }
}

// The hook writes a file at the chosen path after the engine has picked it and before it creates
// anything there, as another program could. The creation has to fail, and the clean-up may remove
// only what the run made itself, so the other file must keep its content.
TEST_F(TransferEngine, ANameTakenBetweenChoosingAndCreatingIsNeverRemoved) {
  for (Side side : {Side::local, Side::remote}) {
    for (const char* source : {"src/two", "src/three.txt"}) {
      SCOPED_TRACE(std::string(source) + (side == Side::local ? " to local" : " to remote"));
      fs::remove_all(sides_->root() / "dest");
      fs::create_directories(sides_->root() / "dest");
      EndpointHooks hooks;
      hooks.after_unique_name = [](const std::string& chosen) {
        write_file(chosen, "someone else's");
      };
      auto to = std::make_shared<HookedEndpoint>(sides_->side(side), hooks);
      auto run = sides_->run(sides_->side(Side::local), to, {path(source)}, path("dest"));
      EXPECT_EQ(run.last()["type"], "failed");
      // SFTP as OpenSSH's server speaks it has no status of its own for a taken name, just a
      // general failure, so the remote side reports io where the local one can tell alreadyExists.
      EXPECT_EQ(run.error_kind(), side == Side::local ? "alreadyExists" : "io")
          << run.error_message();
      EXPECT_EQ(test::read_text(sides_->root() / "dest" / fs::path(source).filename()),
                "someone else's");
    }
  }
}

// Exceptions other than AppError must still end the transfer with a proper message: the kind is
// other, and the exception's text follows a fixed prefix. By the time a file is created dest/two
// and its inner folder exist, so the clean-up is covered as well.
TEST_F(TransferEngine, AFailureThatIsNoAppErrorIsABackgroundTaskFailure) {
  EndpointHooks hooks;
  hooks.before_create_file = [](const std::string&) { throw std::runtime_error("disk on fire"); };
  auto to = std::make_shared<HookedEndpoint>(sides_->side(Side::local), hooks);
  auto run = sides_->run(sides_->side(Side::local), to, {path("src/two")}, path("dest"));
  EXPECT_EQ(
      run.last(),
      (json{{"type", "failed"},
            {"error", {{"kind", "other"}, {"message", "background task failed: disk on fire"}}}}));
  EXPECT_TRUE(fs::is_empty(sides_->root() / "dest")) << "the new root is removed";
}

// src/one is renamed, the rename of src/two is refused as if it lay on another device, and from
// there on the engine copies and then removes. src/three.txt is copied too although its rename
// would be allowed, so the sources scanned are src/two and src/three.txt.
TEST_F(TransferEngine, MoveFallsBackToCopyingOnlyFromTheSourceThatCrossesDevices) {
  EndpointHooks hooks;
  std::string crossing = path("src/two");
  hooks.allow_rename = [crossing](const std::string& from) { return from != crossing; };
  auto side = std::make_shared<HookedEndpoint>(sides_->side(Side::local), hooks);
  auto run = sides_->run(side, side, {path("src/one"), path("src/two"), path("src/three.txt")},
                         path("dest"), TransferMode::move);
  ASSERT_EQ(run.last()["type"], "done") << run.last().dump();
  EXPECT_EQ(run.created(),
            (std::vector<std::string>{path("dest/one"), path("dest/two"), path("dest/three.txt")}));
  EXPECT_EQ(side->scanned(), (std::vector<std::string>{path("src/two"), path("src/three.txt")}));
  EXPECT_EQ(run.of_type("scanned").size(), 1u);
  EXPECT_FALSE(fs::exists(sides_->root() / "src" / "one"));
  EXPECT_FALSE(fs::exists(sides_->root() / "src" / "two"));
  EXPECT_EQ(test::read_text(sides_->root() / "dest" / "two" / "inner" / "b.txt"), "b");
}

// Choosing a free name would find the source itself in the way and turn three.txt into "three
// (2).txt". The move must instead leave the paths as they are and report them as created. As
// nothing changes, the second side can use the same files.
TEST_F(TransferEngine, MoveWithinTheFolderItAlreadyLiesInChangesNothing) {
  for (Side side : {Side::local, Side::remote}) {
    auto run =
        sides_->run(sides_->side(side), sides_->side(side),
                    {path("src/one"), path("src/three.txt")}, path("src"), TransferMode::move);
    ASSERT_EQ(run.last()["type"], "done");
    EXPECT_EQ(run.created(), (std::vector<std::string>{path("src/one"), path("src/three.txt")}));
    EXPECT_EQ(run.last()["skipped"], 0);
    EXPECT_TRUE(run.of_type("scanned").empty());
    EXPECT_EQ(run.of_type("progress").size(), 1u);
  }
}

TEST_F(TransferEngine, CopyIntoItsOwnFolderMakesANumberedTwin) {
  for (Side side : {Side::local, Side::remote}) {
    auto run =
        sides_->run(sides_->side(side), sides_->side(side), {path("src/three.txt")}, path("src"));
    ASSERT_EQ(run.last()["type"], "done");
    // Both sides work on the same folder, so the remote pass finds the "three (2).txt" left by the
    // local pass and has to take the next number.
    EXPECT_EQ(run.created(), std::vector<std::string>{path(
                                 side == Side::local ? "src/three (2).txt" : "src/three (3).txt")});
  }
}

// Each case must end with a single message, the failure, and with the whole tree as it was, even
// where a valid source comes before the bad one.
TEST_F(TransferEngine, ChecksRefuseBeforeAnythingChanges) {
  // These two serve the last check: src/ab begins with the text src/a without lying inside it, so
  // the test for nesting has to compare whole path parts.
  fs::create_directories(sides_->root() / "src" / "a");
  fs::create_directories(sides_->root() / "src" / "ab");
  struct Case {
    const char* name;
    Side side;
    std::vector<std::string> sources;
    std::string dest;
    std::string kind;
    std::string message;
  };
  const Case cases[] = {
      {"local folder into itself",
       Side::local,
       {path("src/three.txt"), path("src/two")},
       path("src/two/inner"),
       "intoItself",
       "a folder cannot be copied or moved into itself: " + path("src/two")},
      {"remote folder into itself",
       Side::remote,
       {path("src/two/")},
       path("src/two"),
       "intoItself",
       "a folder cannot be copied or moved into itself: " + path("src/two")},
      {"remote root as a source",
       Side::remote,
       {path("src/one"), "/"},
       path("dest"),
       "invalidPath",
       "path does not end in a name: /"},
      {"relative remote source",
       Side::remote,
       {"src/one"},
       path("dest"),
       "invalidPath",
       "path must be absolute: src/one"},
      {"remote destination is a file",
       Side::remote,
       {path("src/one")},
       path("src/three.txt"),
       "notADirectory",
       "not a folder: " + path("src/three.txt")},
      {"missing remote source",
       Side::remote,
       {path("src/none")},
       path("dest"),
       "notFound",
       path("src/none") + ": No such file: No such file"},
      {"missing local destination",
       Side::local,
       {path("src/one")},
       path("nowhere"),
       "notFound",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = tree_of(sides_->root());
    auto run = sides_->run(sides_->side(c.side), sides_->side(c.side), c.sources, c.dest);
    EXPECT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.error_kind(), c.kind);
    // An empty message marks a case where just the kind is checked.
    if (!c.message.empty()) EXPECT_EQ(run.error_message(), c.message);
    EXPECT_EQ(tree_of(sides_->root()), before);
  }
  // A sibling whose name merely starts with the source's is not inside it.
  auto run = sides_->run(sides_->side(Side::remote), sides_->side(Side::remote), {path("src/a")},
                         path("src/ab"));
  EXPECT_EQ(run.last()["type"], "done");
}

// Moving src/two first would take b.txt away before its own turn, and a folder named twice would
// be gone the second time. Such lists are therefore refused as a whole, src/three.txt included,
// although it could be moved.
TEST_F(TransferEngine, AMoveWhoseSourcesRepeatOrNestIsRefusedBeforeAnythingMoves) {
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::string message;
  };
  const Case cases[] = {
      {"a file inside a folder that is moved too",
       {path("src/three.txt"), path("src/two"), path("src/two/inner/b.txt")},
       path("src/two/inner/b.txt") + " is inside " + path("src/two")},
      {"the same folder twice, once with a trailing slash",
       {path("src/one"), path("src/one/")},
       path("src/one") + " is inside " + path("src/one")},
  };
  // One side and two sides are both covered because a move works differently there, as a rename or
  // as a copy with removal, and the refusal must come before either.
  const std::pair<Side, Side> directions[] = {
      {Side::local, Side::local}, {Side::remote, Side::remote}, {Side::local, Side::remote}};
  for (const auto& [from, to] : directions) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (from == to ? " on one side" : " across sides"));
      auto before = tree_of(sides_->root());
      auto run = sides_->run(sides_->side(from), sides_->side(to), c.sources, path("dest"),
                             TransferMode::move);
      EXPECT_EQ(run.messages.size(), 1u);
      EXPECT_EQ(run.error_kind(), "invalidName");
      EXPECT_EQ(run.error_message(), c.message);
      EXPECT_EQ(tree_of(sides_->root()), before);
    }
  }
}

// With no sources a copy still sends its full sequence of scanned, forced progress and done, with
// zeros and an empty name. A move within one side has no scan to report, so two messages are left.
TEST_F(TransferEngine, EmptySourceListStillReportsItsEnd) {
  auto copy = sides_->run(sides_->side(Side::local), sides_->side(Side::remote), {}, path("dest"));
  ASSERT_EQ(copy.messages.size(), 3u);
  EXPECT_EQ(copy.messages[0], (json{{"type", "scanned"}, {"totalBytes", 0}, {"totalFiles", 0}}));
  EXPECT_EQ(copy.messages[1],
            (json{{"type", "progress"}, {"doneBytes", 0}, {"doneFiles", 0}, {"current", ""}}));
  EXPECT_EQ(copy.messages[2], (json{{"type", "done"}, {"created", json::array()}, {"skipped", 0}}));
  auto move = sides_->run(sides_->side(Side::local), sides_->side(Side::local), {}, path("dest"),
                          TransferMode::move);
  ASSERT_EQ(move.messages.size(), 2u);
  EXPECT_EQ(move.messages[0]["type"], "progress");
}

// A link given as a source is treated like one found inside a tree: it is counted as skipped, gets
// no entry in created, and is not removed by the move because nothing of it arrived.
TEST_F(TransferEngine, ARemoteLinkRootIsSkippedAndNotListed) {
  fs::create_symlink("three.txt", sides_->root() / "src" / "link");
  auto run = sides_->run(sides_->side(Side::remote), sides_->side(Side::local),
                         {path("src/link"), path("src/one")}, path("dest"), TransferMode::move);
  ASSERT_EQ(run.last()["type"], "done");
  EXPECT_EQ(run.created(), std::vector<std::string>{path("dest/one")});
  EXPECT_EQ(run.last()["skipped"], 1);
  EXPECT_TRUE(fs::is_symlink(sides_->root() / "src" / "link")) << "a skipped source is kept";
  EXPECT_FALSE(fs::exists(sides_->root() / "dest" / "link"));
}

// Whoever sees done must be able to rely on the id being free again. The test enters id 1 by hand,
// since it runs the task directly, and looks it up from the observer at the moment done is sent.
TEST_F(TransferEngine, RegistryEntryIsGoneBeforeTheLastMessage) {
  sides_->transfers->insert(1, CancelFlag());
  auto channel = std::make_shared<MemoryChannel>(0);
  // Starts as true, so the test also fails if done is never observed.
  std::atomic<bool> registered_at_end{true};
  auto transfers = sides_->transfers;
  channel->set_observer([&](const MemoryChannel::Message& message) {
    if (message.json["type"] == "done") {
      registered_at_end = transfers->find(1).has_value();
    }
  });
  TransferJob job{sides_->side(Side::local),
                  sides_->side(Side::local),
                  {path("src/three.txt")},
                  path("dest"),
                  TransferMode::copy,
                  channel,
                  CancelFlag(),
                  transfers,
                  1};
  block_on(transfer_task(std::move(job)));
  EXPECT_FALSE(registered_at_end);
  EXPECT_TRUE(channel->ended());
}

TEST_F(TransferEngine, ProgressFollowsTheClockNotTheChunks) {
  write_file(sides_->root() / "src" / "big.bin", big_content(6 * 1024 * 1024));
  // Every reading of the clock moves it 30 ms on.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto clock = [ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(30 * ++*ticks));
  };
  auto run =
      sides_->run(sides_->side(Side::local), sides_->side(Side::local), {path("src/big.bin")},
                  path("dest"), TransferMode::copy, CancelFlag(), clock);
  ASSERT_EQ(run.last()["type"], "done");
  auto progress = run.of_type("progress");
  // Six 1 MiB chunks and the file's end read the clock seven times after the start (ticks
  // 2..8); only readings at least 100 ms after the last message send: ticks 5 and 9 would,
  // so one unforced message, then the forced one.
  ASSERT_EQ(progress.size(), 2u);
  // The start reads 30 ms and the fourth chunk 150 ms, 120 ms later, so its message goes out; the
  // third chunk read 120 ms, only 90 ms after the start. The next would be due at 250 ms, but the
  // file's end reads 240 ms.
  EXPECT_EQ(progress[0]["doneBytes"], 4 * 1024 * 1024);
  EXPECT_EQ(progress[1]["doneBytes"], 6 * 1024 * 1024);
  EXPECT_EQ(progress[1]["doneFiles"], 1);
  EXPECT_EQ(progress[1]["current"], "big.bin");
}

}  // namespace
}  // namespace pel::test
