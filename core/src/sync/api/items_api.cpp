#include "sync/api/items_api.h"

#include "api/tokens.h"
#include "util/base64.h"
#include "util/text_checks.h"

namespace pel {

WireItem WireItem::from_json(const JsonValue& value) {
  value.expect_object();
  WireItem item;
  item.item_id = read_member<std::string>(value, "itemId");
  item.revision = read_member<std::int64_t>(value, "revision");
  item.seq = read_member_or<std::int64_t>(value, "seq", 0);
  item.deleted = read_member_or<bool>(value, "deleted", false);
  item.ciphertext = bytes_member(value, "ciphertext");
  item.key_version = read_member_or<std::uint32_t>(value, "keyVersion", 0);
  item.device_id = read_member_or<std::string>(value, "deviceId", "");
  item.updated_at = read_member_or<std::optional<std::string>>(value, "updatedAt", std::nullopt);
  return item;
}

Page Page::from_json(const JsonValue& value) {
  value.expect_object();
  return Page{read_member_or<std::vector<WireItem>>(value, "items", {}),
              read_member_or<std::int64_t>(value, "nextSeq", 0),
              read_member_or<bool>(value, "hasMore", false)};
}

ItemEnvelope ItemEnvelope::from_json(const JsonValue& value) {
  value.expect_object();
  return {read_member<WireItem>(value, "item")};
}

ojson ItemUpload::to_json() const {
  ojson body;
  body["baseRevision"] = base_revision;
  body["ciphertext"] = base64_encode(ciphertext);
  body["keyVersion"] = key_version;
  return body;
}

std::string items_base_path(const VaultScope& scope) {
  if (scope.is_personal()) return "/api/desktop/sync/items";
  return "/api/organizations/" + uuid_text(*scope.organization_id) + "/desktop-vault/items";
}

Uuid item_id_text(std::string_view text, std::string_view what) {
  auto id = parse_uuid(text);
  if (!id || uuid_text(*id) != ascii_lower(text)) {
    throw AppError::invalid(std::string(what) + " must be a UUID");
  }
  return *id;
}

namespace {

std::string item_path(const VaultScope& scope, std::string_view item_id) {
  return items_base_path(scope) + "/" + uuid_text(item_id_text(item_id, "item id"));
}

}  // namespace

asio::awaitable<Page> fetch_changes_page(ApiClient& api, VaultScope scope, std::int64_t since,
                                         std::uint32_t limit) {
  std::string path = items_base_path(scope) + "?since=" + std::to_string(since) +
                     "&limit=" + std::to_string(limit);
  auto call = api_call(api, "GET", std::move(path), std::nullopt, {}, kItemAnswerLimit);
  const ApiResponse response = co_await std::move(call);
  co_return read_service_answer<Page>(api_check_status(response));
}

asio::awaitable<ItemWriteOutcome> put_item(ApiClient& api, VaultScope scope, std::string item_id,
                                           ItemUpload upload) {
  std::string path = item_path(scope, item_id);
  auto body = upload.to_json();
  auto call = api_call(api, "PUT", std::move(path), std::move(body), {}, kItemAnswerLimit);
  const ApiResponse response = co_await std::move(call);
  co_return item_answer_parse(response);
}

asio::awaitable<ItemWriteOutcome> delete_item(ApiClient& api, VaultScope scope, std::string item_id,
                                              std::int64_t base_revision) {
  std::string path = item_path(scope, item_id) + "?baseRevision=" + std::to_string(base_revision);
  auto call = api_call(api, "DELETE", std::move(path), std::nullopt, {}, kItemAnswerLimit);
  const ApiResponse response = co_await std::move(call);
  co_return item_answer_parse(response);
}

ItemWriteOutcome item_answer_parse(const ApiResponse& response) {
  if (response.status == 409 && api_error_code(response) == "REVISION_CONFLICT") {
    return WriteConflict{};
  }
  return read_service_answer<ItemEnvelope>(api_check_status(response)).item;
}

}  // namespace pel
