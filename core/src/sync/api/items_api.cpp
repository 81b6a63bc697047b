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

std::string changes_path(const VaultScope& scope, std::int64_t since, std::uint32_t limit) {
  return items_base_path(scope) + "?since=" + std::to_string(since) +
         "&limit=" + std::to_string(limit);
}

// Keeps a JSON text as it streams in, every string longer than kSkimmedTextBytes written as "":
// the text keeps its shape, and the strict reader reads the rest of it as it would the whole.
// Only the string boundaries are followed (a quote that no backslash escapes), which is all that
// JSON's grammar needs to tell a string's bytes from the rest.
class LongTextSkimmer {
 public:
  explicit LongTextSkimmer(std::uint64_t limit) : limit_(limit) {}

  void restart() {
    kept_.clear();
    text_.clear();
    in_text_ = escaped_ = long_text_ = false;
  }

  // False once the kept text passes the limit.
  bool add(std::string_view chunk) {
    for (std::size_t at = 0; at < chunk.size(); ++at) {
      // The bulk of a long text (a ciphertext) is passed over up to its next quote or backslash.
      if (in_text_ && long_text_ && !escaped_) {
        at = chunk.find_first_of("\"\\", at);
        if (at == std::string_view::npos) break;
      }
      const char c = chunk[at];
      if (!in_text_) {
        if (c == '"') {
          in_text_ = true;
        } else {
          kept_ += c;
        }
      } else if (escaped_) {
        escaped_ = false;
        keep_in_text(c);
      } else if (c == '\\') {
        escaped_ = true;
        keep_in_text(c);
      } else if (c == '"') {
        in_text_ = false;
        kept_ += '"';
        if (!long_text_) kept_ += text_;
        kept_ += '"';
        text_.clear();
        long_text_ = false;
      } else {
        keep_in_text(c);
      }
      if (kept_.size() + text_.size() > limit_) return false;
    }
    return true;
  }

  // The kept text; a string still open at the end is left out, so the text does not read.
  std::string take() { return std::move(kept_); }

 private:
  void keep_in_text(char c) {
    if (long_text_) return;
    if (text_.size() == kSkimmedTextBytes) {
      long_text_ = true;
      text_.clear();
      return;
    }
    text_ += c;
  }

  std::uint64_t limit_;
  std::string kept_;
  std::string text_;  // the string being read, while it is short
  bool in_text_ = false;
  bool escaped_ = false;
  bool long_text_ = false;
};

}  // namespace

asio::awaitable<Page> fetch_changes_page(ApiClient& api, VaultScope scope, std::int64_t since,
                                         std::uint32_t limit, std::uint64_t answer_limit) {
  auto call =
      api_call(api, "GET", changes_path(scope, since, limit), std::nullopt, {}, answer_limit);
  const ApiResponse response = co_await std::move(call);
  co_return read_service_answer<Page>(api_check_status(response));
}

asio::awaitable<Page> fetch_changes_page_skimmed(ApiClient& api, VaultScope scope,
                                                 std::int64_t since, std::uint32_t limit,
                                                 std::uint64_t answer_limit) {
  auto skimmer = std::make_shared<LongTextSkimmer>(answer_limit);
  ApiRequest request;
  request.path = changes_path(scope, since, limit);
  request.size_limit = kSkimmedAnswerBytes;
  request.stream = std::make_shared<HttpStream>();
  request.stream->head = [skimmer](std::uint16_t status,
                                   std::optional<std::uint64_t>) -> std::optional<AppError> {
    if (status >= 500 && status <= 599)
      return AppError::service_unavailable("HTTP " + std::to_string(status));
    // A refused token's answer comes first; the retry's answer starts the text again.
    skimmer->restart();
    return std::nullopt;
  };
  request.stream->body = [skimmer,
                          answer_limit](std::string_view chunk) -> std::optional<AppError> {
    if (!skimmer->add(chunk)) return answer_too_large(answer_limit);
    return std::nullopt;
  };
  auto call = api_call_request(api, std::move(request));
  const ApiResponse streamed = co_await std::move(call);
  const ApiResponse response{streamed.status, skimmer->take(), answer_limit};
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
