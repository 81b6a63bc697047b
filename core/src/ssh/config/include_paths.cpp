/*
 * Turns an Include argument into the files it reaches. expand splits the argument into what stands
 * for a home folder and what was written, looks that pair up among the paths already expanded, and
 * otherwise compiles it and walks the disk. The walk's counts add up over the object's life, so
 * its bounds cover all paths together. Once a bound is crossed, past_bounds_ points at the
 * expansion concerned, and later calls with an argument return it.
 */
#include "ssh/config/include_paths.h"

#include <pwd.h>

#include <cerrno>
#include <system_error>

namespace pel {

std::optional<std::string> password_database_home(const std::string& user) {
  std::vector<char> buffer(16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // Grows the 16,384 bytes fourfold up to 1,048,576; if that is still too small, ERANGE is
    // reported through the throw below.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // glibc answers a name it does not know with one of these, or with none.
    if (found == nullptr &&
        (error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM))
      return std::nullopt;
    if (found == nullptr) throw std::generic_category().message(error);
    // pw_dir points into `buffer`, so it is copied before the buffer goes.
    return std::string(found->pw_dir);
  }
}

IncludePaths::IncludePaths(std::string home, bool with_folders, UserHome user_home)
    : home_(std::move(home)),
      with_folders_(with_folders),
      user_home_(user_home ? std::move(user_home) : UserHome(password_database_home)) {
  // A count equal to its bound still passes; the walk stops at the first entry or file beyond it.
  walk_.go_on = [](const IncludeGlob::Walk& walk) {
    return walk.entries <= kReachEntries && walk.found <= kReachMatches;
  };
}

std::optional<IncludePaths::Met> IncludePaths::expand(const std::string& argument) {
  if (argument.empty()) return std::nullopt;
  if (past_bounds_ != nullptr) return Met{past_bounds_, false};

  // What ssh's glob puts in front of the rest of the path, and how long the path it is handed
  // is before that.
  std::string expanded;
  std::string written;
  std::size_t glob_bytes = argument.size();
  if (argument.front() == '~') {
    const auto slash = argument.find('/');
    const std::string user =
        argument.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::optional<std::string> why;
    std::string cause;
    if (user.empty()) {
      expanded = home_;
    } else {
      try {
        if (auto folder = user_home_(user)) {
          expanded = std::move(*folder);
        } else {
          // ssh's glob then takes the path as written, from whatever folder ssh runs in.
          why = "no user is named " + user;
          cause = "userUnknown";
        }
      } catch (const std::string& failed) {
        why = "the home folder of " + user + " could not be looked up: " + failed;
        cause = "userLookupFailed";
      }
    }
    if (why) {
      auto [known, added] = unanchored_.try_emplace(argument);
      if (added) {
        known->second.argument = argument;
        known->second.unread = std::move(why);
        known->second.unread_cause = cause;
        known->second.unread_values = {{"user", user}};
      }
      return Met{&known->second, added};
    }
    written = slash == std::string::npos ? "" : argument.substr(slash);
  } else if (argument.front() == '/') {
    written = argument;
  } else {
    expanded = home_;
    written = "/.ssh/" + argument;
    glob_bytes += 7;
  }

  // The same file written two ways shares one entry: "~/.ssh/work" and "work" both give the home
  // folder and "/.ssh/work". The parts stay apart because backslashes are read in the second
  // alone.
  auto key = std::pair(expanded, written);
  if (auto known = by_path_.find(key); known != by_path_.end()) return Met{&known->second, false};
  if (by_path_.size() >= kReachPaths) {
    // An empty argument has returned above, so the empty key cannot clash with a "~user" entry.
    auto& over = unanchored_[std::string()];
    over.argument = argument;
    over.unread = "more than " + std::to_string(kReachPaths) + " Include paths";
    over.unread_cause = "tooManyIncludePaths";
    over.unread_values = {{"count", std::to_string(kReachPaths)}};
    over.past_bounds = true;
    past_bounds_ = &over;
    return Met{past_bounds_, true};
  }
  // std::map keeps its elements in place when others are added, so this reference and the pointers
  // handed out in Met stay valid.
  IncludeExpansion& expansion = by_path_[std::move(key)];
  expansion.argument = argument;
  // Marks this one path unread without setting past_bounds_, so later paths are still expanded.
  if (glob_bytes >= kGlobPathBytes || expanded.size() + written.size() >= kGlobPathBytes) {
    expansion.unread = "an Include path of " + std::to_string(kGlobPathBytes) + " bytes or more";
    expansion.unread_cause = "includePathTooLong";
    expansion.unread_values = {{"size", std::to_string(kGlobPathBytes)}};
    return Met{&expansion, true};
  }
  expansion.literal = written.find_first_of("*?[\\") == std::string::npos;
  if (expansion.literal) expansion.literal_path = expanded + written;
  expansion.glob = IncludeGlob::compile(expanded, written);
  if (expansion.glob.shape() == IncludeGlob::Shape::unresolvable) {
    expansion.unread = "an Include pattern that ssh's glob reads unpredictably";
    expansion.unread_cause = "unpredictablePattern";
    return Met{&expansion, true};
  }
  if (with_folders_) {
    for (auto folder : expansion.glob.folders(walk_)) {
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      expansion.folders.push_back(std::move(folder));
    }
  }
  // The folder walk above draws on the same counts; when it has already crossed the entry bound, a
  // second walk would add nothing usable.
  if (walk_.entries <= kReachEntries) expansion.files = expansion.glob.files(walk_);
  if (walk_.entries > kReachEntries) {
    expansion.unread = "Include paths that look through more than " +
                       std::to_string(kReachEntries) + " folder entries";
    expansion.unread_cause = "tooManyFolderEntries";
    expansion.unread_values = {{"count", std::to_string(kReachEntries)}};
  } else if (walk_.found > kReachMatches) {
    expansion.unread =
        "Include paths that match more than " + std::to_string(kReachMatches) + " files";
    expansion.unread_cause = "tooManyMatches";
    expansion.unread_values = {{"count", std::to_string(kReachMatches)}};
  }
  if (expansion.unread) {
    // A walk cut short leaves a partial list, which is dropped so that it is not taken for the
    // whole.
    expansion.files.clear();
    expansion.past_bounds = true;
    past_bounds_ = &expansion;
  }
  return Met{&expansion, true};
}

}  // namespace pel
