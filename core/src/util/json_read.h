// Strict reading of JSON documents and argument records. A parsed document remembers which
// object keys were repeated, so a record reader can refuse a repeated known field while a
// map-typed object keeps its later entry. Byte-order marks, blank documents, trailing text,
// out-of-range or fractional integers and wrong types are refused with a clear message.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/secret_bytes.h"

namespace pel {

// Which spot of the document a reader's fault points at.
enum class JsonSpot {
  value,        // the offending value itself
  repeatedKey,  // the second occurrence of a member's key
  objectEnd,    // the closing brace of an object that lacks a member
};

// What kind of failure a JsonError is: text that is not JSON (trailing text included), text
// that ends too early, or JSON that does not fit the record (wrong type, missing or repeated
// field, number out of range). Io is for readers that cannot get the text at all.
enum class JsonErrorCategory { syntax, eof, data, io };

// The reader's message, e.g. "invalid type: integer `5`, expected a string". Faults found while
// reading a parsed value also remember where they lie, so a reader that still has the text can
// give the line and column (`json_error_located`, `located_in`); faults of the text itself
// carry them from the start.
class JsonError : public std::runtime_error {
 public:
  // A data error whose place is not known.
  explicit JsonError(const std::string& message) : std::runtime_error(message) {}
  // A data error about the value, member or object at `pointer`.
  JsonError(const std::string& message, std::string pointer, JsonSpot spot)
      : std::runtime_error(message), pointer_(std::move(pointer)), spot_(spot) {}
  // An error placed in its text (lines and columns from 1).
  JsonError(const std::string& message, JsonErrorCategory category, std::size_t line,
            std::size_t column)
      : std::runtime_error(message), category_(category), line_(line), column_(column) {}

  // The JSON pointer of the value, member or object concerned; nothing for syntax errors (their
  // message already carries the position).
  const std::optional<std::string>& pointer() const { return pointer_; }
  JsonSpot spot() const { return spot_; }
  JsonErrorCategory category() const { return category_; }
  // "Syntax", "Eof", "Data" or "Io".
  std::string_view category_name() const;
  // 0 while the error is not placed in a text.
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // The same error placed in `text`, the document its value was read from.
  JsonError located_in(std::string_view text) const;

 private:
  std::optional<std::string> pointer_;
  JsonSpot spot_ = JsonSpot::value;
  JsonErrorCategory category_ = JsonErrorCategory::data;
  std::size_t line_ = 0, column_ = 0;
};

class JsonValue;

struct JsonDocument {
  nlohmann::json value;
  // JSON pointers ("/hosts/web") of object members whose key appeared more than once.
  std::set<std::string> repeated;

  // The top-level value, for the record readers.
  JsonValue root() const;
};

// No document of ours nests beyond a few levels; a deeper one is hostile or damaged.
inline constexpr std::size_t kMaxJsonDepth = 64;

// No limit on what a parsed document may take in memory: for our own files.
inline constexpr std::size_t kNoJsonMemoryLimit = std::numeric_limits<std::size_t>::max();

// No number a record of ours carries, nor any writer's shortest form of a double, comes near
// this many characters; a longer one in a text from outside is refused as it is read.
inline constexpr std::size_t kMaxJsonNumberLength = 128;

// No writer indents a document of ours, nested at most `kMaxJsonDepth` levels, by anything near
// this many characters of white space between two tokens; a text from outside with a longer run
// is refused as it is read.
inline constexpr std::size_t kMaxJsonWhiteSpace = 4096;

// Parses one complete JSON text. The whole text is checked first, by the rules of the library
// that then builds its value (util/json_scan.h), so that the library is only ever handed a text
// it reads: a fault throws JsonError (syntax or eof, placed in the text; a syntax error quotes
// the text read before the fault by an excerpt, its last `kJsonExcerptCharacters` characters). A
// text whose arrays and objects nest deeper than `max_depth` levels is refused, so that recursive
// readers of the value stay within bounds. A text whose reading would take more than
// `max_memory` bytes is refused before any of it is built: what counts is the value as the
// library builds it (a small value, such as an empty array, costs tens of times its size; a key
// repeated in one object, whose later value takes the earlier one's place, counts once) and what
// the library holds while it reads. A read with a memory bound is of a text from outside: it
// also refuses a number longer than `kMaxJsonNumberLength` characters and a run of white space
// longer than `kMaxJsonWhiteSpace`.
JsonDocument parse_json_document(std::string_view text, std::size_t max_depth = kMaxJsonDepth,
                                 std::size_t max_memory = kNoJsonMemoryLimit);

// The error's message followed by " at line L column C" of `text`, the document it was read
// from, when the error knows its place; the message alone otherwise. Lines and columns count
// from 1; the column is that of the last byte of the token concerned.
std::string json_error_located(std::string_view text, const JsonError& error);

// A value inside a document, with where it sits.
class JsonValue {
 public:
  JsonValue(const nlohmann::json& value, std::string pointer,
            std::shared_ptr<const std::set<std::string>> repeated)
      : value_(&value), pointer_(std::move(pointer)), repeated_(std::move(repeated)) {}
  // A value that does not come from a parsed text (no repeated keys are possible).
  explicit JsonValue(const nlohmann::json& value)
      : value_(&value), repeated_(std::make_shared<const std::set<std::string>>()) {}

  // The same value, in which every record, at any depth, must be a JSON object: the array of
  // member values that a stored document may hold is refused like any other non-object. Command
  // arguments are read this way, so that a malformed call never reads as a record of defaults.
  JsonValue with_records_as_objects() const;

  const nlohmann::json& raw() const { return *value_; }
  bool is_null() const { return value_->is_null(); }

  std::string as_string() const;
  bool as_bool() const;
  double as_double() const;
  std::int64_t as_i64() const;
  std::uint64_t as_u64() const;
  template <std::integral T>
  T as_int() const;
  // Standard base64 with padding; null reads as empty.
  std::vector<std::uint8_t> as_base64() const;
  // An enumeration: the bare name, or the one-key form {"name": null}.
  std::string as_enum(std::initializer_list<std::string_view> names) const;

  // A record read by member name: an object, or an array of its member values in the order of
  // `fields` (values missing at the end count as absent members; extra values are refused;
  // the array form is refused too where records must be objects). Any other value is refused as
  // not being `record_name` ("struct HostMeta"). The members of the result are read with the
  // accessors below in either form. `fields` must outlive the result.
  JsonValue as_record(std::string_view record_name, std::span<const std::string_view> fields) const;

  // Object access. Throws JsonError when the value is not an object (or a record's array).
  void expect_object() const;
  bool has(std::string_view key) const;
  // A member that may be absent (absent → nullopt). A repeated member is refused.
  std::optional<JsonValue> member(std::string_view key) const;
  // A member that must be present.
  JsonValue required(std::string_view key) const;
  // Every member in key order; a repeated key yields its later value once.
  std::vector<std::pair<std::string, JsonValue>> members() const;
  std::vector<JsonValue> elements() const;
  // The length of an array (any other value is refused as not a sequence), and one element:
  // for walking a long array without a reader per element held at once.
  std::size_t element_count() const;
  JsonValue element(std::size_t index) const;

  // A short description for messages: "integer `5`", "string \"x\"", "map", "sequence". A long
  // string is quoted by its first characters only (`json_excerpt`).
  std::string describe() const;
  [[noreturn]] void fail_type(std::string_view expected) const;
  // Any other fault of this value, e.g. "invalid length 3, expected 21 values".
  [[noreturn]] void fail(const std::string& message) const;

 private:
  // A record given as the array of its member values.
  bool is_positional_record() const { return !fields_.empty() && value_->is_array(); }
  // The member's index in a positional record, when the array holds it.
  std::optional<std::size_t> positional_index(std::string_view key) const;
  // A value inside this one, at `pointer`, read under the same rules.
  JsonValue child(const nlohmann::json& value, std::string pointer) const;

  friend class RecordFields;

  const nlohmann::json* value_;
  std::string pointer_;
  std::shared_ptr<const std::set<std::string>> repeated_;
  std::span<const std::string_view> fields_;
  bool records_as_objects_ = false;
};

// How many characters of a text a reader's message quotes; a longer text is cut there and
// followed by "…", so that a huge wrong value never comes back as a huge message.
inline constexpr std::size_t kJsonExcerptCharacters = 80;

// The first `kJsonExcerptCharacters` characters (Unicode scalar values) of a UTF-8 text, then
// "…" when the text is longer; never cut inside a character. `characters` sets another length.
std::string json_excerpt(std::string_view text, std::size_t characters = kJsonExcerptCharacters);

// Reading typed values: `read_json<T>(value)`. Records provide
// `static T from_json(const JsonValue&)`.
template <class T>
struct JsonReadTraits;

template <class T>
T read_json(const JsonValue& value) {
  return JsonReadTraits<T>::read(value);
}

template <class T>
concept JsonRecord = requires(const JsonValue& value) {
  { T::from_json(value) } -> std::same_as<T>;
};

template <JsonRecord T>
struct JsonReadTraits<T> {
  static T read(const JsonValue& value) { return T::from_json(value); }
};
template <>
struct JsonReadTraits<std::string> {
  static std::string read(const JsonValue& value) { return value.as_string(); }
};
// A password or passphrase read as a text into a buffer that wipes itself.
template <>
struct JsonReadTraits<SecretText> {
  static SecretText read(const JsonValue& value) { return SecretText(value.as_string()); }
};
template <>
struct JsonReadTraits<bool> {
  static bool read(const JsonValue& value) { return value.as_bool(); }
};
template <>
struct JsonReadTraits<double> {
  static double read(const JsonValue& value) { return value.as_double(); }
};
template <std::integral T>
requires(!std::same_as<T, bool>) struct JsonReadTraits<T> {
  static T read(const JsonValue& value) { return value.as_int<T>(); }
};
template <>
struct JsonReadTraits<nlohmann::json> {
  static nlohmann::json read(const JsonValue& value) { return value.raw(); }
};
template <class T>
struct JsonReadTraits<std::optional<T>> {
  static std::optional<T> read(const JsonValue& value) {
    if (value.is_null()) return std::nullopt;
    return read_json<T>(value);
  }
};
template <class T>
struct JsonReadTraits<std::vector<T>> {
  static std::vector<T> read(const JsonValue& value) {
    std::vector<T> out;
    const std::size_t count = value.element_count();
    for (std::size_t index = 0; index < count; ++index)
      out.push_back(read_json<T>(value.element(index)));
    return out;
  }
};
template <class T>
struct JsonReadTraits<std::map<std::string, T>> {
  static std::map<std::string, T> read(const JsonValue& value) {
    std::map<std::string, T> out;
    for (const auto& [key, member] : value.members())
      out.insert_or_assign(key, read_json<T>(member));
    return out;
  }
};

// A member with a default when absent (null counts as present: optionals read it as empty).
template <class T>
T read_member_or(const JsonValue& object, std::string_view key, T fallback) {
  auto member = object.member(key);
  if (!member) return fallback;
  return read_json<T>(*member);
}

template <class T>
T read_member(const JsonValue& object, std::string_view key) {
  return read_json<T>(object.required(key));
}

// A whole JSON text read as T. A failure is placed at its line and column in the text.
template <class T>
T read_json_text(std::string_view text, std::size_t max_memory = kNoJsonMemoryLimit) {
  std::optional<JsonError> fault;
  {
    auto document = parse_json_document(text, kMaxJsonDepth, max_memory);
    try {
      return read_json<T>(document.root());
    } catch (const JsonError& e) {
      fault = e;
    }
  }
  // Placed once the value is gone: placing reads the text again.
  throw fault->located_in(text);
}

// The fields of a record that may be written as an object (any key order, unknown keys
// ignored, a repeated field refused) or as an array of its fields in their declared order (a
// shorter array leaves the last fields absent).
class RecordFields {
 public:
  RecordFields(const JsonValue& value, std::initializer_list<std::string_view> names);

  // Absent when the object has no such key or the array is too short for it.
  std::optional<JsonValue> get(std::string_view name) const;
  template <class T>
  T get_or(std::string_view name, T fallback) const {
    auto field = get(name);
    return field ? read_json<T>(*field) : std::move(fallback);
  }
  template <class T>
  T required(std::string_view name) const;

 private:
  JsonValue value_;
  std::vector<std::string_view> names_;
  std::optional<std::vector<JsonValue>> elements_;  // the array form
};

namespace detail {
template <std::integral T>
constexpr const char* integer_type_name() {
  if constexpr (std::is_signed_v<T>) {
    return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
  } else {
    return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
  }
}
}  // namespace detail

template <std::integral T>
T JsonValue::as_int() const {
  if (!value_->is_number_integer()) fail_type("an integer");
  // Compared in the JSON value's own signedness, so every out-of-range number is named as
  // written and refused with the width that was asked for.
  if (value_->is_number_unsigned()) {
    const auto number = value_->get<std::uint64_t>();
    if (number > static_cast<std::make_unsigned_t<T>>(std::numeric_limits<T>::max())) {
      fail("invalid value: integer `" + std::to_string(number) + "`, expected " +
           detail::integer_type_name<T>());
    }
    return static_cast<T>(number);
  }
  const auto number = value_->get<std::int64_t>();
  const bool fits =
      std::is_signed_v<T>
          ? number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                number <= static_cast<std::int64_t>(std::numeric_limits<T>::max())
          : number >= 0 && static_cast<std::uint64_t>(number) <=
                               static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (!fits) {
    fail("invalid value: integer `" + std::to_string(number) + "`, expected " +
         detail::integer_type_name<T>());
  }
  return static_cast<T>(number);
}

template <class T>
T RecordFields::required(std::string_view name) const {
  auto field = get(name);
  if (field) return read_json<T>(*field);
  if (elements_) {
    value_.fail("invalid length " + std::to_string(elements_->size()) + ", expected " +
                std::to_string(names_.size()) + " elements");
  }
  return read_member<T>(value_, name);  // fails with "missing field"
}

}  // namespace pel
