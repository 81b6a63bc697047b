/*
 * Decides whether a link from the page may reach the browser, and opens it if so. The text is
 * checked first, then the parsed URL, and the browser gets the parser's serialisation, so what
 * opens is what was checked. A refusal throws before the opener is queued.
 */
#include "app/safe_links.h"

#include <glib.h>

#include "api/api_client.h"
#include "api/server_url.h"
#include "platform/external_opener.h"
#include "util/app_error.h"
#include "util/runtime.h"
#include "util/text_checks.h"
#include "util/url.h"

namespace pel {

namespace {

constexpr std::size_t max_link_chars = 2048;

[[noreturn]] void refuse_link() {
  throw AppError::invalid("this link cannot be opened from the app");
}

// The text as the page sent it: no trimming, and no character that a browser would silently
// drop or that could hide part of the link from the user.
bool is_acceptable_link_text(std::string_view text) {
  // The limit counts characters, not bytes: 2048 two-byte letters pass although they fill 4096
  // bytes. Empty text fails at the end.
  std::size_t count = 0;
  for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
    gunichar c = g_utf8_get_char_validated(at, text.data() + text.size() - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (is_control_char(c) || is_unicode_white_space(c)) return false;
    if (++count > max_link_chars) return false;
  }
  return count > 0;
}

bool is_fixed_web_page(const Url& url) {
  // Any explicit port left in the parsed URL disqualifies a fixed page, even on a listed host.
  if (url.scheme != "https" || url.port || !url.host) return false;
  const std::string& host = *url.host;
  if (host == service_web_host() || host == company_web_host()) return true;
  return host == source_hosting_host() && url.path.starts_with(source_account_path_prefix());
}

}  // namespace

std::string allowed_link(std::string_view text, std::string_view service_base_url) {
  if (!is_acceptable_link_text(text)) refuse_link();
  auto url = parse_url(text);
  if (!url || url->has_credentials()) refuse_link();
  auto service = parse_url(service_base_url);
  auto origin = url->origin();
  // An absent origin must not match: without the first test, two URLs lacking one would compare
  // equal. This route also admits a service address with its own port or a scheme other than
  // https.
  bool same_origin_as_service = origin && service && origin == service->origin();
  if (!same_origin_as_service && !is_fixed_web_page(*url)) refuse_link();
  return url->serialize();
}

void register_link_commands(CommandRegistry& registry) {
  registry.add(
      task_command("app_open_url", takes(arg<std::string>("url")),
                   [](Invocation& call) -> asio::awaitable<ojson> {
                     auto text = call.get<std::string>("url");
                     const std::string service_base_url = api_base_url(*call.state<ApiClient>());
                     std::string link = allowed_link(text, service_base_url);
                     auto open = [link = std::move(link)] { platform::open_in_browser(link); };
                     co_await run_blocking(std::move(open));
                     co_return nullptr;
                   }));
}

}  // namespace pel
