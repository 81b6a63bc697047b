/*
 * Gives tests a scratch folder and environment changes that are undone by destructors, plus small
 * file helpers. ScopedEnv passes every change through remember() first, and its destructor replays
 * the saved values. The file helpers throw when a file cannot be opened, whereas TempDir's cleanup
 * ignores errors.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pel::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellmora-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so the pattern must be a writable string and afterwards
  // holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Make everything removable again, even folders a test made read-only.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Changing permissions follows symlinks, so links are skipped to leave targets outside the
    // folder alone. The iterator enters a folder only on the next increment, after its mode has
    // been widened here.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first value counts: with A at "x", setting "1" and then "2" still restores "x".
  if (saved_.contains(name)) return;
  const char* old = std::getenv(name.c_str());
  // An empty optional records that the variable was unset, which differs from being set to an
  // empty string.
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << text;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pel::test
