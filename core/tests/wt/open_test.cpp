// Opening a profile: the wt.exe arguments, and wt.exe started through the command with a
// script standing in for it.
#include "wt/open.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "support/wait.h"
#include "util/app_error.h"
#include "util/unique_fd.h"
#include "wt/wt_app.h"

namespace pel::wt {
namespace {

using test_support::json;
using test_support::WtApp;
using ::testing::ElementsAre;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

// Handed to wt_new_tab_args as it is, so these cases do not depend on how profile_guid derives a
// guid from an id.
const std::string kGuid = "{64b5c85e-81e6-5163-b84a-05c45dce9455}";

// wt.exe takes a bare semicolon as the end of one command and the start of the next, so a
// semicolon inside an argument needs a backslash before it to stay part of that argument.
TEST(WtNewTabArgs, FollowTheProfileAndEscapeEverySemicolon) {
  // The name with a semicolon is listed unescaped: a scheme is looked up by its plain name, and
  // the backslash is added only when the argument is written.
  const Words known = {"Campbell", "One Half Dark", "Semi;colon"};
  auto ssh = [](std::optional<std::string> scheme) {
    auto profile = test_support::ssh_profile("p1", "prod-1");
    profile.tab_color = "#1E90FF";
    profile.color_scheme = std::move(scheme);
    return profile;
  };
  // Built from an ssh profile, so the kind has to be changed and the host cleared before the
  // command fields mean anything.
  auto command = [](std::string line, std::optional<std::string> folder) {
    auto profile = test_support::ssh_profile("p1", "");
    profile.kind = ProfileKind::command;
    profile.host.reset();
    profile.commandline = std::move(line);
    profile.starting_directory = std::move(folder);
    return profile;
  };
  struct Case {
    const char* name;
    Profile profile;
    Words args;
  };
  // A scheme missing from the known names costs only its --colorScheme option; the tab still
  // opens. A command line is split into words first, with quotes removed, and escaped afterwards:
  // pwsh -NoLogo -Command "Get-Date; exit" becomes four words, the last being Get-Date\; exit. The
  // -- keeps the command's own switches, such as /x, apart from the options of new-tab.
  const Case cases[] = {
      {"ssh with a colour and a known scheme",
       ssh("Campbell"),
       {"new-tab", "--profile", kGuid, "--tabColor", "#1E90FF", "--colorScheme", "Campbell", "--",
        "ssh.exe", "prod-1"}},
      {"the own scheme is not known to Windows Terminal",
       ssh("Pellmora Dark"),
       {"new-tab", "--profile", kGuid, "--tabColor", "#1E90FF", "--", "ssh.exe", "prod-1"}},
      {"a known name with a semicolon",
       ssh("Semi;colon"),
       {"new-tab", "--profile", kGuid, "--tabColor", "#1E90FF", "--colorScheme", "Semi\\;colon",
        "--", "ssh.exe", "prod-1"}},
      {"a quoted command with a semicolon",
       command(R"(pwsh -NoLogo -Command "Get-Date; exit")", std::nullopt),
       {"new-tab", "--profile", kGuid, "--", "pwsh", "-NoLogo", "-Command", "Get-Date\\; exit"}},
      {"a starting folder with a semicolon",
       command("cmd", "C:\\a;b"),
       {"new-tab", "--profile", kGuid, "--startingDirectory", "C:\\a\\;b", "--", "cmd"}},
      {"a quoted program path",
       command(R"("C:\Program Files\app.exe" /x)", std::nullopt),
       {"new-tab", "--profile", kGuid, "--", R"(C:\Program Files\app.exe)", "/x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wt_new_tab_args(c.profile, kGuid, known), c.args) << c.name;
  }
  // An unset host gives an empty last argument, so the argument list can be built even from a
  // profile that no check has passed.
  Profile no_host;
  no_host.kind = ProfileKind::ssh;
  EXPECT_THAT(wt_new_tab_args(no_host, kGuid, known),
              ElementsAre("new-tab", "--profile", kGuid, "--", "ssh.exe", ""));
}

TEST(WtKnownSchemes, BuiltInNamesThenImportedOnes) {
  auto names = known_scheme_names(schemes_from_table(builtin_wt_schemes),
                                  {test_support::user_scheme("Nord")});
  // Eleven names come from the built-in table and one from the imported scheme, which goes last.
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "Campbell");
  EXPECT_EQ(names.back(), "Nord");
}

// Processes whose parent is this test and whose command name is wt.exe, zombies included.
std::vector<pid_t> wt_children() {
  // A process that has ended keeps its /proc entry until its parent waits for it, so a wt.exe that
  // was never reaped still turns up here.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Entries such as self or meminfo are not process ids. Skipping them also means that std::stoi
    // below gets digits only.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with plain calls: the process may end while it is read.
    UniqueFd file(::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
    // One read is enough even if the line is cut off, because the name, state and parent stand at
    // its start.
    char buffer[1024];
    const auto size = file.valid() ? ::read(file.get(), buffer, sizeof buffer) : -1;
    if (size <= 0) continue;
    const std::string stat(buffer, static_cast<std::size_t>(size));
    // The command name stands in parentheses and may contain spaces and parentheses itself, so the
    // last closing one ends it. In 42 (a) b) S 7 the name is a) b, and the text two characters
    // past that parenthesis gives state S and parent 7.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    // Stays 0 when the text cannot be parsed, which does not match this process's own id.
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == "wt.exe") {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// Gives each test a fake wt.exe in the WindowsApps folder and one saved ssh profile to open. The
// tests learn what happened from files beside the fake: args holds the arguments of the last
// start, starts gets a line for each start, and a file named hold keeps the fake running.
class WtOpen : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so wt and profile are ready here although they
  // are declared further down. The id is made by the save and can only be taken from its answer.
  WtOpen() {
    test_support::write_fake_wt(wt.windows_apps_wt());
    id = wt.save(profile)["profiles"][0]["id"];
  }
  // The arguments the fake wt.exe in `folder` was last started with.
  Words started_with(const fs::path& folder) {
    // wt_open answers without waiting for wt.exe to finish, so the file may not be there yet when
    // the call returns.
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(folder / "args"); }));
    std::istringstream lines(test::read_text(folder / "args"));
    Words args;
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    // Removed so that the next open waits for its own file and does not read these arguments
    // again.
    fs::remove(folder / "args");
    return args;
  }
  // A successful answer is null and says nothing about the program started, so the arguments come
  // from the file that the fake in folder leaves.
  Words open_and_wait(const fs::path& folder) {
    auto answer = wt.call("wt_open", {{"id", id}});
    EXPECT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_TRUE(answer.value.is_null());
    return started_with(folder);
  }
  fs::path apps() const { return wt.windows_apps_wt().parent_path(); }

  WtApp wt;
  json profile = {{"name", "Prod"},
                  {"kind", "ssh"},
                  {"host", "prod-1"},
                  {"tabColor", "#1E90FF"},
                  {"colorScheme", "Campbell"}};
  std::string id;
};

TEST_F(WtOpen, StartsWtWithTheProfilesArguments) {
  const auto guid = profile_guid(id);
  EXPECT_THAT(open_and_wait(apps()),
              ElementsAre("new-tab", "--profile", guid, "--tabColor", "#1E90FF", "--colorScheme",
                          "Campbell", "--", "ssh.exe", "prod-1"));

  // A scheme imported from an install's settings is known; the command words are split.
  wt.write(wt.local() / test_support::kStableSettings,
           json{{"schemes", {test_support::scheme_json("Nord")}}}.dump());
  // The save reuses the id, so the ssh profile turns into a command profile with the same guid. A
  // save replaces the whole profile: tabColor is not given here, and --tabColor is gone from the
  // arguments below.
  wt.save({{"id", id},
           {"name", "Shell"},
           {"kind", "command"},
           {"commandline", R"(pwsh -NoLogo -Command "Get-Date; exit")"},
           {"startingDirectory", "C:\\a;b"},
           {"colorScheme", "Nord"}});
  EXPECT_THAT(
      open_and_wait(apps()),
      ElementsAre("new-tab", "--profile", guid, "--colorScheme", "Nord", "--startingDirectory",
                  "C:\\a\\;b", "--", "pwsh", "-NoLogo", "-Command", "Get-Date\\; exit"));
}

TEST_F(WtOpen, WtOnPathServesWhenWindowsAppsHasNone) {
  // The WindowsApps copy is preferred, so it has to go before PATH is consulted.
  fs::remove(wt.windows_apps_wt());
  auto on_path = wt.root() / "bin";
  test_support::write_fake_wt(on_path / "wt.exe");
  // The first entry does not exist, which must not end the search before the second one is tried.
  wt.env().set("PATH", "/nonexistent:" + on_path.string());
  EXPECT_EQ(open_and_wait(on_path).front(), "new-tab");

  fs::remove(on_path / "wt.exe");
  auto answer = wt.call("wt_open", {{"id", id}});
  EXPECT_EQ(answer.error_kind(), "other");
  EXPECT_EQ(answer.error_message(),
            "wt.exe was not found: install Windows Terminal from the Microsoft Store");
}

TEST_F(WtOpen, AnUnknownIdStartsNothing) {
  auto answer = wt.call("wt_open", {{"id", "x"}});
  EXPECT_EQ(answer.error_kind(), "other");
  EXPECT_EQ(answer.error_message(), "no profile x");
  // A start shows up only after some delay, so looking for files right after the refusal proves
  // little. This open runs to its end first, and the count then has to be exactly its own start.
  open_and_wait(apps());
  std::istringstream starts(test::read_text(apps() / "starts"));
  int count = 0;
  for (std::string line; std::getline(starts, line);) ++count;
  EXPECT_EQ(count, 1) << "only the open of a known id started wt.exe";
}

// The store is a plain JSON file that can change between a save and an open, so wt_open runs the
// field checks again on what it loads. Without them a host such as -oProxyCommand=calc.exe would
// reach ssh.exe as an option.
TEST_F(WtOpen, AHandEditedProfileIsCheckedAsASaveWouldBeBeforeWtStarts) {
  struct Case {
    const char* label;
    json fields;  // replacing the stored profile's
    std::string reason;
  };
  // An ssh tab has no use for a starting folder, yet a line break in one is still refused, so
  // fields are checked before the unused ones are dropped.
  const Case cases[] = {
      {"a host that ssh.exe reads as an option",
       {{"host", "-oProxyCommand=calc.exe"}},
       "SSH host alias"},
      {"a host with a space", {{"host", "prod-1 -v"}}, "SSH host alias"},
      {"a command with a line break",
       {{"kind", "command"}, {"commandline", "pwsh\r\ncalc.exe"}},
       "command: up to 1024 characters on one line"},
      {"a tab colour that is no colour", {{"tabColor", "red --help"}}, "tab color must be #RRGGBB"},
      {"an empty name", {{"name", ""}}, "profile name: 1–64 characters, no control characters"},
      {"an ssh profile's starting folder with a line break",
       {{"startingDirectory", "C:\\a\r\nb"}},
       "starting directory"},
      {"a command's starting folder with a line break",
       {{"kind", "command"}, {"commandline", "cmd"}, {"startingDirectory", "C:\\a\nb"}},
       "starting directory"},
  };
  const json saved = wt.read_json(wt.store());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Copied afresh from the saved store, so one case's bad field does not leak into the next.
    json edited = saved;
    edited["profiles"][0].update(c.fields);
    wt.write(wt.store(), edited.dump(2));
    auto answer = wt.call("wt_open", {{"id", id}});
    // The kind is other, where a save reports invalidName for the same field. The check's own text
    // is kept inside the message.
    EXPECT_EQ(answer.error_kind(), "other");
    EXPECT_EQ(answer.error_message(), "the stored profile " + id + " cannot be opened: " +
                                          AppError::invalid(c.reason).message());
    EXPECT_FALSE(fs::exists(apps() / "starts")) << "wt.exe was started";
  }
  // Putting the saved store back makes the same id open again, so the refusals came from the
  // edited fields alone.
  wt.write(wt.store(), saved.dump(2));
  EXPECT_EQ(open_and_wait(apps()).back(), "prod-1");
}

// What starts is the profile as the checks leave it, not the file's text: trimmed, the tab
// colour in capitals, and none of the fields an ssh tab does not use.
TEST_F(WtOpen, AProfileEditedOnDiskAfterItsSaveStartsAsChecked) {
  json edited = wt.read_json(wt.store());
  // update replaces only the keys it names, so colorScheme is still Campbell from the save and
  // appears in the arguments.
  edited["profiles"][0].update({{"host", "  prod-2\t"},
                                {"tabColor", " #1e90ff"},
                                {"startingDirectory", "C:\\Users\\me"},
                                {"commandline", "calc.exe"}});
  wt.write(wt.store(), edited.dump(2));
  EXPECT_THAT(open_and_wait(apps()),
              ElementsAre("new-tab", "--profile", profile_guid(id), "--tabColor", "#1E90FF",
                          "--colorScheme", "Campbell", "--", "ssh.exe", "prod-2"));
}

TEST_F(WtOpen, AnswersWhileWtRunsAndLeavesNoZombie) {
  // Keeps the fake from ending, so that the answer and the arguments arrive while the process is
  // still alive.
  wt.write(apps() / "hold", "");
  open_and_wait(apps());
  auto running = wt_children();
  ASSERT_EQ(running.size(), 1u) << "answered while wt.exe still runs";
  // Signal 0 delivers nothing; it only asks whether the process exists and may be signalled.
  EXPECT_EQ(::kill(running[0], 0), 0);
  fs::remove(apps() / "hold");
  // wt_children counts zombies too, so an empty list means that the child has ended and has also
  // been waited for.
  EXPECT_TRUE(test::wait_until([] { return wt_children().empty(); }));

  // A child left unreaped by any of these opens would stay in the list, so the wait below covers
  // all twenty.
  for (int i = 0; i < 20; ++i) open_and_wait(apps());
  EXPECT_TRUE(test::wait_until([] { return wt_children().empty(); }))
      << wt_children().size() << " left";
}

}  // namespace
}  // namespace pel::wt
