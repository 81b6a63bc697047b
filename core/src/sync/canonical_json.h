// The one written form of JSON values that digests and conflict views depend on: members in
// byte order of their keys, a fixed set of string escapes, integers in decimal and doubles as
// their shortest round-trip digits laid out by a fixed rule (13.0, 0.00001, 1e+16, 1.5e-7).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pel {

enum class JsonLayout {
  compact,  // no white space at all
  pretty,   // two spaces per level, ": " after keys, no final line feed
};

// Appends the value's canonical text to `out`.
void append_canonical_json(std::string& out, const nlohmann::json& value,
                           JsonLayout layout = JsonLayout::compact);
std::string canonical_json(const nlohmann::json& value, JsonLayout layout = JsonLayout::compact);

// A double as written above; not-finite values (which no document holds) are written "null".
std::string canonical_double(double value);

}  // namespace pel
