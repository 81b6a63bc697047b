// The module folders under core/src include each other in one direction only: the plumbing in
// lib/ and the helpers in util/ sit at the bottom, start-up in app/ at the top, and only the
// window host (and the program's entry point) sees host/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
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

bool allowed(const std::string& from, const std::string& to) {
  if (from.empty()) return true;  // the entry point assembles everything
  if (from == "util") return to == "util";
  if (from == "lib") return to == "lib" || to == "util";
  if (to == "app") return from == "app";
  if (to == "host") return from == "host";
  return true;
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
      if (!allowed(from, match[1].str()))
        found.push_back(relative.string() + ": includes " + match[1].str() + "/" + match[2].str());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(IncludeDirection, TheSourceTreeHasNoWrongWayInclude) {
  auto found = wrong_way_includes(fs::path(PELLMORA_SOURCE_DIR) / "core" / "src");
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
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
  for (const char* module : {"app", "lib", "util", "host", "ssh", "stores", "sync"})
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
        Case{"LibraryHeaderIsNotOurs", "ssh/session.cpp", "libssh/libssh.h", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pel
