// The organisation key: its wrap for one member's identity key, the commitment this PC pins on
// first use in orgs.json, opening the wrap the service hands the signed-in account, and the
// creation of a new shared vault with the creator's own wrap.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "sync/crypto/key_hierarchy.h"
#include "sync/crypto/sealing.h"
#include "sync/orgs/org_api.h"
#include "sync/sync_engine.h"

namespace pel {

// Ephemeral public key (32) ‖ nonce (24) ‖ sealed key (32) ‖ tag (16).
inline constexpr std::size_t kOrgWrapSize = 104;

// The wrap of `org_key` that only the member's identity secret opens, bound to the
// organisation, the key version and the member's id. crypto when the member's public key gives
// an all-zero shared secret.
Bytes wrap_org_key(const Uuid& org_id, std::uint32_t key_version, const Uuid& member_id,
                   ByteView member_public_key, ByteView org_key);

// The pin of an organisation key: 64 lower-case hex digits of an HMAC over the organisation id,
// the vault id and the key version under a key derived from the organisation key.
std::string org_key_commitment(ByteView org_key, const Uuid& org_id, const Uuid& vault_id,
                               std::uint32_t key_version);

struct OrgKeyPin {
  std::string vault_id;
  std::uint32_t key_version = 0;
  std::string commitment;
  bool operator==(const OrgKeyPin&) const = default;
};

struct OrgPin {
  std::optional<OrgKeyPin> key;
  // user id → sha256_hex of the identity public key this PC approved.
  std::map<std::string, std::string> members;
};

// orgs.json: what this PC trusts of each organisation, by canonical organisation id.
struct OrgPins {
  std::uint32_t version = 0;
  std::map<std::string, OrgPin> orgs;
  // Records "struct OrgPins", "struct OrgPin", "struct OrgKeyPin"; absent members defaulted.
  static OrgPins from_json(const JsonValue& value);
};

inline constexpr std::string_view kOrgPinsFileName = "orgs.json";

// A missing file is version 0 with nothing pinned; an unreadable one is io with its path, a
// malformed one other "{path}: {reader's message}".
OrgPins org_pins_load(const std::filesystem::path& folder);
// Writes version 1, pretty-printed, maps in key order, through an atomic replace.
void org_pins_save(OrgPins& pins, const std::filesystem::path& folder);

// orgs.json of the account the vault was unlocked for, under the orgs lock: `change` sees the
// pins and answers whether to write them back. Reads and writes files.
template <class F>
void with_org_pins(SyncEngine& engine, std::string_view user_id, F change) {
  std::lock_guard lock(engine.orgs_lock);
  const auto folder = sync_user_dir(engine.app_data, user_id);
  auto pins = org_pins_load(folder);
  if (change(pins)) org_pins_save(pins, folder);
}

struct OrgKeysNone {};
struct OrgKeysChanged {};
using OrgKeysOutcome = std::variant<OrgKeysNone, OrgKeysChanged, VaultKeys>;

// Opens the account's wrap and checks it against the pin (pinning it when there is none).
// Never fails: no personal vault, no wrap or a wrap of another key version give none silently;
// a wrap that does not open, or an orgs.json that cannot be read or written, give none with one
// warning; a key that differs from the pin gives keyChanged with one warning. Reads and writes
// files: call it off the async threads.
OrgKeysOutcome open_org_vault_keys(SyncEngine& engine, const Uuid& org_id,
                                   const OrgVaultInfo& info);

// A new shared vault (key version 1) uploaded with the creator's own wrap, then pinned; a pin
// that cannot be stored is only logged.
asio::awaitable<void> create_org_vault(std::shared_ptr<SyncEngine> engine, Uuid org_id,
                                       UnlockedVault vault);

struct OpenedOrgVault {
  Organization organization;
  VaultKeys keys;
};

// The organisation and its vault's keys, for the commands that work on its items: vaultLocked
// when the personal vault is locked or the key does not open, noVault without a shared vault,
// orgKeyChanged when the key differs from the pin.
asio::awaitable<OpenedOrgVault> org_vault_open(std::shared_ptr<SyncEngine> engine, Uuid org_id);

}  // namespace pel
