// The module folders under core/src include each other in one direction only. Every module has a
// floor: the list of modules it may include besides its own files. The plumbing in lib/ and the
// helpers in util/ sit at the bottom, start-up in app/ at the top, and only the window host (and
// the program's entry point) sees host/. A module's commands are its own: only start-up, which
// registers them, includes another module's command files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

// Where a source file sits: its module folder (the first folder under src/), or "" for a file
// directly under src/ (the entry point).
std::string module_of(const fs::path& relative) {
  auto first = relative.begin();
  if (std::next(first) == relative.end()) return "";
  return first->string();
}

using ModuleSet = std::set<std::string>;

// What each module may include, besides itself. The ground (util, lib, platform, fs) is listed in
// full for every module above it.
const std::map<std::string, ModuleSet>& floors() {
  static const ModuleSet ground = {"util", "lib", "platform", "fs"};
  static const auto above_ground = [](ModuleSet more) {
    more.insert(ground.begin(), ground.end());
    return more;
  };
  static const std::map<std::string, ModuleSet> table = {
      {"util", {}},
      {"lib", {"util"}},
      {"platform", {"util", "lib"}},
      {"fs", {"util", "lib", "platform"}},
      {"api", above_ground({})},
      {"stores", above_ground({})},
      {"ssh", above_ground({})},
      {"wt", above_ground({})},
      {"update", above_ground({"api"})},
      {"panel", above_ground({"api"})},
      {"account", above_ground({"api"})},
      {"host", above_ground({"api"})},
      {"transfer", above_ground({"ssh"})},
      {"diag", above_ground({"ssh", "stores"})},
      {"sync", above_ground({"api", "ssh", "stores"})},
      {"app", above_ground({"api", "stores", "ssh", "wt", "update", "panel", "account", "transfer",
                            "diag", "sync"})},
  };
  return table;
}

// A file that registers a module's commands, or declares what its commands call.
bool is_command_file(const std::string& target) {
  static const std::regex command_file(R"re(_commands\.(h|cpp)$)re");
  return std::regex_search(target, command_file);
}

// Why the include is refused, or "" when it is allowed.
std::string refusal(const std::string& from, const std::string& to, const std::string& target) {
  if (from.empty() || from == to) return "";  // the entry point assembles everything
  auto floor = floors().find(from);
  if (floor == floors().end()) return "a module without a floor";
  if (!floor->second.contains(to)) return "above its floor";
  if (is_command_file(target) && from != "app") return "another module's commands";
  return "";
}

// "file: includes target" for every include of a project header that points the wrong way.
std::vector<std::string> wrong_way_includes(const fs::path& source_root) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([a-z_]+)/([^"]+)")re");
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
    if (!entry.is_regular_file()) continue;
    auto extension = entry.path().extension();
    if (extension != ".h" && extension != ".cpp") continue;
    auto relative = fs::relative(entry.path(), source_root);
    std::string from = module_of(relative);
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, match, include_line)) continue;
      if (!fs::is_directory(source_root / match[1].str())) continue;  // not one of ours
      const auto why = refusal(from, match[1].str(), match[2].str());
      if (!why.empty())
        found.push_back(relative.string() + ": includes " + match[1].str() + "/" + match[2].str() +
                        " (" + why + ")");
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(IncludeDirection, TheSourceTreeHasNoWrongWayInclude) {
  auto found = wrong_way_includes(fs::path(PELLMORA_SOURCE_DIR) / "core" / "src");
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// Every module folder has a floor, and the floors point down only: no module can reach itself
// through them, so the table cannot hide a circle.
TEST(IncludeDirection, EveryModuleHasAFloorAndTheFloorsPointDown) {
  const auto source_root = fs::path(PELLMORA_SOURCE_DIR) / "core" / "src";
  std::vector<std::string> without_floor;
  for (const auto& entry : fs::directory_iterator(source_root)) {
    if (!entry.is_directory()) continue;
    const auto name = entry.path().filename().string();
    if (!floors().contains(name)) without_floor.push_back(name);
  }
  EXPECT_TRUE(without_floor.empty()) << ::testing::PrintToString(without_floor);

  for (const auto& [module, allowed] : floors()) {
    ModuleSet reached;
    std::vector<std::string> to_visit(allowed.begin(), allowed.end());
    while (!to_visit.empty()) {
      auto next = to_visit.back();
      to_visit.pop_back();
      if (!reached.insert(next).second) continue;
      ASSERT_TRUE(floors().contains(next))
          << module << " may include " << next << ", which has no floor";
      const auto& further = floors().at(next);
      to_visit.insert(to_visit.end(), further.begin(), further.end());
    }
    EXPECT_FALSE(reached.contains(module)) << module << " can reach itself through the floors";
    EXPECT_FALSE(allowed.contains("host")) << "only the entry point sees host/";
  }
}

struct Case {
  const char* name;
  const char* file;
  const char* include;
  bool wrong;
};

class IncludeDirectionRules : public ::testing::TestWithParam<Case> {};

TEST_P(IncludeDirectionRules, AreEnforced) {
  test::TempDir tree;
  for (const char* module : {"app", "lib", "util", "host", "ssh", "stores", "sync", "account",
                             "panel", "fs", "transfer"})
    fs::create_directories(tree / module);
  fs::path file = tree.path() / GetParam().file;
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#include <vector>\n#include \"" << GetParam().include << "\"\n";
  auto found = wrong_way_includes(tree.path());
  EXPECT_EQ(found.size(), GetParam().wrong ? 1u : 0u) << ::testing::PrintToString(found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncludeDirectionRules,
    ::testing::Values(
        Case{"ModuleIncludesStartUp", "ssh/session.cpp", "app/app_core.h", true},
        Case{"NestedModuleIncludesStartUp", "ssh/sftp/client.h", "app/setup.h", true},
        Case{"ModuleIncludesPlumbing", "stores/snippets.cpp", "lib/dispatcher.h", false},
        Case{"StartUpIncludesModule", "app/app_core.cpp", "ssh/ssh_state.h", false},
        Case{"UtilIncludesPlumbing", "util/json_read.cpp", "lib/channel.h", true},
        Case{"UtilIncludesModule", "util/url.cpp", "ssh/ssh_state.h", true},
        Case{"UtilIncludesUtil", "util/url.cpp", "util/url_host.h", false},
        Case{"PlumbingIncludesModule", "lib/dispatcher.cpp", "sync/sync_runtime.h", true},
        Case{"PlumbingIncludesUtil", "lib/dispatcher.cpp", "util/app_error.h", false},
        Case{"ModuleIncludesHost", "sync/engine.cpp", "host/gtk/program.h", true},
        Case{"StartUpIncludesHost", "app/setup.cpp", "host/app_context.h", true},
        Case{"HostIncludesStartUp", "host/gtk/program.cpp", "app/app_core.h", true},
        Case{"HostIncludesHost", "host/gtk/program.cpp", "host/app_context.h", false},
        Case{"EntryPointIncludesAll", "main.cpp", "host/gtk/program.h", false},
        Case{"LibraryHeaderIsNotOurs", "ssh/session.cpp", "libssh/libssh.h", false},
        Case{"ModuleIncludesAModuleAboveIt", "ssh/session.cpp", "sync/sync_engine.h", true},
        Case{"ModuleIncludesANeighbourOnItsFloor", "account/sign_in.cpp", "panel/panel_state.h",
             true},
        Case{"GroundIncludesAModuleAboveIt", "fs/listing.cpp", "stores/snippets.h", true},
        Case{"ModuleIncludesAModuleBelowIt", "sync/local_writers.cpp", "ssh/keys/key_file.h",
             false},
        Case{"ModuleIncludesAnotherModulesCommands", "transfer/endpoint/local_endpoint.cpp",
             "fs/local_commands.h", true},
        Case{"ModuleIncludesItsOwnCommands", "sync/plan.cpp", "sync/config_commands.h", false},
        Case{"StartUpIncludesAModulesCommands", "app/app_core.cpp", "panel/panel_commands.h",
             false},
        Case{"ANameThatOnlyEndsLikeCommands", "sync/plan.cpp", "ssh/keys/key_commands_doc.md",
             false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pel
