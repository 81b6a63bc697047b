/*
 * Checks one edited Windows Terminal profile, stores it and answers the new state, or removes a
 * profile by id. checked_profile builds a fresh record from the given fields, and the first
 * refused field ends it with an exception. Both jobs follow one path: scan the environment, take
 * the lock, load the store, change it in memory, publish, build the state. They save nothing
 * before wt_publish, so a refused edit never reaches it.
 */
#include "wt/profile_jobs.h"

#include <algorithm>
#include <cmath>

#include "util/app_error.h"
#include "util/ids.h"
#include "util/text_checks.h"
#include "wt/publish.h"

namespace pel::wt {

namespace {

constexpr std::string_view kVariationSelector16 = "\xEF\xB8\x8F";  // U+FE0F

// At most `limit` characters, none of them a control character.
bool is_one_line_text(std::string_view text, std::size_t limit) {
  return char_count(text) <= limit && !has_any_control_char(text);
}

void check(bool accepted, const char* text) {
  if (!accepted) throw AppError::invalid(text);
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._@%+:-[]").find(c) != std::string_view::npos;
}

// The test of the first character keeps ssh from reading the alias as an option: "-v" is refused,
// while "me@host" and "[::1]:22" pass. The empty test must come first, because front() needs at
// least one character.
bool is_ssh_host(std::string_view host) {
  return !host.empty() && host.size() <= 255 && host.front() != '-' &&
         std::all_of(host.begin(), host.end(), is_host_char);
}

// A test by exclusion, not a table of emoji: refusing ASCII letters, digits and path punctuation
// keeps out file paths and links, so "C:\a.png" fails at its first letter.
bool is_icon_char(char32_t c) {
  const bool ascii_alnum =
      (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return !is_control_char(c) && !is_unicode_white_space(c) && !ascii_alnum &&
         std::u32string_view(U"\\/:.\"").find(c) == std::u32string_view::npos;
}

std::string without_variation_selectors(std::string text) {
  // The search resumes at the same offset because the erase pulls the following bytes down to it,
  // so two selectors in a row are both removed.
  for (auto at = text.find(kVariationSelector16); at != std::string::npos;
       at = text.find(kVariationSelector16, at)) {
    text.erase(at, kVariationSelector16.size());
  }
  return text;
}

std::optional<std::string> upper_case_ascii(std::optional<std::string> text) {
  if (text) {
    for (auto& c : *text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

}  // namespace

ProfileInput ProfileInput::from_json(const JsonValue& value) {
  value.expect_object();
  ProfileInput input;
  input.id = read_member_or<std::optional<std::string>>(value, "id", std::nullopt);
  input.fields = Profile::fields_from_json(value);
  return input;
}

Profile checked_profile(const Profile& given, std::string id) {
  // Starts empty instead of copying `given`, so a field that no line below assigns is lost on
  // saving and left out of the fragment. A new Profile field needs its own line here.
  Profile profile;
  profile.id = std::move(id);
  profile.kind = given.kind;

  profile.name = trim_white_space(given.name);
  const auto name_length = char_count(profile.name);
  check(name_length >= 1 && name_length <= 64 && !has_any_control_char(profile.name),
        "profile name: 1–64 characters, no control characters");

  if (given.kind == ProfileKind::command) {
    profile.commandline = color_text(given.commandline);
    check(profile.commandline.has_value(), "command is required");
    check(is_one_line_text(*profile.commandline, 1024),
          "command: up to 1024 characters on one line");
    profile.starting_directory = color_text(given.starting_directory);
    check(!profile.starting_directory || is_one_line_text(*profile.starting_directory, 1024),
          "starting directory");
  } else {
    profile.host = color_text(given.host);
    check(profile.host.has_value(), "SSH host is required");
    check(is_ssh_host(*profile.host), "SSH host alias");
    // An ssh tab keeps no starting folder, but a hand-edited store may carry one: it is held
    // to a command's rule rather than passed over unread.
    const auto folder = color_text(given.starting_directory);
    check(!folder || is_one_line_text(*folder, 1024), "starting directory");
  }

  profile.icon = color_text(given.icon);
  if (profile.icon) {
    // The selectors go before the count, so an icon made of nothing else has length 0 and is
    // refused.
    profile.icon = without_variation_selectors(std::move(*profile.icon));
    const auto icon_length = char_count(*profile.icon);
    check(icon_length >= 1 && icon_length <= 16 && all_code_points(*profile.icon, is_icon_char),
          "icon must be an emoji");
  }

  profile.color_scheme = color_text(given.color_scheme);
  check(!profile.color_scheme || is_one_line_text(*profile.color_scheme, 128), "color scheme name");

  profile.tab_color = upper_case_ascii(color_text(given.tab_color));
  check(!profile.tab_color || is_hex_color(*profile.tab_color), "tab color must be #RRGGBB");

  profile.font_face = color_text(given.font_face);
  check(!profile.font_face || (is_one_line_text(*profile.font_face, 64) &&
                               profile.font_face->find('"') == std::string::npos),
        "font name");

  profile.font_size = given.font_size;
  check(!profile.font_size || (std::isfinite(*profile.font_size) && *profile.font_size >= 4 &&
                               *profile.font_size <= 72),
        "font size must be 4–72");
  return profile;
}

WtState wt_profile_save_job(const Places& places, const ProfileInput& input) {
  auto env = wt_env_scan(places);
  auto guard = wt_lock();
  // Loaded after the lock is taken, so that no other holder of it can write between this load and
  // the publish below.
  auto store = wt_store_load(env.store_path).store;

  auto stored_with = [&store](const std::string& id) {
    return std::find_if(store.profiles.begin(), store.profiles.end(),
                        [&id](const Profile& profile) { return profile.id == id; });
  };
  if (input.id && stored_with(*input.id) == store.profiles.end()) {
    throw AppError::other("no profile " + *input.id);
  }
  auto profile = checked_profile(input.fields, input.id ? *input.id : new_uuid_v4());
  rename_legacy_scheme(profile);

  if (profile.color_scheme) {
    const auto& name = *profile.color_scheme;
    auto catalogue = scheme_catalogue(env.imported_schemes, store.schemes);
    auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                              [&name](const SchemeEntry& e) { return e.scheme.name == name; });
    if (entry == catalogue.end()) throw AppError::invalid("unknown color scheme " + name);
    const bool stored = std::any_of(store.schemes.begin(), store.schemes.end(),
                                    [&name](const Scheme& s) { return s.name == name; });
    // The fragment defines only the program's own two schemes and those in the store, so a user
    // scheme known only from imported settings is copied; otherwise the profile would name a
    // scheme the fragment lacks. A built-in is not copied, and a name already stored is not added
    // twice.
    if (entry->source == SchemeSource::user && !stored) store.schemes.push_back(entry->scheme);
  }

  if (auto place = stored_with(profile.id); place != store.profiles.end()) {
    *place = std::move(profile);
  } else {
    store.profiles.push_back(std::move(profile));
  }
  // Changes both arguments: it prunes unused schemes from the store and adds warnings to env, so
  // the state can be built only afterwards.
  wt_publish(env, store);
  return wt_state_build(std::move(env), std::move(store));
}

WtState wt_profile_delete_job(const Places& places, const std::string& id) {
  auto env = wt_env_scan(places);
  auto guard = wt_lock();
  auto store = wt_store_load(env.store_path).store;
  std::erase_if(store.profiles, [&id](const Profile& profile) { return profile.id == id; });
  wt_publish(env, store);
  return wt_state_build(std::move(env), std::move(store));
}

}  // namespace pel::wt
