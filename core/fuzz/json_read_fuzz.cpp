// The strict JSON reader: any text gives a document or a JsonError, and every value of a
// document can be walked and read without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/json_read.h"

namespace {

void walk(const pel::JsonValue& value) {
  try {
    (void)value.describe();
    if (value.raw().is_object()) {
      for (const auto& [key, member] : value.members()) walk(member);
    } else if (value.raw().is_array()) {
      for (const auto& element : value.elements()) walk(element);
    } else {
      (void)value.as_i64();
    }
  } catch (const pel::JsonError&) {
  }
  for (auto read : {+[](const pel::JsonValue& v) { (void)v.as_u64(); },
                    +[](const pel::JsonValue& v) { (void)v.as_int<std::uint16_t>(); },
                    +[](const pel::JsonValue& v) { (void)v.as_double(); },
                    +[](const pel::JsonValue& v) { (void)v.as_string(); },
                    +[](const pel::JsonValue& v) { (void)v.as_base64(); },
                    +[](const pel::JsonValue& v) {
                      (void)v.as_enum({"a", "b"});
                    }}) {
    try {
      read(value);
    } catch (const pel::JsonError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto document = pel::parse_json_document(text, 64);
    walk(document.root());
  } catch (const pel::JsonError& error) {
    (void)pel::json_error_located(text, error);
    (void)error.located_in(text);
  }
  return 0;
}
