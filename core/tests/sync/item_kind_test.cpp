/*
 * Pins down how item kinds are named and which item names each kind accepts. Plain tables of
 * inputs and expected results drive the tests: one maps kinds to their two spellings, one runs
 * config file names through a yes/no check, and one runs names through the check that takes a kind
 * and compares the failure text. The tests share no state and can run in any order.
 */
#include "sync/item_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "support/failure.h"

namespace pel {
namespace {

using test::failure_of;

TEST(ItemKinds, EachKindHasItsTwoNamesAndOnlyTheWireNameReadsBack) {
  // Rows are picked by the kind's numeric value, so they must stand in enumerator order. A kind
  // added to kItemKinds without a row here would index past the end of the array.
  const std::pair<const char*, const char*> names[] = {
      {"sshConfig", "ssh_config"}, {"sshKey", "ssh_key"},           {"knownHosts", "known_hosts"},
      {"hostMeta", "host_meta"},   {"appSettings", "app_settings"}, {"snippets", "snippets"}};
  for (auto kind : kItemKinds) {
    const auto& [interface_name, wire_name] = names[static_cast<std::size_t>(kind)];
    EXPECT_EQ(kind_interface_name(kind), interface_name);
    EXPECT_EQ(kind_wire_name(kind), wire_name);
    EXPECT_EQ(kind_from_wire_name(wire_name), kind) << wire_name;
  }
  // Reading back is exact: other case, an interface name, surrounding spaces and empty text all
  // give nullopt. "snippets" can't stand in for an interface name here, since both its spellings
  // are the same.
  for (const char* text : {"Ssh_Config", "sshConfig", " ssh_config", "ssh_config ", "SNIPPETS", ""})
    EXPECT_EQ(kind_from_wire_name(text), std::nullopt) << text;
  EXPECT_EQ(policy_key(ItemKind::sshConfig, "conf.d/work"), "ssh_config:conf.d/work");
}

TEST(ItemKinds, ConfigFileNamesFollowTheirRuleInOrder) {
  // Sits right at the component limit: 100 bytes pass and 101 fail. Joined by "/" to a second part
  // of 99 or 100 bytes, no component is too long, so the total alone decides: 100 + 1 + 99 = 200
  // passes, 201 fails.
  const std::string component_100(100, 'a');
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"config", true},  // accepted before the reserved-name test
      {"Config", false},
      {"CONFIG", false},
      {"known_hosts", false},
      // OpenSSH reads this one as a user known-hosts file by default too.
      {"known_hosts2", false},
      {"Known_Hosts2", false},
      {"conf.d/known_hosts2", true},
      {"Authorized_Keys2", false},
      {"environment", false},
      {"conf.d/config", true},  // only a name of one component is reserved
      {"conf.d/work", true},
      {"conf.d/work.pub", false},
      {"conf.d/WORK.PUB", false},
      {"work.pubx", true},
      {"a/b/c/d", true},
      {"a/b/c/d/e", false},
      {"conf.d/nul.txt", false},
      {"COM1", false},
      {"lpt9.conf", false},
      {"com10", true},
      {"console", true},
      {".hidden", false},
      {"conf.d/.hidden", false},
      {"conf.d/work.pel-tmp-1-2", false},
      {"", false},
      {"/work", false},
      {"work/", false},
      {"conf.d//work", false},
      {"with space", false},
      {"caf\xc3\xa9", false},
      {"a+b-c_d.e", true},
      {component_100, true},
      {component_100 + "a", false},
      {component_100 + "/" + std::string(99, 'b'), true},    // 200 bytes
      {component_100 + "/" + std::string(100, 'b'), false},  // 201 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(check_config_file_name(c.name), c.accepted) << c.name;
}

// The same name can pass for one kind and fail for another: "known_hosts" is right for knownHosts
// but refused for sshKey.
TEST(ItemKinds, ItemNamesAreCheckedByKindWithTheKindsText) {
  const struct {
    ItemKind kind;
    const char* name;
    const char* failure;
  } cases[] = {
      {ItemKind::sshConfig, "config", "none"},
      {ItemKind::sshConfig, "Config", "invalidName: invalid name: ssh_config: Config"},
      {ItemKind::sshKey, "id_ed25519", "none"},
      {ItemKind::sshKey, "id_ed25519.pub", "invalidName: invalid name: ssh_key: id_ed25519.pub"},
      {ItemKind::sshKey, "known_hosts", "invalidName: invalid name: ssh_key: known_hosts"},
      {ItemKind::sshKey, "known_hosts2", "invalidName: invalid name: ssh_key: known_hosts2"},
      {ItemKind::sshKey, ".id", "invalidName: invalid name: ssh_key: .id"},
      {ItemKind::knownHosts, "known_hosts", "none"},
      {ItemKind::knownHosts, "hosts", "invalidName: invalid name: known_hosts: hosts"},
      {ItemKind::hostMeta, "hosts", "none"},
      {ItemKind::hostMeta, "Hosts", "invalidName: invalid name: host_meta: Hosts"},
      {ItemKind::appSettings, "terminal", "none"},
      {ItemKind::appSettings, "terminal ", "invalidName: invalid name: app_settings: terminal "},
      {ItemKind::snippets, "snippets", "none"},
      {ItemKind::snippets, "", "invalidName: invalid name: snippets: "},
  };
  for (const auto& c : cases) {
    // A passing check reads as "none". A refusal carries the wire name and the name unaltered, so
    // "terminal " keeps its trailing space and an empty name leaves the text ending in ": ".
    EXPECT_EQ(failure_of([&] { check_item_name(c.kind, c.name); }), c.failure) << c.name;
  }
}

}  // namespace
}  // namespace pel
