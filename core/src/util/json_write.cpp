#include "util/json_write.h"

#include <nlohmann/json.hpp>

namespace pel {

std::string to_stored_document(const ojson& document) {
  // Appended in place: a large document is not copied for its last byte.
  std::string text = document.dump(2, ' ', false, ojson::error_handler_t::replace);
  text += '\n';
  return text;
}

std::string to_compact_json(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string to_compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pel
