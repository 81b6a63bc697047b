// The three per-user files of the sync engine: state.json, log.json and remote.json, byte for
// byte, with their defaults and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "support/failure.h"
#include "support/temp_dir.h"
#include "sync/mirror.h"
#include "sync/state_file.h"
#include "sync/sync_document.h"
#include "sync/sync_log.h"
#include "util/app_error.h"

namespace pel {
namespace {

using test::failure_of;
using test::read_text;
using test::write_text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Both golden texts below spell this id out, so a change here must be made there too.
const char* const kVaultId = "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a";

// The byte members left unset must come out as empty strings in the golden text. The two set here
// fix the base64 form: {1, 2, 3} gives "AQID" with no padding, and {0xff} gives "/w==", which has
// padding and a letter that the URL-safe alphabet lacks.
VaultHeader sample_header() {
  VaultHeader header;
  header.vault_id = kVaultId;
  header.key_version = 1;
  header.header_revision = 2;
  header.kdf_params = {"argon2id", 19, 65536, 3, 1};
  header.kdf_salt = {1, 2, 3};
  header.wrapped_identity_secret = {0xff};
  header.created_at = "2026-01-02T03:04:05Z";
  return header;
}

// Compared byte for byte, so the two-space indent, the member order, the explicit nulls and the
// final newline are all part of the file's form.
const char* const kGoldenState = R"({
  "version": 1,
  "header": {
    "vaultId": "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a",
    "keyVersion": 1,
    "headerRevision": 2,
    "kdfParams": {
      "alg": "argon2id",
      "v": 19,
      "m": 65536,
      "t": 3,
      "p": 1
    },
    "kdfSalt": "AQID",
    "wrappedVaultKey": "",
    "wrappedVaultKeyRecovery": "",
    "recoverySalt": "",
    "identityPublicKey": "",
    "wrappedIdentitySecret": "/w==",
    "createdAt": "2026-01-02T03:04:05Z"
  },
  "autoSync": false,
  "lastSyncAt": 1700000000000,
  "records": {
    "1b000000-0000-8000-8000-000000000000": {
      "kind": "ssh_key",
      "name": "id_ed25519",
      "revision": 1,
      "baseHash": "def",
      "base": null
    },
    "2a000000-0000-8000-8000-000000000000": {
      "kind": "snippets",
      "name": "snippets",
      "revision": 3,
      "baseHash": "abc",
      "base": {
        "a": [
          true
        ],
        "b": 14.0
      }
    }
  },
  "policies": {
    "app_settings:app": "sync",
    "ssh_config:config": "thisPcOnly"
  }
}
)";

// GoogleTest builds a new fixture for each test, so no test sees another's files.
class SyncFiles : public ::testing::Test {
 protected:
  std::filesystem::path state_path() const { return dir.path() / "state.json"; }
  test::TempDir dir;
};

TEST_F(SyncFiles, StateFileIsWrittenInItsDocumentedFormAndReadsBack) {
  StateFile state;
  state.header = sample_header();
  state.auto_sync = false;
  state.last_sync_at = 1700000000000;
  // Inserted out of order: the file lists ids in byte order.
  state.records["2a000000-0000-8000-8000-000000000000"] = {
      "snippets", "snippets", 3, "abc", document_from_text(R"({"b": 14.0, "a": [true]})")};
  // No base at all must be written as an explicit null, not left out.
  state.records["1b000000-0000-8000-8000-000000000000"] = {"ssh_key", "id_ed25519", 1, "def",
                                                           std::nullopt};
  state.policies["ssh_config:config"] = SyncPolicy::thisPcOnly;
  state.policies["app_settings:app"] = SyncPolicy::sync;
  // A wrong version on purpose: writing must put 1 both in the file and in the caller's object.
  state.version = 9;
  // The test never creates the folder "user", so the writer has to.
  write_state_file(state, dir.path() / "user");
  EXPECT_EQ(state.version, 1u);
  EXPECT_EQ(read_text(dir.path() / "user" / "state.json"), kGoldenState);

  // Writing out what was read must give the same bytes, which shows that no member is lost or
  // reordered on the way.
  const auto back = read_state_file(dir.path() / "user");
  EXPECT_EQ(state_file_text(back), kGoldenState);
  // 14.0 stays a double: the digest of the base depends on it.
  EXPECT_TRUE(
      back.records.at("2a000000-0000-8000-8000-000000000000").base->at("b").is_number_float());
  // The view turns the header's createdAt text into milliseconds: 2026-01-02T03:04:05Z is
  // 1767323045000.
  EXPECT_EQ(state_view(back),
            (StateView{1700000000000, VaultView{kVaultId, 1767323045000, 1}, true, false}));
}

TEST_F(SyncFiles, StateFileDefaultsAndLenientMembers) {
  // With no file at all the reader returns a usable state that already has version 1, and does not
  // fail.
  const auto missing = read_state_file(dir.path());
  EXPECT_EQ(missing.version, 1u);
  EXPECT_TRUE(missing.auto_sync);
  EXPECT_FALSE(missing.header);
  EXPECT_TRUE(missing.records.empty() && missing.policies.empty());
  EXPECT_EQ(state_file_text(missing),
            "{\n  \"version\": 1,\n  \"header\": null,\n  \"autoSync\": true,\n"
            "  \"lastSyncAt\": null,\n  \"records\": {},\n  \"policies\": {}\n}\n");

  // An empty object differs from a missing file: its absent version reads as 0, while autoSync
  // still defaults to true. Writing then brings the version up to 1.
  write_text(state_path(), "{}");
  auto empty = read_state_file(dir.path());
  EXPECT_EQ(empty.version, 0u);
  EXPECT_TRUE(empty.auto_sync);
  write_state_file(empty, dir.path());
  EXPECT_THAT(read_text(state_path()), StartsWith("{\n  \"version\": 1,"));

  // Members that may be absent, null or unknown, all in one file: unknown keys at three levels, a
  // null salt, a time that cannot be parsed, a record kind outside the usual ones and a record
  // with no base. None of them may make the read fail.
  write_text(state_path(), R"({"header": {"vaultId": "v", "keyVersion": 3, "unknown": [1],
      "kdfParams": {"alg": "argon2id", "v": 19, "m": 8, "t": 1, "p": 1, "x": 0},
      "kdfSalt": null, "createdAt": "last tuesday"},
    "records": {"id": {"kind": "hostMeta?", "name": "n", "revision": 4, "baseHash": "h"}},
    "policies": {"ssh_key:id": "sync", "ssh_key:other": "ask"}, "future": true})");
  auto lenient = read_state_file(dir.path());
  ASSERT_TRUE(lenient.header);
  EXPECT_EQ(lenient.header->header_revision, 0);
  EXPECT_TRUE(lenient.header->kdf_salt.empty());
  EXPECT_TRUE(lenient.header->wrapped_vault_key.empty());
  EXPECT_EQ(lenient.records.at("id").kind, "hostMeta?");
  EXPECT_FALSE(lenient.records.at("id").base);
  EXPECT_EQ(lenient.policies.at("ssh_key:id"), SyncPolicy::sync);
  // An unreadable time becomes 0 in the view only. The header keeps the original text, and the
  // write below puts "last tuesday" back unchanged.
  EXPECT_EQ(state_view(lenient).vault->created_at, 0);
  write_state_file(lenient, dir.path());
  const auto text = read_text(state_path());
  EXPECT_THAT(text, HasSubstr("\"kdfSalt\": \"\","));
  EXPECT_THAT(text, HasSubstr("\"createdAt\": \"last tuesday\""));
  EXPECT_THAT(text, HasSubstr("\"ssh_key:id\": \"sync\""));
  // Unknown members are skipped on reading and so are gone after the next write.
  EXPECT_THAT(text, Not(HasSubstr("future")));
}

TEST_F(SyncFiles, MalformedStateFileNamesThePathAndTheFault) {
  struct Case {
    const char* label;
    std::string text;
    // Text that the message must contain. An empty string matches every message, so such a case
    // checks only that the read fails with the path in front.
    const char* fault;
  };
  // A complete kdfParams, so that the base64 case fails on its salt and not on a missing field.
  // That salt has the right length, letters and padding, but its last letter sets bits that belong
  // to no byte, which strict decoding refuses.
  const std::string kdf = R"("kdfParams": {"alg": "a", "v": 1, "m": 1, "t": 1, "p": 1})";
  const Case cases[] = {
      {"record without baseHash",
       R"({"records": {"id": {"kind": "snippets", "name": "n", "revision": 1}}})",
       "missing field `baseHash`"},
      {"header without kdfParams", R"({"header": {"vaultId": "v", "keyVersion": 1}})",
       "missing field `kdfParams`"},
      {"kdfParams without p",
       R"({"header": {"vaultId": "v", "keyVersion": 1, "kdfParams": {"alg": "a", "v": 1, "m": 1, "t": 1}}})",
       "missing field `p`"},
      {"bad base64",
       R"({"header": {"vaultId": "v", "keyVersion": 1, )" + kdf + R"(, "kdfSalt": "QR=="}})",
       "expected standard base64"},
      {"repeated key", R"({"autoSync": true, "autoSync": false})", "duplicate field `autoSync`"},
      {"text after the object", "{} x", ""},
      {"unknown policy", R"({"policies": {"k": "never"}})", "never"},
      {"revision out of range", R"({"records": {"id": {"kind": "k", "name": "n",
       "revision": 9223372036854775808, "baseHash": "h"}}})",
       ""},
  };
  // Each case overwrites the same file, so the expected path stays the same throughout. The
  // revision case uses 9223372036854775808, one more than a signed 64-bit integer holds.
  for (const auto& c : cases) {
    write_text(state_path(), c.text);
    const auto failure = failure_of([&] { read_state_file(dir.path()); });
    EXPECT_THAT(failure, StartsWith("other: " + state_path().string() + ": ")) << c.label;
    EXPECT_THAT(failure, HasSubstr(c.fault)) << c.label;
  }
}

TEST_F(SyncFiles, NewVaultHeaderDropsTheRecordsButKeepsPolicies) {
  StateFile state;
  state.header = sample_header();
  state.last_sync_at = 5;
  state.records["id"] = {"snippets", "snippets", 1, "h", std::nullopt};
  state.policies["ssh_key:id"] = SyncPolicy::ask;

  // The same vault id with a higher header revision: the header is replaced, and the records and
  // last sync time still describe this vault, so they stay.
  auto newer = sample_header();
  newer.header_revision = 7;
  set_vault_header(state, newer);
  EXPECT_EQ(state.header->header_revision, 7);
  EXPECT_EQ(state.records.size(), 1u);
  EXPECT_EQ(state.last_sync_at, 5);

  // Another vault id makes the records and the last sync time meaningless, so both are cleared.
  // Policies are the user's choices per item and survive.
  auto other = sample_header();
  other.vault_id = "11111111-2222-4333-8444-555555555555";
  set_vault_header(state, other);
  EXPECT_EQ(state.header->vault_id, other.vault_id);
  EXPECT_TRUE(state.records.empty());
  EXPECT_FALSE(state.last_sync_at);
  EXPECT_EQ(state.policies.at("ssh_key:id"), SyncPolicy::ask);

  // The previous step emptied the records; without a new one the check after removing the header
  // would prove nothing.
  state.records["id"] = {"snippets", "snippets", 1, "h", std::nullopt};
  set_vault_header(state, std::nullopt);
  EXPECT_FALSE(state.header);
  EXPECT_TRUE(state.records.empty());
}

TEST_F(SyncFiles, SalvageReadsWhatADamagedStateStillTells) {
  // The numeric vaultId spoils the header, yet autoSync and the policies are still recovered.
  // Policies are judged one by one: the number and the unknown word are dropped, and the valid
  // entry beside them is kept.
  auto salvaged = salvage_state_settings(
      R"({"header": {"vaultId": 5}, "autoSync": false,
          "policies": {"ssh_config:conf.d/private": "thisPcOnly", "bad": 3, "odd": "never"}})");
  EXPECT_EQ(salvaged.auto_sync, false);
  ASSERT_TRUE(salvaged.policies);
  EXPECT_EQ(
      *salvaged.policies,
      (std::map<std::string, SyncPolicy>{{"ssh_config:conf.d/private", SyncPolicy::thisPcOnly}}));
  // Bytes that are not JSON leave the policies unset, which a caller can tell from an empty map.
  const auto none = salvage_state_settings("\x93\x11 not json");
  EXPECT_FALSE(none.policies);
  EXPECT_FALSE(none.auto_sync);
}

TEST_F(SyncFiles, LogFileFormAndLenientLoading) {
  // An entry with no cause, values or error is written with its three basic members alone.
  write_sync_log(dir.path() / "user", {{1700000000000, SyncLogLevel::warn, "web: sent"}});
  EXPECT_EQ(read_text(dir.path() / "user" / "log.json"),
            "{\n  \"entries\": [\n    {\n      \"at\": 1700000000000,\n      \"level\": \"warn\",\n"
            "      \"message\": \"web: sent\"\n    }\n  ]\n}\n");
  write_sync_log(dir.path(), {});
  EXPECT_EQ(read_text(dir.path() / "log.json"), "{\n  \"entries\": []\n}\n");

  struct Case {
    const char* label;
    std::string text;
    std::size_t entries;
    bool damaged;
  };
  // 700 entries, more than the 500 that log_ring_push keeps. Loading does not trim: the limit
  // applies when an entry is pushed.
  std::string seven_hundred = R"({"entries": [)";
  for (int i = 0; i < 700; ++i)
    seven_hundred += (i ? "," : "") + std::string(R"({"at": 1, "level": "info", "message": "m"})");
  seven_hundred += "]}";
  const Case cases[] = {
      {"no entries member", "{}", 0, false},
      {"over the limit kept as stored", seven_hundred, 700, false},
      {"unknown keys skipped",
       R"({"x": 1, "entries": [{"at": 1, "level": "error", "message": "m", "y": 2}]})", 1, false},
      {"one unknown level", R"({"entries": [{"at": 1, "level": "info", "message": "a"},
         {"at": 2, "level": "debug", "message": "b"}]})",
       0, true},
      {"entry without message", R"({"entries": [{"at": 1, "level": "info"}]})", 0, true},
      {"repeated key", R"({"entries": [], "entries": []})", 0, true},
      {"not JSON", "\xff\xfe", 0, true},
  };
  // A damaged log gives no entries at all, not the good part of them: in the unknown level case
  // the first entry is valid, and the count is still 0.
  for (const auto& c : cases) {
    write_text(dir.path() / "log.json", c.text);
    const auto loaded = load_sync_log(dir.path());
    EXPECT_EQ(loaded.entries.size(), c.entries) << c.label;
    EXPECT_EQ(loaded.damaged, c.damaged) << c.label;
  }
  // A log that does not exist yet is an empty log, not a damaged one.
  std::filesystem::remove(dir.path() / "log.json");
  EXPECT_FALSE(load_sync_log(dir.path()).damaged);
}

// An entry keeps what the page words it by: its cause, its named values and the failure's record;
// the English sentence beside them is made of the same. A log written before causes still reads.
TEST_F(SyncFiles, LogEntriesKeepTheirCauseValuesAndFailure) {
  // EACCES must reach the entry as the kind "permissionDenied", so the page can word the failure
  // without parsing the English sentence.
  const auto failure = AppError::io_errno("/home/u/.ssh/web.conf", EACCES);
  const auto line = sync_log_line(SyncLogCause::writeFailed, {"web.conf"}, failure);
  EXPECT_EQ(line.cause, "writeFailed");
  // The caller passes bare values in order; the cause supplies their names, here "name" for the
  // first.
  EXPECT_EQ(line.values, (std::vector<std::pair<std::string, std::string>>{{"name", "web.conf"}}));
  EXPECT_EQ(line.error["kind"], "permissionDenied");
  EXPECT_EQ(line.message, "web.conf: could not write: " + failure.message());

  std::vector<SyncLogEntry> log;
  log_ring_push(log, SyncLogLevel::error, line);
  // The order of the values matters: "2" comes first and is stored as "received", as checked
  // below.
  log_ring_push(log, SyncLogLevel::info, sync_log_line(SyncLogCause::syncFinished, {"2", "1"}));
  write_sync_log(dir.path(), log);
  // Entries compare whole, so the time, cause, values and error record must all survive the file.
  EXPECT_EQ(read_sync_log(dir.path()), log);
  const auto text = read_text(dir.path() / "log.json");
  EXPECT_THAT(text, HasSubstr(R"("cause": "syncFinished")"));
  EXPECT_THAT(text, HasSubstr(R"("received": "2")"));

  // An entry with only the older members: its non-ASCII message must come back unchanged, with an
  // empty cause and a null error.
  write_text(dir.path() / "log.json",
             R"({"entries": [{"at": 5, "level": "warn", "message": "web: конфликт версий"}]})");
  const auto old = read_sync_log(dir.path());
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].message, "web: конфликт версий");
  EXPECT_TRUE(old[0].cause.empty());
  EXPECT_TRUE(old[0].error.is_null());
  // Values that are not texts are no log of ours.
  write_text(dir.path() / "log.json",
             R"({"entries": [{"at": 5, "level": "info", "message": "m", "values": {"name": 1}}]})");
  EXPECT_TRUE(load_sync_log(dir.path()).damaged);
}

// Every cause's English sentence is whole: each of its places is a value it names or the failure.
TEST_F(SyncFiles, EveryLogCauseFillsItsSentence) {
  // The count below takes the last enumerator's value plus one, so it holds only while the causes
  // are numbered from 0 without gaps and newOrgKeyNotRemembered stays last. A cause added after it
  // must take its place here.
  const auto failure = AppError::other("the service said no");
  // One text for each cause, the last included.
  EXPECT_EQ(sync_log_causes().size(),
            static_cast<std::size_t>(SyncLogCause::newOrgKeyNotRemembered) + 1);
  // Looking up two causes by name catches a table whose rows have shifted against the enum, which
  // the count alone would miss.
  EXPECT_EQ(sync_log_cause_text(SyncLogCause::newOrgKeyNotRemembered).code,
            "newOrgKeyNotRemembered");
  EXPECT_EQ(sync_log_cause_text(SyncLogCause::received).code, "received");
  std::set<std::string> codes;
  for (const auto cause : sync_log_causes()) {
    const auto& text = sync_log_cause_text(cause);
    SCOPED_TRACE(std::string(text.code));
    // insert reports false for a code already in the set, so two causes cannot share one.
    EXPECT_TRUE(codes.insert(std::string(text.code)).second);
    // Five values are given whatever the cause needs, and the line keeps only as many as the cause
    // names. A cause with more than five names would need more here.
    const auto line = sync_log_line(cause, {"v0", "v1", "v2", "v3", "v4"}, failure);
    EXPECT_EQ(line.values.size(), text.values.size());
    // A brace left in the message means a place that no value filled.
    EXPECT_EQ(line.message.find('{'), std::string::npos) << line.message;
    // A value may be stored without appearing in the sentence, so only those with a place in the
    // English text are looked for. The value at index 1 must show up as "v1".
    for (std::size_t i = 0; i < text.values.size(); ++i) {
      if (text.english.find("{" + std::string(text.values[i]) + "}") != std::string_view::npos)
        EXPECT_THAT(line.message, HasSubstr("v" + std::to_string(i)));
    }
    if (text.english.find("{error}") != std::string_view::npos)
      EXPECT_THAT(line.message, HasSubstr("the service said no"));
  }
}

// One push past the limit drops just the oldest entry: after 501 pushes "1" is gone, "2" is at the
// front and "501" at the back.
TEST_F(SyncFiles, LogRingKeepsTheNewestFiveHundred) {
  std::vector<SyncLogEntry> log;
  for (int i = 1; i <= 501; ++i)
    log_ring_push(log, SyncLogLevel::info, SyncLogLine{.message = std::to_string(i)});
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front().message, "2");
  EXPECT_EQ(log.back().message, "501");
  // The caller passes no time, so a positive one shows that the push itself stamps the entry.
  EXPECT_GT(log.back().at, 0);
}

// Items are listed by id whatever order they were added in, and an empty ciphertext is written as
// an empty string. The bytes {0, 1} become "AAE=".
const char* const kGoldenMirror = R"({
  "version": 1,
  "vaultId": "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a",
  "cursor": 12,
  "items": {
    "0a": {
      "revision": 2,
      "seq": 12,
      "deleted": true,
      "keyVersion": 1,
      "ciphertext": "",
      "deviceId": "d2"
    },
    "0b": {
      "revision": 1,
      "seq": 3,
      "deleted": false,
      "keyVersion": 1,
      "ciphertext": "AAE=",
      "deviceId": ""
    }
  }
}
)";

TEST_F(SyncFiles, MirrorFormNewMirrorsAndBlobDefaults) {
  // With no file the reader returns an empty mirror for the vault asked for, with version 0 and
  // cursor 0, so a first pull needs no special case.
  const auto fresh = read_mirror(dir.path(), kVaultId);
  EXPECT_EQ(fresh, (Mirror{0, kVaultId, 0, {}}));
  auto written = fresh;
  write_mirror(written, dir.path());
  EXPECT_EQ(read_text(dir.path() / "remote.json"),
            std::string("{\n  \"version\": 1,\n  \"vaultId\": \"") + kVaultId +
                "\",\n  \"cursor\": 0,\n  \"items\": {}\n}\n");

  // The 7 must not reach the file: the golden text has version 1.
  Mirror mirror{7, kVaultId, 12, {}};
  mirror.items["0b"] = {1, 3, false, 1, {0, 1}, ""};
  mirror.items["0a"] = {2, 12, true, 1, {}, "d2"};
  write_mirror(mirror, dir.path());
  EXPECT_EQ(read_text(dir.path() / "remote.json"), kGoldenMirror);
  EXPECT_EQ(read_mirror(dir.path(), kVaultId), mirror);

  // Another vault's mirror is no error: the next pull starts from the beginning.
  EXPECT_EQ(read_mirror(dir.path(), "11111111-2222-4333-8444-555555555555"),
            (Mirror{0, "11111111-2222-4333-8444-555555555555", 0, {}}));

  // A stored version is read as it stands, here 7, and replaced by 1 on the next write. Of a
  // blob's members only the revision is given; the others fall back to zero, false or empty, and a
  // null ciphertext counts as empty.
  write_text(dir.path() / "remote.json",
             std::string(R"({"version": 7, "vaultId": ")") + kVaultId +
                 R"(", "items": {"x": {"revision": 4, "ciphertext": null}}})");
  auto lenient = read_mirror(dir.path(), kVaultId);
  EXPECT_EQ(lenient.version, 7u);
  EXPECT_EQ(lenient.items.at("x"), (RemoteBlob{4, 0, false, 0, {}, ""}));
  write_mirror(lenient, dir.path());
  EXPECT_THAT(read_text(dir.path() / "remote.json"), StartsWith("{\n  \"version\": 1,"));
  EXPECT_THAT(read_text(dir.path() / "remote.json"), HasSubstr("\"ciphertext\": \"\","));

  // Faults that must be errors, unlike a mirror of another vault. The revision is a blob's one
  // required member, and "AAE" is refused because it lacks the padding of "AAE=".
  const std::pair<const char*, const char*> refused[] = {
      {"blob without revision", R"({"items": {"x": {"seq": 1}}})"},
      {"bad base64", R"({"items": {"x": {"revision": 1, "ciphertext": "AAE"}}})"},
      {"repeated key", R"({"cursor": 1, "cursor": 2})"},
      {"text after the object", "{} {}"},
  };
  for (const auto& [label, text] : refused) {
    write_text(dir.path() / "remote.json", text);
    EXPECT_THAT(failure_of([&] { read_mirror(dir.path(), kVaultId); }),
                StartsWith("other: " + (dir.path() / "remote.json").string() + ": "))
        << label;
  }
  // The second call finds nothing to remove and must not fail.
  remove_mirror(dir.path());
  remove_mirror(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "remote.json"));
}

TEST_F(SyncFiles, MirrorKeepsTheNewestRevisionOfEachItem) {
  Mirror mirror{1, kVaultId, 0, {}};
  // The sequence number is ten times the revision, so the tombstone with revision 4 is expected to
  // hold 40 below.
  auto item = [](std::int64_t revision, bool deleted, Bytes ciphertext) {
    WireItem wire;
    wire.item_id = "id";
    wire.revision = revision;
    wire.seq = revision * 10;
    wire.deleted = deleted;
    wire.ciphertext = std::move(ciphertext);
    wire.key_version = 1;
    wire.device_id = "d";
    return wire;
  };
  // Revision 2 arrives after revision 3 and is ignored, so an out-of-order item cannot undo a
  // newer one.
  mirror_store_item(mirror, item(3, false, {3}));
  mirror_store_item(mirror, item(2, false, {2}));
  EXPECT_EQ(mirror.items.at("id").ciphertext, Bytes{3});
  // An equal revision does replace the stored blob: the comparison refuses only older ones.
  mirror_store_item(mirror, item(3, false, {4}));
  EXPECT_EQ(mirror.items.at("id").ciphertext, Bytes{4});
  // A tombstone keeps no ciphertext, even when the service sends one.
  mirror_store_item(mirror, item(4, true, {9}));
  EXPECT_EQ(mirror.items.at("id"), (RemoteBlob{4, 40, true, 1, {}, "d"}));
}

}  // namespace
}  // namespace pel
