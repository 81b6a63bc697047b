// Homes whose ~/.ssh/config reaches files only through a file that the Include reach must read
// whole: an included file of comments at and just past 1 MiB, the config itself past 1 MiB, an
// included FIFO and an included file this PC's user cannot read. ssh reads Include lines in a
// file of any size; what a file nobody could read would make it read is unknown.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pel::test {

enum class ReachHome {
  includedAtOneMiB,
  includedPastOneMiB,
  configPastOneMiB,
  includedFifo,
  includedUnreadable,
};

inline constexpr ReachHome kReachHomes[] = {
    ReachHome::includedAtOneMiB, ReachHome::includedPastOneMiB, ReachHome::configPastOneMiB,
    ReachHome::includedFifo, ReachHome::includedUnreadable};
// The home's name in test names.
std::string reach_home_label(ReachHome home);

// Writes ~/.ssh/config of `home` (and the file it includes) so that each of `targets`, an
// Include argument (a name in ~/.ssh or an absolute path), is reached through that file.
void make_reach_home(ReachHome kind, const std::filesystem::path& home,
                     const std::vector<std::string>& targets);

// Why a key pair or known_hosts file written to `target` waits in such a home: the Include
// line that reaches it where the reach reads every file, else the file it could not read.
struct HeldBecause {
  std::vector<std::string> read_as_config;
  std::vector<std::string> unread_config;
};
HeldBecause held_because(ReachHome kind, const std::string& target);

// Runs `body` as this PC's user: in the home with an unreadable file, one that owns everything
// under `device_dir` but that file (the tests run as root, which reads any file); otherwise as
// the test runs. False, running nothing, when the home cannot be made here (not root).
bool as_receiver(ReachHome kind, const std::filesystem::path& device_dir,
                 const std::function<void()>& body);

// Every file under `folder` by path: a regular file's bytes, "<folder>", "<link>" or "<other>"
// for the rest, which is never opened (a FIFO would hang the reader).
std::map<std::string, std::string> files_under(const std::filesystem::path& folder);

}  // namespace pel::test
