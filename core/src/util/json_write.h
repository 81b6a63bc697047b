// Writing JSON: stored documents are pretty-printed with two-space indentation and end with
// one line feed; invalid UTF-8 inside texts becomes U+FFFD instead of failing.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace pel {

using ojson = nlohmann::ordered_json;

// Two-space indentation, ": " between key and value, "[]" / "{}" for empties, plus "\n".
std::string to_stored_document(const ojson& document);
std::string to_compact_json(const ojson& value);
std::string to_compact_json(const nlohmann::json& value);

}  // namespace pel
