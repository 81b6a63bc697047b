/*
 * Builds four network namespaces joined in a row by veth pairs and removes them again, with the ip
 * tool doing the work. The constructor picks the names, clears away chains of dead processes, then
 * runs build(); the destructor, and the constructor when building fails, run remove(). Within
 * build() the order counts: sysctls come before the links, links before addresses, and addresses
 * before the routes that use them as gateways. Both tools run through run_process, and
 * set_sysctl() wraps its command with inside() so that it acts on the right namespace.
 */
#include "support/netns_chain.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "support/process.h"
#include "support/temp_dir.h"

namespace pel::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNamePrefix = "peldiag-";
constexpr const char* kIpTool = "/sbin/ip";

// Runs the ip tool and turns any exit code but 0 into an exception that carries the command and
// its error text. A run cut off after 30 seconds has exit code -1, so it throws as well.
void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kIpTool};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = run_process(argv, {}, "", std::chrono::seconds(30));
  if (result.exit_code != 0) {
    std::string command;
    for (const auto& arg : argv) command += arg + " ";
    throw std::runtime_error(command + "failed: " + result.err);
  }
}

fs::path etc_folder(const std::string& name) {
  return fs::path("/etc/netns") / name;
}

// Ignores the exit code and the folder error, so it can be called for a namespace that was never
// made or is half removed.
void delete_namespace(const std::string& name) {
  run_process({kIpTool, "netns", "delete", name}, {}, "", std::chrono::seconds(30));
  std::error_code ignored;
  fs::remove_all(etc_folder(name), ignored);
}

// Chains whose process is gone (killed before it could clean up).
void remove_abandoned_chains() {
  std::error_code error;
  // With the error code given, a missing /run/netns yields an end iterator and the loop has
  // nothing to do.
  for (const auto& entry : fs::directory_iterator("/run/netns", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kNamePrefix, 0) != 0) continue;
    const auto pid_text = name.substr(std::string(kNamePrefix).size());
    // atoi stops at the first character that is no digit: "peldiag-1234-0-r1" leaves "1234-0-r1",
    // which gives 1234.
    const pid_t pid = static_cast<pid_t>(std::atoi(pid_text.c_str()));
    // Signal 0 only asks whether the process exists. ESRCH means it is gone, while EPERM would
    // mean it lives under another user, so that chain stays. Text without a leading number gives
    // 0, which kill() would take as this process's own group, hence the check for pid > 0.
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) delete_namespace(name);
  }
}

}  // namespace

// Writes `why` only when it returns false.
bool netns_available(std::string& why) {
  if (::geteuid() != 0) {
    why = "network namespace tests need root";
    return false;
  }
  if (!fs::exists(kIpTool)) {
    why = std::string("network namespace tests need ") + kIpTool + " (iproute2)";
    return false;
  }
  return true;
}

// A destructor does not run for an object whose constructor threw, so the catch block has to
// remove the namespaces made so far. The names are stored before the try, which lets remove() find
// each of them however far build() got.
NetnsChain::NetnsChain(const std::string& hosts_lines) {
  static std::atomic<int> counter{0};
  const std::string stem =
      kNamePrefix + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-";
  // The order matters: client() and target() read positions 0 and 3, and build() takes the routers
  // from 1 and 2. The first chain of process 1234 has "peldiag-1234-0-c" as its client.
  for (const char* role : {"c", "r1", "r2", "t"}) names_.push_back(stem + role);
  try {
    remove_abandoned_chains();
    build(hosts_lines);
  } catch (...) {
    remove();
    throw;
  }
}

NetnsChain::~NetnsChain() {
  remove();
}

void NetnsChain::build(const std::string& hosts_lines) {
  const auto& [client, router1, router2, target] =
      std::tie(names_[0], names_[1], names_[2], names_[3]);
  for (const auto& name : names_) {
    ip({"netns", "add", name});
    ip({"-n", name, "link", "set", "lo", "up"});
    // IPv6 addresses, link-local ones included, usable at once: neighbour discovery waits for
    // them, and the first probes of a test would be lost meanwhile.
    set_sysctl(name, "net.ipv6.conf.default.accept_dad", "0");
    // New interfaces take their settings from "default", so these values must be in place before
    // the veth pairs are made.
    set_sysctl(name, "net.ipv6.conf.all.accept_dad", "0");
    // No member of the chain holds back its ICMP errors, so route tests that run one after
    // another always get their answers.
    set_sysctl(name, "net.ipv4.icmp_ratelimit", "0");
    set_sysctl(name, "net.ipv6.icmp.ratelimit", "0");
  }
  // Each pair is made with its ends already inside their namespaces, so the fixed interface
  // names never meet in this machine's own namespace.
  ip({"link", "add", "eth0", "netns", client, "type", "veth", "peer", "name", "eth0", "netns",
      router1});
  ip({"link", "add", "eth1", "netns", router1, "type", "veth", "peer", "name", "eth0", "netns",
      router2});
  ip({"link", "add", "eth1", "netns", router2, "type", "veth", "peer", "name", "eth0", "netns",
      target});
  // Refers to a name held in names_, which outlives the loops below.
  struct Interface {
    const std::string& name;
    const char* device;
    const char* address;
  };
  // Each link is its own /24, with the side nearer the client first: 10.231.1.x, then 2.x, then
  // 3.x. Addresses must be set and devices up before the routes below, since ip refuses a gateway
  // that no connected network reaches.
  for (const Interface& link :
       {Interface{client, "eth0", "10.231.1.2/24"}, Interface{router1, "eth0", "10.231.1.1/24"},
        Interface{router1, "eth1", "10.231.2.1/24"}, Interface{router2, "eth0", "10.231.2.2/24"},
        Interface{router2, "eth1", "10.231.3.1/24"}, Interface{target, "eth0", "10.231.3.2/24"}}) {
    ip({"-n", link.name, "addr", "add", link.address, "dev", link.device});
    ip({"-n", link.name, "link", "set", link.device, "up"});
  }
  // The same chain in IPv6.
  for (const Interface& link : {Interface{client, "eth0", "fd00:231:1::2/64"},
                                Interface{router1, "eth0", "fd00:231:1::1/64"},
                                Interface{router1, "eth1", "fd00:231:2::1/64"},
                                Interface{router2, "eth0", "fd00:231:2::2/64"},
                                Interface{router2, "eth1", "fd00:231:3::1/64"},
                                Interface{target, "eth0", "fd00:231:3::2/64"}}) {
    ip({"-n", link.name, "addr", "add", link.address, "dev", link.device});
  }
  ip({"-n", client, "route", "add", "default", "via", "10.231.1.1"});
  ip({"-n", router1, "route", "add", "default", "via", "10.231.2.2"});
  // Router 2 has no default route, so without this one the answers to the client would stop here.
  ip({"-n", router2, "route", "add", "10.231.1.0/24", "via", "10.231.2.1"});
  ip({"-n", router2, "route", "add", "blackhole", "10.231.9.0/24"});
  ip({"-n", router2, "route", "add", "unreachable", "10.231.8.0/24"});
  ip({"-n", target, "route", "add", "default", "via", "10.231.3.1"});
  ip({"-n", client, "-6", "route", "add", "default", "via", "fd00:231:1::1"});
  ip({"-n", router1, "-6", "route", "add", "default", "via", "fd00:231:2::2"});
  ip({"-n", router2, "-6", "route", "add", "fd00:231:1::/64", "via", "fd00:231:2::1"});
  ip({"-n", router2, "-6", "route", "add", "blackhole", "fd00:231:9::/64"});
  ip({"-n", router2, "-6", "route", "add", "unreachable", "fd00:231:8::/64"});
  ip({"-n", target, "-6", "route", "add", "default", "via", "fd00:231:3::1"});
  // A namespace does not pass on packets meant for others unless forwarding is on; without it the
  // chain would end at router 1.
  for (const auto& router : {router1, router2}) {
    set_sysctl(router, "net.ipv4.ip_forward", "1");
    set_sysctl(router, "net.ipv6.conf.all.forwarding", "1");
  }

  // Another run may remove the shared /etc/netns, when it looks empty, just as this one makes
  // its own folder in it.
  for (int attempt = 0;; ++attempt) {
    std::error_code error;
    fs::create_directories(etc_folder(client), error);
    if (!error) break;
    // Gives up at the fifth failure (attempts 0 to 4). Once the client's folder exists, /etc/netns
    // is no longer empty and a plain remove of it fails.
    if (attempt == 4) throw std::runtime_error("cannot make " + etc_folder(client).string());
  }
  // "ip netns exec" mounts the files of /etc/netns/<name> over those in /etc, so only commands run
  // through inside() see these two.
  write_text(etc_folder(client) / "hosts", "127.0.0.1 localhost\n" + hosts_lines);
  write_text(etc_folder(client) / "resolv.conf",
             std::string("nameserver ") + kNameServer + "\noptions timeout:30 attempts:1\n");
}

void NetnsChain::set_sysctl(const std::string& name, const std::string& key,
                            const std::string& value) {
  // /proc/sys/net shows the settings of the reader's own namespace.
  auto result = run_process(inside(name, {"/usr/sbin/sysctl", "-q", "-w", key + "=" + value}));
  if (result.exit_code != 0) throw std::runtime_error(key + ": " + result.err);
}

// Serves both a complete chain and one that build() left half made, because delete_namespace()
// does not mind missing parts.
void NetnsChain::remove() {
  for (const auto& name : names_) delete_namespace(name);
  std::error_code ignored;
  fs::remove(fs::path("/etc/netns"), ignored);  // only when no other chain is using it
}

// Only puts the command line together; the caller runs it.
std::vector<std::string> NetnsChain::inside(const std::string& name,
                                            const std::vector<std::string>& command) {
  std::vector<std::string> argv{kIpTool, "netns", "exec", name};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace pel::test
