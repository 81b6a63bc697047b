/*
 * Parsing into ordered_json keeps the text's member order for send().
 */
#include "lib/channel.h"

#include <nlohmann/json.hpp>

namespace pel {

bool Channel::send_json_text(const std::string& text) {
  return send(nlohmann::ordered_json::parse(text));
}

}  // namespace pel
