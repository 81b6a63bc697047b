/*
 * Sends requests to the service and turns its failures into the program's errors. A request's path
 * is resolved against the base URL, given its headers and handed to the transport; the answer
 * comes back whatever its status, and the caller passes it through api_check_status to have a
 * non-2xx one thrown as a typed error. The account record is shared state: the methods here copy
 * what they need under its lock and release it before parsing or sending.
 */
#include "api/api_client.h"

#include <utility>

#include "api/server_url.h"
#include "platform/build_arch.h"
#include "util/ids.h"
#include "util/time.h"
#include "util/url.h"

namespace pel {

namespace {

struct ErrorDetail {
  std::string code, message;
  static ErrorDetail from_json(const JsonValue& value) {
    RecordFields fields(value, {"code", "message"});
    return {fields.get_or<std::string>("code", ""), fields.get_or<std::string>("message", "")};
  }
};

// The expected shape is {"error": {"code": "...", "message": "..."}}. Missing keys read as empty,
// so a JSON object of another shape gives an empty detail, not an exception.
struct ErrorBody {
  ErrorDetail error;
  static ErrorBody from_json(const JsonValue& value) {
    RecordFields fields(value, {"error"});
    return {fields.get_or<ErrorDetail>("error", {})};
  }
};

// The first `limit` Unicode scalar values of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t limit) {
  // Counts lead bytes only and cuts just before the one that would exceed the limit, so a
  // multi-byte character is never split. With "aбв" and limit 2, "a" is at byte 0, "б" at 1 and
  // "в" at 3, where the count is already 2: the result is the first 3 bytes, "aб". A text of
  // exactly `limit` characters comes back whole.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count++ == limit) return text.substr(0, i);
  }
  return text;
}

// Not the service's error record: no code and no message.
ErrorDetail error_detail(const ApiResponse& response) {
  // An error body may be something else entirely, such as a proxy's HTML page. Parsing failure is
  // therefore swallowed here, and the callers fall back on the HTTP status. The memory allowed for
  // parsing follows from the size limit the request was sent with.
  try {
    return read_json_text<ErrorBody>(response.body,
                                     service_answer_memory_limit(response.size_limit))
        .error;
  } catch (const JsonError&) {
    return {};
  }
}

[[noreturn]] void invalid_path(const std::string& path) {
  throw AppError::other("invalid API path " + path);
}

}  // namespace

std::string user_agent() {
  return std::string("Pellmora/") + PELLMORA_VERSION + " (Linux; " +
         std::string(platform::build_arch()) + ")";
}

ApiClient::ApiClient(AccountFile account, std::optional<std::filesystem::path> account_path,
                     std::shared_ptr<SecretStore> secrets, ApiClientOptions options)
    : account_(std::move(account)),
      account_path_(std::move(account_path)),
      secrets_(std::move(secrets)),
      clock_(std::move(options.clock)),
      logout_limit_(options.logout_limit),
      refresh_lock_wait_(options.refresh_lock_wait) {
  // A transport that cannot be set up does not stop construction: client_ then holds the failure's
  // message in place of the transport, and each later send or fetch throws it as a network error.
  // The account data stays usable without a network.
  try {
    client_ = std::make_unique<HttpTransport>(
        HttpTransportOptions{user_agent(), options.connect_timeout, options.request_timeout});
  } catch (const AppError& e) {
    client_ = e.message();
  }
}

// A clock given in the options replaces the system one. The qualified call is needed, since a
// plain now_ms() would find this method and recurse.
std::int64_t ApiClient::now_ms() const {
  return clock_ ? clock_() : pel::now_ms();
}

AccountFile ApiClient::account() const {
  std::lock_guard lock(account_lock_);
  return account_;
}

// The address is copied under the lock and validated after its release. With no stored server, or
// one that fails validation, the default service is used.
std::string ApiClient::base_url() const {
  std::optional<std::string> server;
  {
    std::lock_guard lock(account_lock_);
    server = account_.server;
  }
  if (server) {
    try {
      return server_url_validate(*server);
    } catch (const AppError&) {
      // A stored server that no longer passes the check is ignored.
    }
  }
  return default_service_url();
}

std::string ApiClient::device_id() const {
  std::string stored;
  {
    std::lock_guard lock(account_lock_);
    stored = account_.device_id;
  }
  // A stored id that parses as a UUID is sent in the form uuid_text gives it, so different
  // spellings of one id come out alike. Other text is passed on unchanged, including the empty id
  // of a fresh record.
  auto id = parse_uuid(stored);
  return id ? uuid_text(*id) : stored;
}

std::optional<AccountUser> ApiClient::user() const {
  std::lock_guard lock(account_lock_);
  return account_.user;
}

asio::awaitable<ApiResponse> ApiClient::send(ApiRequest request) {
  if (const auto* failure = std::get_if<std::string>(&client_)) throw AppError::network(*failure);
  const std::string& path = request.path;
  // Only a path rooted at the server is accepted. "//host/x" also begins with a slash but is a
  // network-path reference, which would resolve to another host.
  if (path.empty() || path.front() != '/' || path.starts_with("//")) invalid_path(path);
  auto base = parse_url(base_url());
  if (!base) invalid_path(path);
  auto target = parse_url(path, *base);
  // The earlier test looks at the text, this one at the resolved result: scheme, host and port
  // must equal the base's. It has to come before the headers are built, because they carry the
  // device id and the bearer token.
  if (!target || target->origin() != base->origin()) invalid_path(path);

  HttpRequest http;
  http.method = request.method;
  http.url = target->serialize();
  http.headers.push_back("Accept: application/json");
  if (request.device_header) http.headers.push_back("X-PEL-Device-ID: " + device_id());
  if (request.bearer_token) {
    http.headers.push_back("Authorization: Bearer " + *request.bearer_token);
    // The header line is the one copy that goes on (the transport wipes it when done).
    wipe_text(*request.bearer_token);
  }
  if (request.body) http.headers.push_back("Content-Type: application/json");
  http.body = std::move(request.body);
  // Kept in a local because `http` is moved into the transport. It returns with the answer, where
  // error_detail derives its parsing limit from it.
  const std::uint64_t size_limit = request.size_limit;
  http.size_limit = size_limit;
  http.cancel = request.cancel;
  http.stream = std::move(request.stream);
  auto& transport = *std::get<std::unique_ptr<HttpTransport>>(client_);
  auto answer = co_await transport.send(std::move(http));
  co_return ApiResponse{answer.status, std::move(answer.body), size_limit};
}

// Sends the caller's request as it is: unlike send, it neither checks the URL against the base nor
// adds the device id or bearer token.
asio::awaitable<HttpResponse> ApiClient::fetch(HttpRequest request) {
  if (const auto* failure = std::get_if<std::string>(&client_)) throw AppError::network(*failure);
  auto& transport = *std::get<std::unique_ptr<HttpTransport>>(client_);
  co_return co_await transport.send(std::move(request));
}

ApiResponse api_check_status(ApiResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  throw api_error_from_response(response);
}

std::string api_error_code(const ApiResponse& response) {
  return error_detail(response).code;
}

AppError api_error_from_response(const ApiResponse& response) {
  // The order of the tests below decides the error. 401 wins over any code, and a 5xx is reported
  // as the service being unavailable even if its body names a quota code. After that the
  // device-limit and quota codes count under the remaining statuses too, so a 409 with
  // ITEM_TOO_LARGE is a quota error, while DEVICE_REVOKED is recognised only with 403.
  const ErrorDetail detail = error_detail(response);
  const std::uint16_t status = response.status;
  std::string message = first_characters(detail.message, 300);
  // Without a usable message the standard phrase stands in: a bare 404 gives "Not Found", and 418,
  // which the table lacks, gives "unexpected answer".
  if (message.empty()) {
    auto phrase = http_reason_phrase(status);
    message = phrase.empty() ? "unexpected answer" : std::string(phrase);
  }
  const std::string& code = detail.code;
  const bool quota_code = code == "VAULT_QUOTA_EXCEEDED" || code == "ITEM_TOO_LARGE";
  if (status == 401) return AppError::unauthorized();
  if (status == 403 && code == "DEVICE_LIMIT_EXCEEDED") return AppError::device_limit();
  if (status == 403 && code == "DEVICE_REVOKED") return AppError::revoked();
  if (status == 403 && quota_code) return AppError::quota(code);
  if (status >= 500 && status <= 599) {
    return AppError::service_unavailable("HTTP " + std::to_string(status));
  }
  if (code == "DEVICE_LIMIT_EXCEEDED") return AppError::device_limit();
  if (quota_code) return AppError::quota(code);
  // A 413 counts as a quota error even without a known code. With no code at all the message takes
  // its place, so an empty 413 gives quota("Content Too Large").
  if (status == 413) return AppError::quota(code.empty() ? message : code);
  return AppError::http(status, code, message);
}

std::string_view http_reason_phrase(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The views point at literals and stay valid after the return. An unlisted status gives an empty
  // view, which callers must handle.
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return phrase;
  }
  return {};
}

void throw_unexpected_response(const JsonError& error) {
  // An error without a place (nesting past the limit) says what it is instead.
  if (error.line() == 0) {
    throw AppError::other("unexpected response from the server (" + std::string(error.what()) + ")")
        .because(ErrorCause::unreadableAnswer);
  }
  // Gives the kind of error and its position but none of the body's text. The cause set on both
  // errors lets callers tell an unreadable answer from other failures.
  throw AppError::other("unexpected response from the server (" +
                        std::string(error.category_name()) + " error at line " +
                        std::to_string(error.line()) + ", column " +
                        std::to_string(error.column()) + ")")
      .because(ErrorCause::unreadableAnswer);
}

}  // namespace pel
