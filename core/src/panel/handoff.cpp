/*
 * Fetches the one-time sign-in code, builds the URL that carries it, and holds the string rules
 * for codes, next pages and sign-in pages. web_handoff awaits the service under a time limit and
 * returns only a code that passes code_usable; handoff_url then joins such a code with a checked
 * next page. Nothing here keeps state of its own: handoff_throttle writes to its caller's slot,
 * which the callers guard with the panel lock.
 */
#include "panel/handoff.h"

#include "api/tokens.h"
#include "util/text_checks.h"
#include "util/within_limit.h"

namespace pel {

namespace {

constexpr std::size_t kMinCode = 16;
constexpr std::size_t kMaxCode = 128;
constexpr std::size_t kMaxNextPath = 2048;

struct HandoffAnswer {
  std::string code;

  static HandoffAnswer from_json(const JsonValue& value) {
    RecordFields fields(value, {"code"});
    return {fields.required<std::string>("code")};
  }
};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool code_usable(std::string_view code) {
  if (code.size() < kMinCode || code.size() > kMaxCode) return false;
  for (char c : code) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// "ru", "pt-BR", "zh-Hant": two lower-case letters, optionally "-" and 2 to 4 letters or digits.
bool is_language_tag(std::string_view tag) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  if (tag.size() < 2 || !lower(tag[0]) || !lower(tag[1])) return false;
  if (tag.size() == 2) return true;
  auto region = tag.substr(2);
  // The region still includes its "-", so sizes 3 to 5 mean 2 to 4 characters: "pt-BR" leaves
  // "-BR", size 3.
  if (region[0] != '-' || region.size() < 3 || region.size() > 5) return false;
  for (char c : region.substr(1)) {
    if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

}  // namespace

asio::awaitable<std::string> web_handoff(std::shared_ptr<ApiClient> api,
                                         std::chrono::milliseconds limit) {
  CancelFlag cancel;
  auto request = api_call_shared(std::move(api), "POST", "/api/auth/desktop/web-handoff", cancel);
  auto limited = within_limit(std::move(request), cancel, limit);
  auto outcome = co_await std::move(limited);
  // An empty outcome means the limit ran out.
  if (!outcome) throw AppError::timeout("Ternwick did not answer in time");
  auto response = api_check_status(outcome->take());
  auto answer = read_service_answer<HandoffAnswer>(response);
  if (!code_usable(answer.code))
    throw AppError::other("the server returned an unusable sign-in code");
  co_return answer.code;
}

std::string percent_encode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would index outside kHex; the byte 0xC3 gives "%C3".
  for (unsigned char c : text) {
    if (is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool next_path_allowed(std::string_view path) {
  if (char_count(path) > kMaxNextPath) return false;
  const bool clean =
      all_code_points(path, [](char32_t c) { return !is_control_char(c) && c != U'\\'; });
  if (!clean) return false;
  // Only the part before the query or fragment is matched: "/admin?tab=1" passes as "/admin",
  // while "/administrator" fails because no "/" follows the prefix.
  auto page = path.substr(0, path.find_first_of("?#"));
  for (std::string_view prefix : {"/dashboard", "/admin"}) {
    if (page == prefix || (page.starts_with(prefix) && page.substr(prefix.size()).starts_with('/')))
      return true;
  }
  return false;
}

std::string next_page_path(const std::string& next) {
  return next_path_allowed(next) ? next : "/dashboard";
}

Url handoff_url(const Url& base, const std::string& code, const std::string& next) {
  const std::string page = next_page_path(next);
  Url url = base;
  url.path = std::string(kHandoffPath);
  // Encoding keeps the page a single parameter: "/admin?a=1&b=2" becomes
  // "%2Fadmin%3Fa%3D1%26b%3D2", so its "&" does not split the query.
  url.query = "code=" + percent_encode(code) + "&next=" + percent_encode(page);
  url.fragment.reset();
  return url;
}

bool handoff_throttle(std::optional<PanelClock::time_point>& slot, PanelClock::time_point now,
                      std::chrono::milliseconds throttle) {
  // A refusal leaves the slot alone, so repeated attempts do not prolong the wait: with a slot at
  // 100 s and a throttle of 30 s, 129 s is refused and 130 s accepted.
  if (slot && (now < *slot || now - *slot < throttle)) return false;
  slot = now;
  return true;
}

bool is_sign_in_page(const Url& url, const Url& base) {
  // A missing origin is refused first, since two missing origins would compare equal.
  if (!url.origin() || url.origin() != base.origin()) return false;
  std::string_view path = url.path;
  while (path.ends_with('/')) path.remove_suffix(1);
  if (!path.ends_with("/login")) return false;
  // Six is the length of "/login": "/pt-BR/login" leaves "/pt-BR", and "/login" leaves nothing.
  auto before = path.substr(0, path.size() - 6);
  if (before.empty()) return true;
  return before[0] == '/' && is_language_tag(before.substr(1));
}

Url tracked_url(Url url) {
  if (url.path == kHandoffPath) url.query.reset();
  return url;
}

}  // namespace pel
