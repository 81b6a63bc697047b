// Keeping the panel on the service's own pages: which URLs the panel's view may load, and
// handing every other web link to the user's browser under a rate limit.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "lib/panel_host.h"
#include "panel/panel_state.h"
#include "util/url.h"

namespace pel {

// At most this many browser openings within `kExternalOpenWindow`; longer links are never opened.
inline constexpr std::size_t kMaxRecentOpens = 3;
inline constexpr std::chrono::seconds kExternalOpenWindow{10};
inline constexpr std::size_t kMaxExternalUrlBytes = 8192;

// The scheme is exactly "http" or "https".
bool is_http_url(const Url& url);
// An https frame of the captcha service `captcha_host` on its default port under "/recaptcha/".
bool is_captcha_frame(const Url& url, std::string_view captcha_host);
// The origin of the URL inside a blob URL ("blob:https://host/uuid"); nothing for any other URL.
std::optional<UrlOrigin> blob_origin(const Url& url);

// Whether the panel's view may load `url`; another web origin is refused and offered to the
// browser instead. The captcha's frames load only inside a service page: as the page itself
// the captcha host is another foreign site.
bool navigation_policy(PlatformState& state, const Url& base, const std::string& url,
                       PanelFrame frame);

// Whether one more opening fits the limit at `now`; when it does, `now` joins `recent`, the
// instants of the accepted openings, oldest first. An instant after `now` (a clock step) counts
// as recent.
bool recent_opens_admit(std::deque<PanelClock::time_point>& recent, PanelClock::time_point now);

// Opens an http(s) link in the browser on the blocking pool, within the length and rate limits;
// refusals and failures are silent.
void open_external_url(PlatformState& state, const std::string& url);
// A page's request for a new window: the link goes to the browser, no window opens.
void new_window_request(PlatformState& state, const std::string& url);
// A download: the link goes to the browser; false, so the view downloads nothing.
bool download_request(PlatformState& state, const std::string& url);

}  // namespace pel
