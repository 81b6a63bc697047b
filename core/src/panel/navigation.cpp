/*
 * Judges the URLs that the panel's view asks for and passes web links it will not load to the
 * browser. Refused navigations, new windows and downloads all go through open_external_url, which
 * checks scheme and length, then takes a place in the shared list of recent openings under its
 * lock. The launch itself is posted to the blocking pool, so the calling thread does not wait for
 * it.
 */
#include "panel/navigation.h"

#include <asio/post.hpp>

#include "platform/external_opener.h"
#include "util/runtime.h"

#ifndef PELLMORA_CAPTCHA_HOST
#define PELLMORA_CAPTCHA_HOST "www.google.com"
#endif

namespace pel {

std::string_view default_captcha_host() {
  return PELLMORA_CAPTCHA_HOST;
}

bool is_http_url(const Url& url) {
  return url.scheme == "http" || url.scheme == "https";
}

bool is_captcha_frame(const Url& url, std::string_view captcha_host) {
  return !captcha_host.empty() && url.scheme == "https" && url.host == captcha_host && !url.port &&
         url.path.starts_with("/recaptcha/");
}

std::optional<UrlOrigin> blob_origin(const Url& url) {
  // Url::origin() keeps blob URLs opaque on purpose (link checks rely on it); the panel only
  // needs to know whose page made the blob.
  if (url.scheme != "blob" || !url.opaque_path) return std::nullopt;
  auto inner = parse_url(url.path);
  if (!inner || !is_http_url(*inner)) return std::nullopt;
  return inner->origin();
}

bool navigation_policy(PlatformState& state, const Url& base, const std::string& url,
                       PanelFrame frame) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  if (is_http_url(*parsed)) {
    if (parsed->origin() == base.origin()) return true;
    // Tested before the browser call, so that a captcha frame inside a page does not also open a
    // browser tab.
    if (frame == PanelFrame::anyFrame && is_captcha_frame(*parsed, state.captcha_host)) return true;
    open_external_url(state, url);
    return false;
  }
  if (parsed->scheme == "about") return parsed->path == "blank" || parsed->path == "srcdoc";
  if (parsed->scheme == "blob") {
    auto origin = blob_origin(*parsed);
    return origin && origin == base.origin();
  }
  return false;
}

bool recent_opens_admit(std::deque<PanelClock::time_point>& recent, PanelClock::time_point now) {
  // The list is oldest first, so the loop can stop at the first recent entry. After openings at 0,
  // 2 and 4 s, one at 9 s is refused; at 10 s the first entry drops out and a place is free.
  while (!recent.empty() && recent.front() <= now && now - recent.front() >= kExternalOpenWindow)
    recent.pop_front();
  if (recent.size() >= kMaxRecentOpens) return false;
  recent.push_back(now);
  return true;
}

void open_external_url(PlatformState& state, const std::string& url) {
  auto parsed = parse_url(url);
  if (!parsed || !is_http_url(*parsed)) return;
  auto text = parsed->serialize();
  // Both forms are measured because serializing can lengthen a link, and this comes before the
  // rate limit so that an overlong link uses up no opening.
  if (url.size() > kMaxExternalUrlBytes || text.size() > kMaxExternalUrlBytes) return;
  {
    std::lock_guard lock(state.recent_opens_lock);
    if (!recent_opens_admit(state.recent_opens, state.now())) return;
  }
  asio::post(Runtime::instance().blocking_pool(), [text = std::move(text)] {
    try {
      platform::open_in_browser(text);
    } catch (...) {
      // The page asked for the link; nobody waits for an answer.
    }
  });
}

void new_window_request(PlatformState& state, const std::string& url) {
  open_external_url(state, url);
}

bool download_request(PlatformState& state, const std::string& url) {
  open_external_url(state, url);
  return false;
}

}  // namespace pel
