// Getting the panel signed in to the service without a second password prompt: a one-time
// sign-in code from the service, opened in the service's hand-off page together with the page to
// show next; and the rules on the pages the panel remembers and recognises.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "panel/panel_state.h"
#include "util/url.h"

namespace pel {

inline constexpr std::string_view kHandoffPath = "/desktop/handoff";

// A sign-in code for the panel. The whole call, a token refresh and its retry included, ends
// within `limit`, else timeout "Ternwick did not answer in time". A code other than 16 to 128
// letters, digits, "-" or "_" is other "the server returned an unusable sign-in code".
asio::awaitable<std::string> web_handoff(std::shared_ptr<ApiClient> api,
                                         std::chrono::milliseconds limit);

// ASCII letters, digits and "-._~" stay; every other byte becomes "%XX" in upper case.
std::string percent_encode(std::string_view text);

// A remembered page under "/dashboard" or "/admin", at most 2048 characters, without "\" or a
// control character.
bool next_path_allowed(std::string_view path);
// `next` when `next_path_allowed` accepts it, else "/dashboard".
std::string next_page_path(const std::string& next);

// The hand-off page on `base` with the code and the next page ("/dashboard" when `next` is not
// allowed).
Url handoff_url(const Url& base, const std::string& code, const std::string& next);

// True (and `slot` = now) when the slot is empty or holds an instant at least `throttle` before
// now; false, the slot unchanged, otherwise (a clock that went back included).
bool handoff_throttle(std::optional<PanelClock::time_point>& slot, PanelClock::time_point now,
                      std::chrono::milliseconds throttle);

// The service's sign-in page on the origin of `base`: "/login", or "/{language}/login" with a
// tag such as "ru" or "pt-BR", trailing slashes aside.
bool is_sign_in_page(const Url& url, const Url& base);

// The URL as page tracking keeps and reports it: the hand-off page loses its query, which holds
// the one-time code.
Url tracked_url(Url url);

}  // namespace pel
