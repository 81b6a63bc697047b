// The one line reader of the config files, for every reader of them (the host list, connecting,
// sync's collection and its reach): a file's bytes, fed chunk by chunk whatever its size, split
// into lines, holding at most a bound of any one line. The blanks that open a line (space, tab,
// carriage return) are dropped as they stream past, since every reader skips them and so does
// ssh: a line indented by any amount still has its keyword read, and only what follows the blanks
// counts toward the bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ssh/config/include_paths.h"

namespace pel {

// `Reader` has:
//   void line(std::string_view text): a line without its opening blanks, within the bound;
//   bool long_line(std::string_view piece): a line past the bound, piece by piece as it streams
//     past, starting with what was held of it; false ends the reading;
//   bool long_line_end(): the end of such a line; false ends the reading.
template <class Reader>
class ConfigLineSplitter {
 public:
  explicit ConfigLineSplitter(Reader& reader, std::size_t bound = kReachLineBytes)
      : reader_(reader), bound_(bound) {}

  // The next bytes of the file. False once the reader ended the reading.
  bool feed(std::string_view chunk) {
    while (!chunk.empty()) {
      if (opening_) {
        const auto text = chunk.find_first_not_of(" \t\r");
        if (text == std::string_view::npos) return true;
        chunk.remove_prefix(text);
        opening_ = false;
      }
      const auto end = chunk.find('\n');
      const auto piece = chunk.substr(0, end);
      chunk.remove_prefix(end == std::string_view::npos ? chunk.size() : end + 1);
      if (long_line_) {
        if (!piece.empty() && !reader_.long_line(piece)) return false;
      } else if (held_.empty() && end != std::string_view::npos && piece.size() <= bound_) {
        // A whole line in this chunk: handed over where it lies.
        reader_.line(piece);
        opening_ = true;
        continue;
      } else if (held_.size() + piece.size() > bound_) {
        long_line_ = true;
        if (!held_.empty() && !reader_.long_line(held_)) return false;
        held_.clear();
        held_.shrink_to_fit();
        if (!piece.empty() && !reader_.long_line(piece)) return false;
      } else {
        held_.append(piece);
      }
      if (end == std::string_view::npos) return true;
      if (!end_line()) return false;
    }
    return true;
  }

  // The end of the file: its last line, if it had no line feed. False when the reader ended the
  // reading there.
  bool finish() {
    if (long_line_ || !held_.empty()) return end_line();
    return true;
  }

 private:
  bool end_line() {
    opening_ = true;
    if (long_line_) {
      long_line_ = false;
      return reader_.long_line_end();
    }
    reader_.line(held_);
    held_.clear();
    return true;
  }

  Reader& reader_;
  std::size_t bound_;
  std::string held_;
  bool opening_ = true;
  bool long_line_ = false;
};

}  // namespace pel
