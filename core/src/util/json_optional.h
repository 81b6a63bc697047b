#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace pel {

// An optional field as written in our documents: the value, or null when absent.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace pel
