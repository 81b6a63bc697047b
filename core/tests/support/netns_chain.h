// A private network for route tests, built from network namespaces (needs root): client →
// router 1 → router 2 → target over veth pairs, in IPv4 (10.231.x) and IPv6 (fd00:231:x::). Nothing
// in it is linked to this machine's own network, so no packet can leave it. Router 2 drops one
// prefix silently (a blackhole route) and answers another with "unreachable"; the client's
// /etc/hosts holds the test's names and its name server sits behind the blackhole, so every other
// name lookup hangs.
//
// Names carry the process id and a counter, so concurrent runs never collide; a chain left
// behind by a killed run is removed by the next one.
#pragma once

#include <string>
#include <vector>

#include "support/peers.h"

namespace pel::test {

class NetnsChain {
 public:
  static constexpr const char* kClientAddress = "10.231.1.2";
  static constexpr const char* kTargetAddress = "10.231.3.2";
  // Inside the prefix that router 2 drops without a word.
  static constexpr const char* kBlackholedAddress = "10.231.9.9";
  // Inside the prefix that router 2 answers with "unreachable".
  static constexpr const char* kUnreachableAddress = "10.231.8.8";
  // The client's name server: behind the blackhole, it never answers.
  static constexpr const char* kNameServer = "10.231.9.53";
  // The same places in IPv6.
  static constexpr const char* kRouter1Address6 = "fd00:231:1::1";
  static constexpr const char* kRouter2Address6 = "fd00:231:2::2";
  static constexpr const char* kTargetAddress6 = "fd00:231:3::2";
  static constexpr const char* kBlackholedAddress6 = "fd00:231:9::9";
  static constexpr const char* kUnreachableAddress6 = "fd00:231:8::8";
  // Router 1 and router 2 as the client's probes meet them (their nearer sides).
  static constexpr const char* kRouter1Address = "10.231.1.1";
  static constexpr const char* kRouter2Address = "10.231.2.2";

  // `hosts_lines` go into the client's /etc/hosts after the localhost line. Throws
  // std::runtime_error (after removing what it made) when the chain cannot be built.
  explicit NetnsChain(const std::string& hosts_lines = "");
  ~NetnsChain();
  NetnsChain(const NetnsChain&) = delete;
  NetnsChain& operator=(const NetnsChain&) = delete;

  const std::string& client() const { return names_[0]; }
  const std::string& target() const { return names_[3]; }

  // Sets a sysctl inside the namespace `name` (network settings are per namespace); throws
  // std::runtime_error when it cannot.
  static void set_sysctl(const std::string& name, const std::string& key, const std::string& value);

  // The command line that runs `command` inside the namespace `name`, with that namespace's
  // /etc/hosts and /etc/resolv.conf.
  static std::vector<std::string> inside(const std::string& name,
                                         const std::vector<std::string>& command);

 private:
  void build(const std::string& hosts_lines);
  void remove();

  std::vector<std::string> names_;  // client, router 1, router 2, target
};

// Whether namespaces can be built here (root and the ip tool); `why` tells what is missing.
bool netns_available(std::string& why);

}  // namespace pel::test

// Network-namespace tests need root: without it they skip, except in CI (CI set), where they
// fail so a lost permission cannot hide them.
#define PEL_REQUIRE_NETNS()                                       \
  do {                                                            \
    std::string pel_netns_why;                                    \
    if (!::pel::test::netns_available(pel_netns_why)) {           \
      if (::pel::test::peers_required()) FAIL() << pel_netns_why; \
      GTEST_SKIP() << pel_netns_why;                              \
    }                                                             \
  } while (false)
