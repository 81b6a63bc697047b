#include "sync/state_file.h"

#include <algorithm>

#include "fs/atomic_write.h"
#include "fs/ensure_dir.h"
#include "fs/json_store.h"
#include "sync/api/vault_api.h"
#include "util/json_object.h"
#include "util/time.h"

namespace pel {

namespace {

constexpr std::string_view kStateFileName = "state.json";
constexpr std::string_view kStateFields[] = {"version",    "header",  "autoSync",
                                             "lastSyncAt", "records", "policies"};
constexpr std::string_view kRecordFields[] = {"kind", "name", "revision", "baseHash", "base"};

// A base document sits three levels down (records, id, base): the file may nest that much
// deeper than a document may.
constexpr std::size_t kStateFileDepth = kMaxDocumentDepth + 3;

std::optional<SyncPolicy> policy_from_text(std::string_view text) {
  auto found = std::find(kSyncPolicyTexts.begin(), kSyncPolicyTexts.end(), text);
  if (found == kSyncPolicyTexts.end()) return std::nullopt;
  return static_cast<SyncPolicy>(found - kSyncPolicyTexts.begin());
}

SyncPolicy read_policy(const JsonValue& value) {
  return *policy_from_text(value.as_enum({"sync", "thisPcOnly", "ask"}));
}

Record record_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct Record", kRecordFields);
  Record record;
  record.kind = read_member<std::string>(fields, "kind");
  record.name = read_member<std::string>(fields, "name");
  record.revision = read_member<std::int64_t>(fields, "revision");
  record.base_hash = read_member<std::string>(fields, "baseHash");
  record.base = read_member_or<std::optional<nlohmann::json>>(fields, "base", std::nullopt);
  return record;
}

StateFile state_file_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct StateFile", kStateFields);
  StateFile state;
  state.version = read_member_or<std::uint32_t>(fields, "version", 0);
  if (auto header = fields.member("header"); header && !header->is_null())
    state.header = vault_header_from_json(*header);
  state.auto_sync = read_member_or<bool>(fields, "autoSync", true);
  state.last_sync_at =
      read_member_or<std::optional<std::int64_t>>(fields, "lastSyncAt", std::nullopt);
  if (auto records = fields.member("records")) {
    records->expect_object();
    for (const auto& [id, record] : records->members())
      state.records.insert_or_assign(id, record_from_json(record));
  }
  if (auto policies = fields.member("policies")) {
    policies->expect_object();
    for (const auto& [key, policy] : policies->members())
      state.policies.insert_or_assign(key, read_policy(policy));
  }
  return state;
}

ojson record_to_json(const Record& record) {
  ojson out;
  out["kind"] = record.kind;
  out["name"] = record.name;
  out["revision"] = record.revision;
  out["baseHash"] = record.base_hash;
  out["base"] = record.base ? ojson(*record.base) : ojson(nullptr);
  return out;
}

}  // namespace

StateFile state_file_from_text(std::string_view text) {
  auto document = parse_json_document(text, kStateFileDepth);
  try {
    return state_file_from_json(document.root());
  } catch (const JsonError& e) {
    throw e.located_in(text);
  }
}

StateFile read_state_file(const std::filesystem::path& sync_dir) {
  const auto path = sync_dir / kStateFileName;
  auto text = read_file_if_exists(path);
  if (!text) return StateFile{};
  try {
    return state_file_from_text(*text);
  } catch (const JsonError& e) {
    throw_store_parse_error(path, e.what());
  }
}

std::string state_file_text(const StateFile& state) {
  ojson out;
  out["version"] = state.version;
  out["header"] = state.header ? vault_header_to_json(*state.header) : ojson(nullptr);
  out["autoSync"] = state.auto_sync;
  out["lastSyncAt"] = state.last_sync_at ? ojson(*state.last_sync_at) : ojson(nullptr);
  out["records"] = ordered_object_of(state.records, record_to_json);
  out["policies"] =
      ordered_object_of(state.policies, [](SyncPolicy policy) { return sync_policy_text(policy); });
  return to_stored_document(out);
}

void write_state_file(StateFile& state, const std::filesystem::path& sync_dir) {
  state.version = 1;
  const auto path = sync_dir / kStateFileName;
  ensure_dir(path.parent_path());
  atomic_write(path, state_file_text(state));
}

SalvagedSettings salvage_state_settings(std::string_view text) {
  SalvagedSettings salvaged;
  JsonDocument document;
  try {
    document = parse_json_document(text, kStateFileDepth);
  } catch (const JsonError&) {
    return salvaged;
  }
  const auto& root = document.value;
  if (!root.is_object()) return salvaged;
  if (auto found = root.find("autoSync"); found != root.end() && found->is_boolean())
    salvaged.auto_sync = found->get<bool>();
  if (auto found = root.find("policies"); found != root.end() && found->is_object()) {
    std::map<std::string, SyncPolicy> policies;
    for (const auto& [key, value] : found->items()) {
      if (!value.is_string()) continue;
      if (auto policy = policy_from_text(value.get<std::string>())) policies[key] = *policy;
    }
    salvaged.policies = std::move(policies);
  }
  return salvaged;
}

void set_vault_header(StateFile& state, std::optional<VaultHeader> header) {
  if (!state.header && !header) return;
  const bool same_vault = state.header && header && state.header->vault_id == header->vault_id;
  if (!same_vault) {
    state.records.clear();
    state.last_sync_at.reset();
  }
  state.header = std::move(header);
}

StateView state_view(const StateFile& state) {
  StateView view;
  view.last_sync_at = state.last_sync_at;
  view.has_header = state.header.has_value();
  view.auto_sync = state.auto_sync;
  if (state.header) {
    VaultView vault;
    vault.vault_id = state.header->vault_id;
    vault.key_version = state.header->key_version;
    if (state.header->created_at)
      vault.created_at = rfc3339_to_ms(*state.header->created_at).value_or(0);
    view.vault = std::move(vault);
  }
  return view;
}

}  // namespace pel
