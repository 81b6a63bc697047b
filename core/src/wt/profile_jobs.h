// Saving and deleting the program's Windows Terminal profiles: the page hands over one edited
// profile (or an id to delete); every field is checked and normalised, a user colour scheme it
// names is copied into the store, and the result is published and answered as the new state.
#pragma once

#include <optional>
#include <string>

#include "util/json_read.h"
#include "wt/model/profile.h"
#include "wt/wt_state.h"

namespace pel::wt {

// The profile as the page sends it: the stored profile's keys, the id optional.
struct ProfileInput {
  // The stored profile to replace; absent for a new one.
  std::optional<std::string> id;
  // Every field as given; its own id stays empty.
  Profile fields;

  // "name" and "kind" required, "kind" "ssh" or "command"; missing and null optional keys
  // absent; unknown keys ignored.
  static ProfileInput from_json(const JsonValue& value);
};

// The fields as given, checked and normalised, under `id`: the first failing check is an
// invalidName error with its fixed text; the fields a kind does not use are dropped (an ssh
// profile's starting folder only after it passed a command's check). Opening and publishing
// use what it answers, never the profile as the store file holds it.
Profile checked_profile(const Profile& given, std::string id);

// Under wt_lock from loading to the answer: the id resolved ("no profile {}") before any field
// is checked, the fields checked, the scheme looked up, the profile replaced in place or
// appended, published.
WtState wt_profile_save_job(const Places& places, const ProfileInput& input);

// Removes every profile with this id (none is no error) and publishes in any case.
WtState wt_profile_delete_job(const Places& places, const std::string& id);

}  // namespace pel::wt
