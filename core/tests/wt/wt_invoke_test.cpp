// The Windows Terminal commands end to end through the invoke tool, with LOCALAPPDATA pointing
// at fake Windows Terminal trees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_edits.h"
#include "wt/model/store.h"

namespace pel {
namespace {

using test::replaced;

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// Folders below LOCALAPPDATA, one for each kind of install. The answer lists installs in this
// order, whatever order a test creates them in.
constexpr const char* kStable = "Packages/Microsoft.WindowsTerminal_8wekyb3d8bbwe";
constexpr const char* kPreview = "Packages/Microsoft.WindowsTerminalPreview_8wekyb3d8bbwe";
constexpr const char* kCanary = "Packages/Microsoft.WindowsTerminalCanary_8wekyb3d8bbwe";
constexpr const char* kUnpackaged = "Microsoft/Windows Terminal";

// One settings element: 18 colours of the given red plus the two optional ones.
json scheme(const std::string& name, const std::string& red = "#BF616A") {
  json out = {{"name", name},
              {"background", "#2E3440"},
              {"foreground", "#D8DEE9"},
              {"cursorColor", "#ECEFF4"}};
  for (const char* key : {"black", "red", "green", "yellow", "blue", "purple", "cyan", "white",
                          "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue",
                          "brightPurple", "brightCyan", "brightWhite"}) {
    out[key] = "#3B4252";
  }
  // Has to follow the loop, which gives red the same filler colour as the rest. A different red is
  // how a test tells two definitions of one name apart.
  out["red"] = red;
  return out;
}

// A temporary folder tree that plays the user's machine. A test places settings, a store or
// executables in it, then runs the tool as a separate process whose environment points into the
// tree. Nothing but these files carries over from one run to the next, so files must be in place
// before invoke() or state() is called.
class WtTree {
 public:
  WtTree() {
    fs::create_directories(local());
    fs::create_directories(system_root());
  }
  fs::path local() const { return root_.path() / "local"; }
  fs::path system_root() const { return root_.path() / "Windows"; }
  fs::path store() const { return root_.path() / "data/net.ternwick.pellmora/wt-profiles.json"; }
  // Tests compare this text with settingsPath and with the start of warnings, so it has to be
  // spelled as the tool spells it, hence the normalised form. The packaged installs keep their
  // settings one level deeper, in LocalState.
  std::string settings_path(const std::string& install) const {
    return (local() / install / (install == kUnpackaged ? "" : "LocalState") / "settings.json")
        .lexically_normal()
        .string();
  }
  void write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    test::write_text(path, text);
  }
  void settings(const std::string& install, const std::string& text) const {
    write(settings_path(install), text);
  }

  // Runs pellmora-invoke with `args` and the tree's environment; `extra` overrides it.
  test::ProcessResult invoke(const std::vector<std::string>& args,
                             std::map<std::string, std::string> extra = {},
                             const std::string& input = "",
                             const std::optional<fs::path>& working_dir = std::nullopt) const {
    // PATH names a folder that does not exist, so a wt.exe or ssh.exe of the host cannot slip into
    // the answers.
    std::map<std::string, std::string> env = {
        {"HOME", (root_.path() / "home").string()},
        {"XDG_DATA_HOME", (root_.path() / "data").string()},
        {"LOCALAPPDATA", local().string()},
        {"SystemRoot", system_root().string()},
        {"PATH", "/nonexistent"},
    };
    // Assignment by key replaces a default, whereas insert would keep it; tests rely on this to
    // supply their own PATH or LOCALAPPDATA.
    for (auto& [key, value] : extra) env[key] = value;
    std::vector<std::string> argv;
    // env changes the folder and then starts the tool, which leaves the test process in its own
    // folder. PELLMORA_INVOKE_PATH must therefore be absolute, or it would be looked up from the
    // new folder.
    if (working_dir) argv = {"/usr/bin/env", "-C", working_dir->string()};
    argv.push_back(PELLMORA_INVOKE_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, env, input);
  }
  json state(std::map<std::string, std::string> extra = {},
             const std::optional<fs::path>& working_dir = std::nullopt) const {
    auto result = invoke({"wt_state", "{}"}, std::move(extra), "", working_dir);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // With exceptions off, output that is not JSON gives a discarded value instead of throwing
    // here, so a failed run is first reported with its exit code and output.
    return json::parse(result.out, nullptr, false);
  }

 private:
  test::TempDir root_;
};

// Keeps the order of the answer, so callers can check import order as well as content.
std::vector<std::string> user_scheme_names(const json& state) {
  std::vector<std::string> names;
  for (const auto& entry : state["schemes"]) {
    if (entry["source"] == "user") names.push_back(entry["name"]);
  }
  return names;
}

// The result points into `state` and is valid as long as that object lives unchanged. It is null
// when no scheme has the name, so a test that dereferences it directly must expect the scheme to
// be there.
const json* scheme_named(const json& state, const std::string& name) {
  for (const auto& entry : state["schemes"]) {
    if (entry["name"] == name) return &entry;
  }
  return nullptr;
}

TEST(WtStateInvoke, WithoutWindowsTerminalOnlyTheFixedSchemesAreListed) {
  WtTree tree;
  auto state = tree.state();
  EXPECT_EQ(state["supported"], true);
  EXPECT_EQ(state["installs"], json::array());
  EXPECT_EQ(
      state["fragmentPath"],
      (tree.local() / "Microsoft/Windows Terminal/Fragments/Pellmora/pellmora.json").string());
  EXPECT_TRUE(state["wtPath"].is_null());
  EXPECT_TRUE(state["sshPath"].is_null());
  EXPECT_EQ(state["profiles"], json::array());
  // Stops the test before index 12 is read from a shorter list. The fixed schemes begin with the
  // app's own and end with the builtin CGA.
  ASSERT_EQ(state["schemes"].size(), 13u);
  EXPECT_EQ(state["schemes"][0]["source"], "pel");
  EXPECT_EQ(state["schemes"][12]["name"], "CGA");
  EXPECT_EQ(state["schemes"][12]["source"], "builtin");
  EXPECT_EQ(state["warnings"], json::array());
  std::vector<std::string> keys;
  // Plain nlohmann::json sorts object keys, so it would put fragmentPath first whatever the tool
  // printed. ordered_json keeps the order of the text.
  auto ordered = nlohmann::ordered_json::parse(tree.invoke({"wt_state", "{}"}).out);
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("supported", "installs", "fragmentPath", "wtPath", "sshPath",
                                "profiles", "schemes", "warnings"))
      << "the answer keeps its key order";
  EXPECT_FALSE(fs::exists(tree.store())) << "the state never writes the store";
}

TEST(WtStateInvoke, EveryInstallIsListedAndItsSchemesImportedOnce) {
  WtTree tree;
  // Stable: a byte-order mark, both kinds of comment, trailing commas, "//" inside a string.
  tree.settings(kStable,
                "\xEF\xBB\xBF// Windows Terminal settings\n{\n  \"profiles\": {\"list\": "
                "[{\"commandline\": \"cmd /c echo http://x\",},],},\n  /* the schemes */\n"
                "  \"schemes\": [" +
                    scheme("Nord").dump() + ",\n " + scheme("Shared").dump() +
                    ", // last\n  ],\n}\n");
  // Preview: the package is there, its settings are not.
  fs::create_directories(tree.local() / kPreview);
  // Canary: the shared name again, and three elements that are refused.
  auto no_bright_white = scheme("Half");
  no_bright_white.erase("brightWhite");
  // Three elements are refused: both copies of "Half", which shows that repeats are counted one by
  // one, and "Bad Red", whose colour has five digits instead of six. The second "Shared" is valid
  // and merely loses to the earlier one, so it is not part of the count.
  tree.settings(kCanary, json{{"schemes",
                               {scheme("Shared", "#000000"), no_bright_white, no_bright_white,
                                scheme("Bad Red", "#12345"), scheme("Canary Only")}}}
                             .dump());
  // Unpackaged: name rules.
  auto tab_at_end = scheme("Tabbed\t");
  // A name of 128 characters passes and one of 129 does not. A name of spaces alone and a tab in
  // the middle are refused too, which makes three, while a tab at the very end is accepted and
  // kept.
  tree.settings(kUnpackaged, json{{"schemes",
                                   {scheme(std::string(128, 'n')), scheme(std::string(129, 'n')),
                                    scheme("   "), scheme("Tab\tInside"), tab_at_end}}}
                                 .dump());

  auto state = tree.state();
  ASSERT_EQ(state["installs"].size(), 4u) << state.dump(1);
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro's arguments at the commas.
  EXPECT_EQ(state["installs"][0], (json{{"kind", "stable"},
                                        {"label", "Windows Terminal"},
                                        {"settingsPath", tree.settings_path(kStable)},
                                        {"hasSettings", true}}));
  EXPECT_EQ(state["installs"][1]["kind"], "preview");
  EXPECT_EQ(state["installs"][1]["label"], "Windows Terminal Preview");
  EXPECT_EQ(state["installs"][1]["hasSettings"], false);
  EXPECT_EQ(state["installs"][2]["label"], "Windows Terminal Canary");
  EXPECT_EQ(state["installs"][3]["kind"], "unpackaged");
  // No locale was set, so this also fixes Russian as the language of a fresh start.
  EXPECT_EQ(state["installs"][3]["label"], "Windows Terminal (без пакета)");

  // Names follow install order and, within an install, file order: two from stable, one from
  // canary, two from unpackaged. The fixed schemes are filtered out by their source.
  EXPECT_THAT(user_scheme_names(state),
              ElementsAre("Nord", "Shared", "Canary Only", std::string(128, 'n'), "Tabbed\t"));
  EXPECT_EQ((*scheme_named(state, "Shared"))["red"], "#BF616A") << "stable's definition wins";
  // Warnings come one per settings file with a total, not one per element. Elements refused for
  // their name share the wording about colours.
  EXPECT_EQ(state["warnings"],
            (json{tree.settings_path(kCanary) +
                      ": skipped 3 color scheme(s) with missing or invalid colors",
                  tree.settings_path(kUnpackaged) +
                      ": skipped 3 color scheme(s) with missing or invalid colors"}));
}

TEST(WtStateInvoke, SettingsThatCannotBeUnderstoodBecomeWarnings) {
  WtTree tree;
  // Trailing commas are tolerated, but a second comma in a row is not. It stands at column 16,
  // which is the place the warning must name.
  tree.settings(kStable, "{\"schemes\": [1,,]}");
  // Valid JSON whose schemes are not a list gives neither schemes nor a warning, so of these four
  // installs just stable and preview are expected to warn.
  tree.settings(kCanary, "{\"schemes\": {\"name\": \"Not a list\"}}");
  tree.settings(kPreview, "{\"profiles\": [], \"schemes\": [\"caf\xE9\"]}");
  fs::create_directories(tree.settings_path(kUnpackaged));  // a folder, not a file

  auto state = tree.state();
  ASSERT_EQ(state["installs"].size(), 3u) << "the folder is no unpackaged install";
  // hasSettings says that a settings file is there, not that it could be understood.
  for (const auto& install : state["installs"]) EXPECT_EQ(install["hasSettings"], true);
  // The preview file was written last but its warning comes second, since warnings follow install
  // order.
  ASSERT_EQ(state["warnings"].size(), 2u) << state["warnings"].dump(1);
  EXPECT_THAT(state["warnings"][0].get<std::string>(),
              StartsWith(tree.settings_path(kStable) + ": parse error at line 1, column 16"));
  EXPECT_EQ(state["warnings"][1], tree.settings_path(kPreview) + ": not valid UTF-8 text");
  EXPECT_EQ(user_scheme_names(state), std::vector<std::string>{});
}

TEST(WtStateInvoke, FilesPastTheSizeLimitAreRefusedWithTheirPath) {
  WtTree tree;
  // Valid JSON, only too large: white space after a document.
  const std::string oversized = "{}" + std::string(wt::kWtFileLimit, ' ');
  tree.settings(kStable, oversized);
  tree.settings(kPreview, "{\"schemes\": [" + scheme("Nord").dump() + "]}");
  auto state = tree.state();
  // nlohmann reads braces around one string as an array of one element, which is the shape of the
  // warnings list.
  EXPECT_EQ(state["warnings"], (json{tree.settings_path(kStable) + " is larger than 8 MiB"}));
  EXPECT_EQ(user_scheme_names(state), std::vector<std::string>{"Nord"});

  // The same text in the store fails the whole command, whereas in a settings file it costs a
  // warning and the other installs are still read.
  tree.write(tree.store(), oversized);
  auto result = tree.invoke({"wt_state", "{}"});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_THAT(result.out + result.err, HasSubstr(tree.store().string() + " is larger than 8 MiB"));
}

TEST(WtStateInvoke, StoredProfilesComeWithTheirGuidAndCommand) {
  WtTree tree;
  tree.write(tree.store(), R"({"version": 1, "profiles": [
    {"id": "p1", "name": "Prod", "kind": "ssh", "host": "prod-1", "colorScheme": "PEL Dark"},
    {"id": "p2", "name": "Shell", "kind": "command", "commandline": "pwsh -NoLogo",
     "fontSize": 11}
  ], "schemes": [{"name": "Nord", "background": "#0", "foreground": "#0", "black": "#0",
    "red": "#0", "green": "#0", "yellow": "#0", "blue": "#0", "purple": "#0", "cyan": "#0",
    "white": "#0", "brightBlack": "#0", "brightRed": "#0", "brightGreen": "#0",
    "brightYellow": "#0", "brightBlue": "#0", "brightPurple": "#0", "brightCyan": "#0",
    "brightWhite": "#0"}]})");
  // Taken before the run, because loading renames "PEL Dark" in memory and the test must show that
  // a read-only command leaves the file's bytes alone.
  auto before = test::read_text(tree.store());

  auto state = tree.state();
  ASSERT_EQ(state["profiles"].size(), 2u);
  // The answer holds the stored fields, with null for unset ones, plus guid and command, which are
  // derived from the profile and are not in the store. The GUID is the one the unit test expects
  // for the id "p1".
  EXPECT_EQ(state["profiles"][0], (json{{"id", "p1"},
                                        {"name", "Prod"},
                                        {"kind", "ssh"},
                                        {"host", "prod-1"},
                                        {"commandline", nullptr},
                                        {"startingDirectory", nullptr},
                                        {"icon", nullptr},
                                        {"colorScheme", "Pellmora Dark"},
                                        {"tabColor", nullptr},
                                        {"fontFace", nullptr},
                                        {"fontSize", nullptr},
                                        {"guid", "{64b5c85e-81e6-5163-b84a-05c45dce9455}"},
                                        {"command", "ssh.exe prod-1"}}));
  // nlohmann compares 11 and 11.0 as equal, so this checks the value and not how it is spelled.
  EXPECT_EQ(state["profiles"][1]["fontSize"], 11.0);
  EXPECT_EQ(state["profiles"][1]["command"], "pwsh -NoLogo");
  // The scheme comes from the store alone, as this tree has no install. Its "#0" colours are
  // accepted there, although a settings file with a five-digit colour is refused.
  EXPECT_EQ(user_scheme_names(state), std::vector<std::string>{"Nord"});
  EXPECT_FALSE((*scheme_named(state, "Nord")).contains("cursorColor"));
  EXPECT_EQ(test::read_text(tree.store()), before) << "the legacy name is not written back";
}

TEST(WtStateInvoke, ExecutablesAreFoundInTheirFoldersOrOnAbsolutePathEntries) {
  WtTree tree;
  auto planted = tree.local().parent_path() / "work";
  tree.write(planted / "bin/wt.exe", "");
  tree.write(planted / "bin/ssh.exe", "");
  // From the working folder "work", the relative and empty entries would name the planted tools.
  auto state = tree.state({{"PATH", ":bin:./bin"}}, planted);
  EXPECT_TRUE(state["wtPath"].is_null());
  EXPECT_TRUE(state["sshPath"].is_null());

  // The same executables are found once their folder is given as an absolute path, after an entry
  // that does not exist has been passed over.
  state = tree.state({{"PATH", "/nonexistent:" + (planted / "bin").string()}}, planted);
  EXPECT_EQ(state["wtPath"], (planted / "bin/wt.exe").string());
  EXPECT_EQ(state["sshPath"], (planted / "bin/ssh.exe").string());

  // With both tools also in their usual folders and PATH still naming the other copies, the usual
  // folders must win.
  tree.write(tree.local() / "Microsoft/WindowsApps/wt.exe", "");
  tree.write(tree.system_root() / "System32/OpenSSH/ssh.exe", "");
  state = tree.state({{"PATH", (planted / "bin").string()}});
  EXPECT_EQ(state["wtPath"], (tree.local() / "Microsoft/WindowsApps/wt.exe").string());
  EXPECT_EQ(state["sshPath"], (tree.system_root() / "System32/OpenSSH/ssh.exe").string());
}

TEST(WtStateInvoke, TheUnpackagedLabelFollowsTheMessageLanguage) {
  WtTree tree;
  tree.settings(kUnpackaged, "{}");
  // The first command comes from the arguments and three more from the input, one per line, all in
  // one process. Their answers are printed one per line too, so the two states are at index 1 and
  // 3. A label kept from the first wt_state would show up as English in the second.
  auto result = tree.invoke({"--script", "app_set_locale", R"({"locale": "en"})"}, {},
                            "{\"cmd\":\"wt_state\"}\n"
                            "{\"cmd\":\"app_set_locale\",\"args\":{\"locale\":\"ru\"}}\n"
                            "{\"cmd\":\"wt_state\"}\n");
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  std::vector<json> lines;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[1]["ok"]["installs"][0]["label"], "Windows Terminal (unpackaged)");
  EXPECT_EQ(lines[3]["ok"]["installs"][0]["label"], "Windows Terminal (без пакета)");
}

TEST(WtStateInvoke, FailsWithoutAnAbsoluteLocalAppDataFolder) {
  WtTree tree;
  // A relative folder such as AppData/Local is refused instead of being resolved against the
  // working folder, and the command fails before giving any state.
  for (const char* local : {"", "AppData/Local"}) {
    auto result = tree.invoke({"wt_state", "{}"}, {{"LOCALAPPDATA", local}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(json::parse(result.out),
              (json{{"kind", "other"},
                    {"message", "local app data folder: LOCALAPPDATA is not an absolute path"}}))
        << local;
  }
}

TEST(WtStateInvoke, AMalformedStoreFailsTheCommandWithItsPath) {
  WtTree tree;
  // A profile without `kind` makes the whole command fail, where a broken settings file would be a
  // warning. Column 38 is the closing brace of the profile, the point at which the field is known
  // to be missing.
  tree.write(tree.store(), "{\"profiles\": [{\"id\": \"a\", \"name\": \"A\"}]}");
  auto result = tree.invoke({"wt_state", "{}"});
  EXPECT_EQ(result.exit_code, 1);
  auto record = json::parse(result.out);
  EXPECT_EQ(record["kind"], "other");
  EXPECT_EQ(record["message"],
            tree.store().string() + ": missing field `kind` at line 1 column 38");
}

// The store after one save, with @ID@ in place of the generated id. Unset fields are written as
// null, and the 12 from the request becomes 12.0.
const char* const kSavedStore = R"({
  "version": 1,
  "profiles": [
    {
      "id": "@ID@",
      "name": "Prod",
      "kind": "ssh",
      "host": "prod-1",
      "commandline": null,
      "startingDirectory": null,
      "icon": null,
      "colorScheme": null,
      "tabColor": null,
      "fontFace": null,
      "fontSize": 12.0
    }
  ],
  "schemes": []
}
)";

// The fragment Windows Terminal reads, with @GUID@ in place of the profile's GUID. Unlike in the
// store, unset fields are left out, the font size sits in a nested font object, and kind and host
// have become a finished commandline. Both of the app's own schemes are included although the
// profile names neither.
const char* const kSavedFragment = R"({
  "profiles": [
    {
      "guid": "@GUID@",
      "name": "Prod",
      "commandline": "ssh.exe prod-1",
      "font": {
        "size": 12.0
      }
    }
  ],
  "schemes": [
    {
      "name": "Pellmora Dark",
      "background": "#09090B",
      "foreground": "#E4E4E7",
      "cursorColor": "#E4E4E7",
      "selectionBackground": "#3F3F46",
      "black": "#18181B",
      "red": "#F87171",
      "green": "#4ADE80",
      "yellow": "#FACC15",
      "blue": "#60A5FA",
      "purple": "#C084FC",
      "cyan": "#22D3EE",
      "white": "#E4E4E7",
      "brightBlack": "#52525B",
      "brightRed": "#FCA5A5",
      "brightGreen": "#86EFAC",
      "brightYellow": "#FDE047",
      "brightBlue": "#93C5FD",
      "brightPurple": "#D8B4FE",
      "brightCyan": "#67E8F9",
      "brightWhite": "#FAFAFA"
    },
    {
      "name": "Pellmora Light",
      "background": "#FAFAFA",
      "foreground": "#18181B",
      "cursorColor": "#18181B",
      "selectionBackground": "#D4D4D8",
      "black": "#18181B",
      "red": "#DC2626",
      "green": "#15803D",
      "yellow": "#A16207",
      "blue": "#2563EB",
      "purple": "#9333EA",
      "cyan": "#0E7490",
      "white": "#E4E4E7",
      "brightBlack": "#71717A",
      "brightRed": "#EF4444",
      "brightGreen": "#16A34A",
      "brightYellow": "#CA8A04",
      "brightBlue": "#3B82F6",
      "brightPurple": "#A855F7",
      "brightCyan": "#0891B2",
      "brightWhite": "#FFFFFF"
    }
  ]
}
)";

TEST(WtSaveInvoke, ANewSshProfileWritesTheStoreAndTheFragment) {
  WtTree tree;
  // The request has no id, so the tool has to make one. The tree holds neither the store's folder
  // nor the fragment's, so saving must create both.
  auto result = tree.invoke(
      {"wt_profile_save",
       R"({"profile": {"name": "Prod", "kind": "ssh", "host": "prod-1", "fontSize": 12}})"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  auto state = json::parse(result.out);
  ASSERT_EQ(state["profiles"].size(), 1u);
  // The id differs between runs, so it is taken from the answer and put into the expected text.
  // This also checks that the answer and the file agree on it.
  const std::string id = state["profiles"][0]["id"];
  EXPECT_EQ(test::read_text(tree.store()), replaced(kSavedStore, "@ID@", id));
  // The GUID in the fragment must be the one in the answer, since it ties the saved profile to the
  // entry Windows Terminal shows.
  EXPECT_EQ(
      test::read_text(tree.local() / "Microsoft/Windows Terminal/Fragments/Pellmora/pellmora.json"),
      replaced(kSavedFragment, "@GUID@", state["profiles"][0]["guid"].get<std::string>()));
  EXPECT_EQ(state["warnings"], json::array());
}

}  // namespace
}  // namespace pel
