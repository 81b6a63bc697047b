/*
 * Reads and writes state.json, which keeps the vault header, the sync settings, one record per
 * item and the stored policies. Reading goes from text through a depth-limited parse to a
 * StateFile, while writing produces the text piece by piece, so the field names and layout on both
 * sides have to stay in step. A separate, lenient path recovers only the settings from text that
 * may not read as a whole state. Changing the vault header goes through set_vault_header, which
 * drops what belonged to the former vault.
 */
#include "sync/state_file.h"

#include <algorithm>
#include <functional>
#include <string>

#include "fs/atomic_write.h"
#include "fs/ensure_dir.h"
#include "fs/json_store.h"
#include "sync/api/vault_api.h"
#include "util/json_object.h"
#include "util/time.h"

namespace pel {

namespace {

constexpr std::string_view kStateFileName = "state.json";
// These names and those in kRecordFields must match what put_state_text writes; a field added
// there has to be added here and to the reader as well.
constexpr std::string_view kStateFields[] = {"version",    "header",  "autoSync",
                                             "lastSyncAt", "records", "policies"};
constexpr std::string_view kRecordFields[] = {"kind", "name", "revision", "baseHash", "base"};

// A base document sits three levels down (records, id, base): the file may nest that much
// deeper than a document may.
constexpr std::size_t kStateFileDepth = kMaxDocumentDepth + 3;

// The position in kSyncPolicyTexts is cast straight to the enum, so the table must list its texts
// in the order of the SyncPolicy values.
std::optional<SyncPolicy> policy_from_text(std::string_view text) {
  auto found = std::find(kSyncPolicyTexts.begin(), kSyncPolicyTexts.end(), text);
  if (found == kSyncPolicyTexts.end()) return std::nullopt;
  return static_cast<SyncPolicy>(found - kSyncPolicyTexts.begin());
}

SyncPolicy read_policy(const JsonValue& value) {
  // The dereference relies on each text listed here also being in kSyncPolicyTexts; a new policy
  // has to be added to both.
  return *policy_from_text(value.as_enum({"sync", "thisPcOnly", "ask"}));
}

Record record_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct Record", kRecordFields);
  Record record;
  record.kind = read_member<std::string>(fields, "kind");
  record.name = read_member<std::string>(fields, "name");
  record.revision = read_member<std::int64_t>(fields, "revision");
  record.base_hash = read_member<std::string>(fields, "baseHash");
  // The document is this reader's own: the base moves out of it, not copied.
  if (auto base = fields.member("base"); base && !base->is_null()) {
    // Moving leaves a null in the parsed document, so a record's base can be read only once from
    // it. An absent base and a null one both leave record.base empty.
    record.base = std::move(const_cast<nlohmann::json&>(base->raw()));
    release_spare_capacity(*record.base);
  }
  return record;
}

StateFile state_file_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct StateFile", kStateFields);
  StateFile state;
  // A missing version reads as 0, whereas write_state_file sets 1. A missing autoSync reads as
  // true, so automatic syncing is on unless the file turns it off.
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

// A value as the stored document writes it (two spaces a level), nested `levels` deep: every
// line break of the text is one of its layout (a string escapes its own), so the nesting only
// indents the lines after the first.
template <class Json>
std::string stored_value(const Json& value, std::size_t levels) {
  // Invalid UTF-8 is replaced instead of making dump throw. For {"a":1} at 3 levels, the first
  // line stays as it is, the member line gets 2 + 6 = 8 spaces and the closing brace gets 6, in
  // line with the "base" member it follows.
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  const std::string indent(2 * levels, ' ');
  std::string nested;
  nested.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    nested += c;
    if (c == '\n') nested += indent;
  }
  return nested;
}

// Gives a quoted and escaped JSON string on one line, for the ids, names and hashes that
// put_state_text joins into the layout by hand.
std::string stored_text(std::string_view text) {
  return ojson(text).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// The file's text, member by member as to_stored_document lays the whole out. Each base document
// is written on its own as it comes: the state is not copied whole into one more value first.
void put_state_text(const StateFile& state, const std::function<void(std::string_view)>& put) {
  // The pieces form valid JSON only when all of them have been put, in this order; each later
  // member brings the comma that ends the one before it.
  put("{\n  \"version\": " + std::to_string(state.version));
  put(",\n  \"header\": " +
      stored_value(state.header ? vault_header_to_json(*state.header) : ojson(nullptr), 1));
  put(std::string(",\n  \"autoSync\": ") + (state.auto_sync ? "true" : "false"));
  put(",\n  \"lastSyncAt\": " +
      (state.last_sync_at ? std::to_string(*state.last_sync_at) : std::string("null")));
  put(",\n  \"records\": {");
  bool first = true;
  for (const auto& [id, record] : state.records) {
    // The separator comes before each record: the first gets only a line break, later ones a comma
    // too, so no comma is left after the last.
    put((first ? "\n    " : ",\n    ") + stored_text(id) + ": {\n      \"kind\": " +
        stored_text(record.kind) + ",\n      \"name\": " + stored_text(record.name) +
        ",\n      \"revision\": " + std::to_string(record.revision) +
        ",\n      \"baseHash\": " + stored_text(record.base_hash) + ",\n      \"base\": ");
    put(record.base ? stored_value(*record.base, 3) : std::string("null"));
    put("\n    }");
    first = false;
  }
  // Without records the brace closes at once and gives {}, the same form dump uses for an empty
  // object.
  put(state.records.empty() ? "}" : "\n  }");
  put(",\n  \"policies\": " +
      stored_value(ordered_object_of(state.policies,
                                     [](SyncPolicy policy) { return sync_policy_text(policy); }),
                   1));
  put("\n}\n");
}

}  // namespace

StateFile state_file_from_text(std::string_view text) {
  auto document = parse_json_document(text, kStateFileDepth);
  // Only the conversion is inside the try block: a JsonError about a wrong field is given its
  // place in the text here, while one from the parse above passes through unchanged.
  try {
    return state_file_from_json(document.root());
  } catch (const JsonError& e) {
    throw e.located_in(text);
  }
}

StateFile read_state_file(const std::filesystem::path& sync_dir) {
  const auto path = sync_dir / kStateFileName;
  auto text = read_file_if_exists(path);
  // A file that does not exist is not an error: the caller gets a default state, with no header
  // and no records.
  if (!text) return StateFile{};
  try {
    return state_file_from_text(*text);
  } catch (const JsonError& e) {
    throw_store_parse_error(path, e.what());
  }
}

std::string state_file_text(const StateFile& state) {
  std::string text;
  // Uses the same writer as write_state_file, so the text equals what would be stored for this
  // state, including its current version number.
  put_state_text(state, [&text](std::string_view piece) { text += piece; });
  return text;
}

void write_state_file(StateFile& state, const std::filesystem::path& sync_dir) {
  // The version is set in the caller's object as well, which is why the state is not taken as
  // const.
  state.version = 1;
  const auto path = sync_dir / kStateFileName;
  ensure_dir(path.parent_path());
  atomic_write_pieces(path, [&state](const auto& put) { put_state_text(state, put); });
}

SalvagedSettings salvage_state_settings(std::string_view text) {
  SalvagedSettings salvaged;
  JsonDocument document;
  try {
    // Text that does not parse yields the untouched default result and no exception.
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
      // Entries are judged one by one: a value that is no string or no known policy is skipped,
      // and the others are kept. Records and header are not recovered at all.
      if (!value.is_string()) continue;
      if (auto policy = policy_from_text(value.get<std::string>())) policies[key] = *policy;
    }
    salvaged.policies = std::move(policies);
  }
  return salvaged;
}

void set_vault_header(StateFile& state, std::optional<VaultHeader> header) {
  if (!state.header && !header) return;
  // Vaults are compared by id alone, so a new key version of the same vault keeps the records.
  // Going from no header to one, or from one to none, counts as a change.
  const bool same_vault = state.header && header && state.header->vault_id == header->vault_id;
  if (!same_vault) {
    // Records hold revisions and base hashes agreed with one vault; kept for another, they would
    // make planning compare against a base that vault never had. Policies and autoSync belong to
    // this PC's settings and stay.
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
    // A creation time that cannot be parsed becomes 0, while an absent one leaves the field at its
    // default.
    if (state.header->created_at)
      vault.created_at = rfc3339_to_ms(*state.header->created_at).value_or(0);
    view.vault = std::move(vault);
  }
  return view;
}

}  // namespace pel
