// Building large JSON objects in a documented order without ordered_json's per-key search.
#pragma once

#include <nlohmann/json.hpp>

namespace pel {

// An object with one member per entry of `map` (a std::map: its keys are distinct and in
// order), the value made by `member_json`. The members are appended directly: ordered_json's
// operator[] looks for an existing key first, which makes a large object cost the square of
// its size.
template <class Map, class F>
nlohmann::ordered_json ordered_object_of(const Map& map, F member_json) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.emplace_back(key, member_json(value));
  return object;
}

}  // namespace pel
