// known_hosts between two devices of one user on the fake service, read on each side by
// OpenSSH's own `ssh-keygen -F`: every entry ssh finds on the device that has it is found on the
// other device too, or is named on the first as staying there; a version from the vault that
// holds other lines besides entries still syncs its entries and says what it left out; and the
// comments of the app's own file survive what sync writes there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "lib/language.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/process.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "sync/api/vault_api.h"
#include "sync/crypto/sealing.h"
#include "sync/item_exchange.h"
#include "sync/mirror.h"
#include "sync/sync_devices.h"
#include "sync/sync_fixtures.h"
#include "sync/sync_items.h"
#include "util/ids.h"
#include "util/json_read.h"
#include "util/runtime.h"

namespace pel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

using test::kDeviceA;
using test::kDeviceB;
using test::locked_run;
using test::log_of;
using test::write_ssh;

class KnownHostsSync : public test::TwoSyncDevices {
 protected:
  // The entries `ssh-keygen -F` finds for the host in the file, as it prints them.
  static std::vector<std::string> found(const std::filesystem::path& file,
                                        const std::string& host) {
    const auto run = test::run_process({"/usr/bin/ssh-keygen", "-F", host, "-f", file.string()});
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
      if (!line.empty() && !line.starts_with("#")) lines.push_back(line);
    return lines;
  }

  // The item list's known_hosts entry as the page receives it.
  static ojson known_hosts_item(test::SyncTestDevice& device) {
    refresh_sync_items(*device.engine);
    const auto status = status_response(block_on(sync_status(device.engine)));
    for (const auto& item : status["items"])
      if (item["kind"] == "knownHosts") return item;
    return nullptr;
  }

  // A version sent from A as any writer of the vault may send it, whatever A's own files hold,
  // over the vault's newest revision of the item.
  void send(const SyncDocument& document) {
    Mirror mirror{0, vault.header.vault_id, 0, {}};
    const auto keys = a.keys().keys;
    block_on(pull_changes(*a.engine, keys, mirror));
    const auto id = uuid_text(item_id_for(keys, "known_hosts", "known_hosts"));
    const auto found_item = mirror.items.find(id);
    const std::int64_t base = found_item == mirror.items.end() ? 0 : found_item->second.revision;
    ASSERT_FALSE(
        block_on(push_item(*a.engine, keys, "known_hosts", "known_hosts", document, base, mirror))
            .conflict);
  }

  std::filesystem::path app_hosts(test::SyncTestDevice& device) {
    return device.engine->app_data / "known_hosts";
  }
};

TEST_F(KnownHostsSync, EveryEntrySshFindsIsFoundOnTheOtherDeviceOrNamedAsKept) {
  const std::string key = test::kPublicKeyText;
  const struct {
    const char* label;
    std::string line;
    std::string host;
    // Read by ssh here but never sent, and why: its first word is a config keyword, or a quote
    // mark ssh's config reader could stop at.
    const char* kept = nullptr;
  } cases[] = {
      {"a tab between fields", "tab.example\t" + key, "tab.example"},
      {"two spaces between fields", "spaces.example  " + key + "  by  hand", "spaces.example"},
      {"an IPv6 zone id", "fe80::1%eth0 " + key, "fe80::1%eth0"},
      {"a zone id with a port", "[fe80::2%eth0]:2222 " + key, "[fe80::2%eth0]:2222"},
      {"a host name outside ASCII", "h\u00e9llo.example " + key, "h\u00e9llo.example"},
      {"a host key alias with / + ~", "deploy/eu+1~old " + key, "deploy/eu+1~old"},
      {"an empty pattern", "first.example,,second.example " + key, "second.example"},
      {"an equals sign", "web=blue " + key, "web=blue"},
      {"a keyword after a marker", "@cert-authority match " + key, "match"},
      {"a host key alias named like a keyword", "tunnel " + key, "tunnel", "configWord"},
      {"another spelling of a keyword", "KeepAlive " + key, "keepalive", "configWord"},
      {"a quote in the comment", "bob.example " + key + " Bob's laptop", "bob.example", "quote"},
  };
  // Half in the app's own file, half in the user's, as connecting and ssh write them.
  std::string app_text;
  std::string user_text;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    (i % 2 == 0 ? app_text : user_text) += cases[i].line + "\n";
  test::write_text(app_hosts(a), app_text);
  write_ssh(a, "known_hosts", user_text);
  run_clean(a);
  run_clean(b);

  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The oracle: ssh finds the entry where it was written.
    const auto here = app_text.find(c.line) != std::string::npos ? app_hosts(a)
                                                                 : test::ssh_dir(a) / "known_hosts";
    ASSERT_EQ(found(here, c.host).size(), 1u);
    const auto there = found(app_hosts(b), c.host);
    if (c.kept) {
      EXPECT_THAT(there, IsEmpty());
      kept.emplace_back(c.line, c.kept);
    } else {
      ASSERT_EQ(there.size(), 1u);
      EXPECT_THAT(there[0], HasSubstr(key));
    }
  }
  const auto item = known_hosts_item(a);
  ASSERT_FALSE(item.is_null());
  EXPECT_EQ(item["keptCount"], kept.size());
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& line : item["keptLines"])
    named.emplace_back(line["text"].get<std::string>(), line["reason"].get<std::string>());
  EXPECT_THAT(named, UnorderedElementsAreArray(kept));
  EXPECT_EQ(known_hosts_item(b)["keptCount"], 0);
  EXPECT_EQ(known_hosts_item(b)["status"], "synced");
}

// A version holding lines of other kinds (written by an older version of the program, or by
// any writer of the vault) gives this PC its entries and names the rest in the activity log;
// the item keeps syncing after it, and the app file's own comments stay.
TEST_F(KnownHostsSync, AVersionWithOtherLinesStillSyncsItsEntries) {
  const auto e = [](const std::string& host) { return test::known_host(host); };
  const std::string exec = "Match exec \"touch /tmp/pellmora-planted\"";
  send({{"lines", {e("one.example"), e("tunnel"), exec, "# note", "", e("two.example")}}});
  run_clean(b);
  for (const char* host : {"one.example", "two.example"})
    EXPECT_EQ(found(app_hosts(b), host).size(), 1u) << host;
  EXPECT_THAT(found(app_hosts(b), "tunnel"), IsEmpty());
  EXPECT_EQ(test::read_text(app_hosts(b)), e("one.example") + "\n" + e("two.example") + "\n");
  EXPECT_THAT(log_of(b), Contains("known_hosts: the version from another device was taken "
                                  "without the lines that are no host key entries sync takes "
                                  "(3): \"" +
                                  json_excerpt(e("tunnel")) + "\", \"" + json_excerpt(exec) +
                                  "\", \"# note\""));
  EXPECT_EQ(known_hosts_item(b)["status"], "synced");

  test::write_text(app_hosts(b), "# kept by hand\n" + test::read_text(app_hosts(b)));
  send({{"lines", {e("one.example"), e("two.example"), e("three.example"), exec}}});
  run_clean(b);
  EXPECT_EQ(found(app_hosts(b), "three.example").size(), 1u);
  EXPECT_EQ(test::read_text(app_hosts(b)), "# kept by hand\n" + e("one.example") + "\n" +
                                               e("two.example") + "\n" + e("three.example") + "\n");
  EXPECT_EQ(known_hosts_item(b)["status"], "synced");
}

}  // namespace
}  // namespace pel
