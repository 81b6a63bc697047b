// A generated ~/.ssh/config of the size large teams keep, for the tests and benchmarks of the host
// list and connecting: thousands of host blocks of about 80 bytes each (a name, an address, a
// user and a key), a few wildcard blocks that do not grow with the count, and a catch-all last.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace pel::test {

// The alias of host `index` (from 0) of many_hosts_config.
inline std::string many_hosts_alias(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "team-%05zu", index);
  return name;
}

// `count` hosts; `middle`, when given, stands after the first half of them.
inline std::string many_hosts_config(std::size_t count, const std::string& middle = "") {
  std::string text =
      "# generated\nServerAliveInterval 30\n\n"
      "Host *.staging team-0001?\n  User staging\n\n"
      "Host bastion-* !bastion-old\n  Port 2222\n\n";
  text.reserve(count * 84 + 256 + middle.size());
  for (std::size_t index = 0; index < count; ++index) {
    if (index == count / 2) text += middle;
    char block[160];
    std::snprintf(block, sizeof block,
                  "Host %s\n  HostName 10.%zu.%zu.%zu\n  User deploy\n  IdentityFile "
                  "~/.ssh/id_team\n",
                  many_hosts_alias(index).c_str(), (index >> 16) & 255, (index >> 8) & 255,
                  index & 255);
    text += block;
  }
  text += "\nHost *\n  ServerAliveCountMax 4\n";
  return text;
}

}  // namespace pel::test
