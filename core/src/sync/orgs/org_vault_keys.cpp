/*
 * Makes, opens and pins organisation keys. A wrap is made with a fresh X25519 key pair against a
 * member's identity key, and opening repeats the same derivation from the member's side. An opened
 * key is reduced to a commitment and compared with the pin in orgs.json before it is given out, or
 * pinned when none is stored. create_org_vault uploads first and pins afterwards, while
 * org_vault_open turns the outcomes of an opening into errors for its callers. Reads and writes of
 * the pins run under the engine's orgs lock through with_org_pins.
 */
#include "sync/orgs/org_vault_keys.h"

#include <sodium.h>

#include "fs/atomic_write.h"
#include "fs/ensure_dir.h"
#include "fs/json_store.h"
#include "util/json_object.h"
#include "util/runtime.h"

namespace pel {

namespace {

// The names in these three lists must stay equal to those written by pin_to_json and
// org_pins_save, or stored pins would no longer be found.
constexpr std::string_view kPinsFields[] = {"version", "orgs"};
constexpr std::string_view kPinFields[] = {"key", "members"};
constexpr std::string_view kKeyPinFields[] = {"vaultId", "keyVersion", "commitment"};

// The parts are joined without lengths or separators, so both sides of a derivation must pass the
// same parts in the same order.
Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The associated data of a wrap: the wrap label's domain info, then the member's id.
Bytes wrap_aad(const Uuid& org_id, std::uint32_t key_version, const Uuid& member_id) {
  // Sealing and opening must build identical bytes here. A wrap made for key version 1 does not
  // open as version 2, nor under another member's id.
  return concat({domain_info(DomainLabel::orgWrap, org_id, key_version), member_id});
}

// The wrapping side gets the shared secret from the ephemeral secret and the member's public key,
// the opening side from the identity secret and the ephemeral public key; X25519 gives both the
// same value. The salt ties the result to both public keys, always with the ephemeral one first.
SecretBytes wrap_key_of(ByteView shared, ByteView ephemeral_public, ByteView member_public) {
  const Bytes salt = concat({ephemeral_public, member_public});
  return hkdf_sha256(shared, ByteView(salt), domain_label(DomainLabel::orgWrap));
}

OrgKeyPin key_pin_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct OrgKeyPin", kKeyPinFields);
  return {read_member<std::string>(fields, "vaultId"),
          read_member<std::uint32_t>(fields, "keyVersion"),
          read_member<std::string>(fields, "commitment")};
}

OrgPin pin_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct OrgPin", kPinFields);
  OrgPin pin;
  // An absent key and a null one both mean that nothing is pinned yet; pin_to_json writes the null
  // form.
  if (auto key = fields.member("key"); key && !key->is_null()) pin.key = key_pin_from_json(*key);
  pin.members = read_member_or<std::map<std::string, std::string>>(fields, "members", {});
  return pin;
}

}  // namespace

OrgPins OrgPins::from_json(const JsonValue& value) {
  auto fields = value.as_record("struct OrgPins", kPinsFields);
  OrgPins pins;
  pins.version = read_member_or<std::uint32_t>(fields, "version", 0);
  if (auto orgs = fields.member("orgs")) {
    orgs->expect_object();
    for (const auto& [id, pin] : orgs->members())
      pins.orgs.insert_or_assign(id, pin_from_json(pin));
  }
  return pins;
}

namespace {

ojson pin_to_json(const OrgPin& pin) {
  ojson out;
  if (pin.key) {
    ojson key;
    key["vaultId"] = pin.key->vault_id;
    key["keyVersion"] = pin.key->key_version;
    key["commitment"] = pin.key->commitment;
    out["key"] = std::move(key);
  } else {
    out["key"] = nullptr;
  }
  out["members"] = ordered_object_of(pin.members, [](const std::string& hash) { return hash; });
  return out;
}

}  // namespace

Bytes wrap_org_key(const Uuid& org_id, std::uint32_t key_version, const Uuid& member_id,
                   ByteView member_public_key, ByteView org_key) {
  // The key pair is new for each wrap, so wrapping the same key twice for one member gives
  // different bytes. Its secret half is not part of the result; the public half is put in front
  // because the member needs it to derive the wrap key.
  SecretBytes ephemeral{Bytes(kKeySize)};
  secure_random_bytes(ephemeral.bytes());
  const Bytes ephemeral_public = x25519_public_key(ephemeral.span());
  const SecretBytes shared = x25519_shared_secret(ephemeral.span(), member_public_key);
  const SecretBytes wrap_key = wrap_key_of(shared.span(), ephemeral_public, member_public_key);
  const Bytes sealed =
      aead_seal(wrap_key.span(), wrap_aad(org_id, key_version, member_id), org_key);
  return concat({ephemeral_public, sealed});
}

std::string org_key_commitment(ByteView org_key, const Uuid& org_id, const Uuid& vault_id,
                               std::uint32_t key_version) {
  const SecretBytes pin_key =
      hkdf_sha256(org_key, std::nullopt, domain_label(DomainLabel::orgKeyPin));
  // The version goes into the HMAC as four bytes, highest first, whatever the machine's byte
  // order: 258 becomes 0, 0, 1, 2. Another order would make every stored commitment differ.
  const std::uint8_t version[4] = {
      static_cast<std::uint8_t>(key_version >> 24), static_cast<std::uint8_t>(key_version >> 16),
      static_cast<std::uint8_t>(key_version >> 8), static_cast<std::uint8_t>(key_version)};
  std::uint8_t mac[kHmacSize];
  hmac_sha256(pin_key.span(),
              {ByteView(org_id.data(), org_id.size()), ByteView(vault_id.data(), vault_id.size()),
               ByteView(version)},
              mac);
  // Two digits per byte plus the terminating zero that sodium_bin2hex writes, which is 65
  // characters for a 32-byte HMAC.
  char hex[2 * sizeof mac + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

OrgPins org_pins_load(const std::filesystem::path& folder) {
  const auto path = folder / kOrgPinsFileName;
  auto text = read_file_if_exists(path);
  if (!text) return OrgPins{};
  try {
    return read_json_text<OrgPins>(*text);
  } catch (const JsonError& e) {
    throw_store_parse_error(path, e.what());
  }
}

void org_pins_save(OrgPins& pins, const std::filesystem::path& folder) {
  // Also changes the caller's object. Version 0 therefore remains the mark of pins that were never
  // saved.
  pins.version = 1;
  const auto path = folder / kOrgPinsFileName;
  ensure_dir(path.parent_path());
  ojson out;
  out["version"] = pins.version;
  out["orgs"] = ordered_object_of(pins.orgs, pin_to_json);
  atomic_write(path, to_stored_document(out));
}

OrgKeysOutcome open_org_vault_keys(SyncEngine& engine, const Uuid& org_id,
                                   const OrgVaultInfo& info) {
  auto vault = unlocked_vault_opt(engine);
  if (!vault || !info.vault || !info.my_wrap) return OrgKeysNone{};
  const std::uint32_t version = info.vault->key_version;
  // The version is compared before any decryption, so an outdated wrap ends quietly and not with
  // the warning for one that fails to open.
  if (info.my_wrap->key_version != version) return OrgKeysNone{};
  const auto user_id = parse_uuid(vault->user_id);
  const auto vault_id = parse_uuid(info.vault->vault_id);
  if (!user_id || !vault_id) return OrgKeysNone{};

  SecretBytes org_key;
  try {
    const Bytes& wrap = info.my_wrap->wrapped_key;
    // Guards the subtraction below, which is unsigned and would wrap round for a shorter input. A
    // full wrap of 104 bytes splits into 32 for the ephemeral key and 72 for the sealed part.
    if (wrap.size() < kKeySize) throw AppError::crypto();
    const ByteView ephemeral(wrap.data(), kKeySize);
    const ByteView sealed(wrap.data() + kKeySize, wrap.size() - kKeySize);
    // Recomputed from the identity secret because the salt must contain the same public key the
    // wrap was made for.
    const Bytes own_public = x25519_public_key(vault->identity_secret.span());
    const SecretBytes shared = x25519_shared_secret(vault->identity_secret.span(), ephemeral);
    const SecretBytes wrap_key = wrap_key_of(shared.span(), ephemeral, own_public);
    org_key = aead_open(wrap_key.span(), wrap_aad(org_id, version, *user_id), sealed);
    // Thrown inside the try, so a key of the wrong length ends in the same warning and outcome as
    // a failed decryption.
    if (org_key.size() != kKeySize) throw AppError::crypto();
  } catch (const AppError&) {
    sync_warn_once(engine, sync_log_line(SyncLogCause::orgKeyNotOpening));
    return OrgKeysNone{};
  }

  const OrgKeyPin offered{uuid_text(*vault_id), version,
                          org_key_commitment(org_key.span(), org_id, *vault_id, version)};
  bool changed = false;
  try {
    with_org_pins(engine, vault->user_id, [&](OrgPins& pins) {
      auto& entry = pins.orgs[uuid_text(org_id)];
      if (entry.key) {
        // Compares vault id, key version and commitment together, so a new version counts as a
        // change just as a different key does. The pin is left untouched, and the change is
        // answered again on later openings until the pin is dropped or replaced.
        changed = *entry.key != offered;
        return false;
      }
      entry.key = offered;
      return true;
    });
  } catch (const AppError& error) {
    // The key did open, but it could not be compared with a pin or stored as one, so it is
    // withheld.
    sync_warn_once(engine, sync_log_line(SyncLogCause::trustedKeysUnreadable, {}, error));
    return OrgKeysNone{};
  }
  if (changed) {
    const auto org_text = uuid_text(org_id);
    sync_warn_once(engine, sync_log_line(SyncLogCause::orgVaultKeyChanged, {org_text}));
    return OrgKeysChanged{};
  }
  VaultKeys keys;
  keys.vault_id = *vault_id;
  keys.key_version = version;
  // Must come before the move in the next statement, which empties org_key.
  keys.item_id_key = hkdf_sha256(org_key.span(), std::nullopt, domain_label(DomainLabel::itemId));
  keys.key = std::move(org_key);
  keys.scope = VaultScope::organization(org_id);
  return keys;
}

asio::awaitable<void> create_org_vault(std::shared_ptr<SyncEngine> engine, Uuid org_id,
                                       UnlockedVault vault) {
  const auto user_id = parse_uuid(vault.user_id);
  if (!user_id) throw AppError::other("the account id is not a UUID");
  const auto vault_text = new_uuid_v4();
  const Uuid vault_id = *parse_uuid(vault_text);
  SecretBytes org_key{Bytes(kKeySize)};
  secure_random_bytes(org_key.bytes());
  // Version 1 appears in the upload, inside the wrap and in the pin below; the three must agree or
  // the creator's own wrap would not open or would look changed.
  OrgVaultUpload upload{vault_text, 1,
                        wrap_org_key(org_id, 1, *user_id, vault.identity_public, org_key.span())};
  auto posting = post_org_vault(*engine->api, org_id, std::move(upload));
  co_await std::move(posting);

  // Computed here so that the job carries only the commitment and not the organisation key.
  const OrgKeyPin pin{vault_text, 1, org_key_commitment(org_key.span(), org_id, vault_id, 1)};
  auto job = [engine, org_id, pin, user = vault.user_id] {
    try {
      with_org_pins(*engine, user, [&](OrgPins& pins) {
        // Overwrites an earlier pin without comparing, which org_vault_recreate relies on.
        pins.orgs[uuid_text(org_id)].key = pin;
        return true;
      });
    } catch (const AppError& error) {
      // The vault already exists at the service, so the command goes on. A later opening pins the
      // key if none is stored, or answers changed if an older pin remained.
      sync_log_append(*engine, SyncLogLevel::warn,
                      sync_log_line(SyncLogCause::newOrgKeyNotRemembered, {}, error));
    }
  };
  co_await run_blocking(std::move(job));
}

asio::awaitable<OpenedOrgVault> org_vault_open(std::shared_ptr<SyncEngine> engine, Uuid org_id) {
  auto unlocking = unlocked_vault(engine);
  // The vault itself is not used; the call is there to fail on a locked one before any request is
  // sent.
  co_await std::move(unlocking);
  auto finding = find_organization(*engine->api, org_id);
  Organization organization = co_await std::move(finding);
  auto fetching = fetch_org_vault_info(*engine->api, org_id);
  OrgVaultInfo info = co_await std::move(fetching);
  if (!info.exists) throw AppError::no_vault();
  auto job = [engine, org_id, info = std::move(info)] {
    return open_org_vault_keys(*engine, org_id, info);
  };
  OrgKeysOutcome outcome = co_await run_blocking(std::move(job));
  if (std::holds_alternative<OrgKeysChanged>(outcome)) throw AppError::org_key_changed();
  if (std::holds_alternative<OrgKeysNone>(outcome)) throw AppError::vault_locked();
  co_return OpenedOrgVault{std::move(organization), std::move(std::get<VaultKeys>(outcome))};
}

}  // namespace pel
