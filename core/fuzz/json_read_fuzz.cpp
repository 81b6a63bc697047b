// The strict JSON reader: any text gives a document or a JsonError, and every value of a
// document can be walked and read without a crash. The reader reads a text exactly as the library
// it reads through does, apart from its own rules (a byte-order mark, a NUL byte after the value,
// the depth), and a refusal's message is short and is text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// A refusal's message is at most a few excerpts long, and UTF-8.
void check_message(const pel::JsonError& error) {
  const std::string_view message = error.what();
  if (message.size() > 1000) std::abort();
  try {
    (void)nlohmann::json(message).dump();
  } catch (const nlohmann::json::exception&) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto document = pel::parse_json_document(text, 64);
    walk(document.root());
    // Read as the library reads it (which throws for a text it refuses).
    if (document.value != nlohmann::json::parse(text)) std::abort();
  } catch (const pel::JsonError& error) {
    check_message(error);
    // A fault placed in the text is one the library refuses too; a byte-order mark, and a NUL
    // byte after the value (where the library stops reading), are the reader's own rules.
    const bool own_rule = std::strstr(error.what(), "byte-order mark") != nullptr ||
                          std::strstr(error.what(), "unexpected NUL byte") != nullptr;
    if (error.line() != 0 && !own_rule && nlohmann::json::accept(text)) std::abort();
    (void)pel::json_error_located(text, error);
    (void)error.located_in(text);
  }
  try {
    (void)pel::parse_json_document(text, 64, 64 * 1024);
  } catch (const pel::JsonError& error) {
    check_message(error);
  }
  return 0;
}
