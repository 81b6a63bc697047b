// The strict pass over a JSON text that the reader makes before the library builds its value:
// grammar, strings, numbers, depth and white space, by the rules of the library, so that the
// library is only ever handed text it reads. A fault is refused in the library's own words and
// at its place, quoting the text read by an excerpt. The pass takes no memory that grows with the
// text (only with its depth) and tells a visitor where each token lies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace pel {

struct JsonScanLimits {
  std::size_t max_depth;
  // Bytes of one number, and of one run of white space between tokens.
  std::size_t max_number_length;
  std::size_t max_white_space;
};

// What a scan found, token by token. Offsets count bytes of the text; a token's `end` is one
// past its last byte. A callback that answers false ends the scan there.
class JsonScanVisitor {
 public:
  enum class Kind { literal, number, string, array, object };
  virtual ~JsonScanVisitor() = default;
  // A value: read whole, or for an array or object its opening bracket. `decoded` is a
  // string's bytes once its escapes are read, a number's characters; 0 for the others.
  virtual bool value(Kind kind, std::size_t start, std::size_t end, std::size_t decoded) = 0;
  // A member's key, from its opening quote to past its closing one.
  virtual bool key(std::size_t start, std::size_t end, std::size_t decoded) = 0;
  // The closing bracket of the innermost open array or object.
  virtual bool close(std::size_t end) = 0;
};

// Reads the whole text, or until the visitor ends it (false). Throws JsonError at the first
// fault: syntax and eof errors placed in the text (a NUL byte after the value among them, where
// the library would stop reading); a level past `max_depth`, a longer number or run of white
// space, unplaced.
bool scan_json_text(std::string_view text, const JsonScanLimits& limits, JsonScanVisitor& visitor);

// The value of a string token the scan took, quotes included.
std::string decode_json_string(std::string_view token);

// Line and column (from 1) of the last byte of the first `consumed` bytes; column 0 when
// nothing of its line was read yet.
std::pair<std::size_t, std::size_t> json_line_and_column(std::string_view text,
                                                         std::size_t consumed);

}  // namespace pel
