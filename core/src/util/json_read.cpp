#include "util/json_read.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include "util/text_checks.h"

namespace pel {

using nlohmann::json;

namespace {

constexpr const char* kEllipsis = "…";

// The first characters of a text that a message may quote.
std::string_view excerpt_of(std::string_view text,
                            std::size_t characters = kJsonExcerptCharacters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count++ == characters) return text.substr(0, i);
  }
  return text;
}

std::string escape_pointer_token(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Where a SAX pass stands in the document, and which object keys repeat. Each open level keeps
// only its own step (its latest key or index): a pointer is spelled out only when one is asked
// for, so every level costs the same however deep it lies.
class PointerTracker {
 public:
  // The pointer of the value that starts now (after key(), the member's).
  std::string child_path() const { return path_of(frames_.size()); }
  // The pointer of the innermost open object or array.
  std::string open_path() const { return path_of(frames_.size() - 1); }
  // Whether the value that starts now is an element of an array.
  bool in_array() const { return !frames_.empty() && !frames_.back().is_object; }

  void open(bool is_object) { frames_.push_back({is_object, {}, nullptr, 0}); }
  void close() {
    frames_.pop_back();
    value_done();
  }
  // Whether the key appeared before in the same object.
  bool key(const std::string& name) {
    auto& frame = frames_.back();
    const auto [kept, inserted] = frame.keys.insert(name);
    frame.last_key = &*kept;
    return !inserted;
  }
  void value_done() {
    if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
  }

 private:
  struct Frame {
    bool is_object;
    std::set<std::string> keys;
    // The latest key, kept in `keys` (whose elements never move) rather than copied again.
    const std::string* last_key;
    std::size_t index;
  };
  // The pointer made of the steps of the outermost `levels` frames.
  std::string path_of(std::size_t levels) const {
    std::string path;
    for (std::size_t level = 0; level < levels; ++level) {
      const auto& frame = frames_[level];
      path += '/';
      path += frame.is_object ? escape_pointer_token(*frame.last_key) : std::to_string(frame.index);
    }
    return path;
  }
  std::vector<Frame> frames_;
};

// What a parsed value takes in memory, near enough, as glibc's allocator hands out blocks on a
// 64-bit system (a block is its request plus 8 bytes, rounded up to 16, at least 32). Every
// figure errs on the high side, so a limit on their sum is a limit on the memory.
namespace tree_cost {
// A value in an array: its 16 bytes, in a buffer that doubles as it grows and is copied when
// it moves (old and new buffer at once), and moved once more when the tree is freed (nlohmann
// frees a tree by moving each container's values out into a list of its own, not by recursion).
constexpr std::size_t kArrayElement = 48 + 16;
// A member of an object: the map's node (tree links, key, value), the key's copy in the parse's
// own set of the object's keys, and its value's move when the tree is freed.
constexpr std::size_t kObjectMember = 96 + 80 + 16;
// The blocks behind an array, an object and a text value.
constexpr std::size_t kArray = 32;
constexpr std::size_t kObject = 64;
constexpr std::size_t kString = 48;
// A repeated key's pointer: a set node in the parse, and its copy in the document's reader.
constexpr std::size_t kRepeatedKey = 2 * 80;
// The block of a text too long to be kept inside its string.
constexpr std::size_t heap_text(std::size_t length) {
  return length <= 15 ? 0 : (length + 1 + 8 + 15) / 16 * 16;
}
}  // namespace tree_cost

// Why the parser would refuse a string or the token after one, and at which byte: `at` is the
// offending byte's offset, or the text's size when the text ends first.
struct TextFault {
  std::size_t at;
  std::string reason;
};

bool is_json_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a string from its opening quote at `quote` by the parser's own rules: every control
// byte must be escaped, an escape is one of \" \\ \/ \b \f \n \r \t or \u and four hex digits
// (a high surrogate only as the first half of a pair), and the bytes form well-formed UTF-8 (no
// overlong form, no surrogate, nothing past U+10FFFF). Sets `end` past the closing quote; the
// first fault otherwise.
std::optional<TextFault> string_fault(std::string_view text, std::size_t quote, std::size_t& end) {
  const std::size_t size = text.size();
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const auto cut_short = [&] { return TextFault{size, "invalid string: missing closing quote"}; };
  // The four hex digits of a \u escape whose 'u' is at `at - 1`: the code unit, or a fault.
  const auto code_unit = [&](std::size_t at, int& unit) -> std::optional<TextFault> {
    unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      if (i == size) return cut_short();
      const int digit = hex_digit_value(text[i]);
      if (digit < 0) return TextFault{i, "invalid string: '\\u' must be followed by 4 hex digits"};
      unit = unit * 16 + digit;
    }
    return std::nullopt;
  };
  std::size_t at = quote + 1;
  while (true) {
    if (at == size) return cut_short();
    const unsigned char c = byte(at);
    if (c == '"') {
      end = at + 1;
      return std::nullopt;
    }
    if (c < 0x20) {
      char reason[64];
      std::snprintf(reason, sizeof reason,
                    "invalid string: control character U+%04X must be escaped", c);
      return TextFault{at, reason};
    }
    if (c == '\\') {
      if (++at == size) return cut_short();
      if (std::string_view("\"\\/bfnrt").find(text[at]) != std::string_view::npos) {
        ++at;
        continue;
      }
      if (text[at] != 'u')
        return TextFault{at, "invalid string: forbidden character after backslash"};
      int first = 0;
      if (auto fault = code_unit(at + 1, first)) return fault;
      at += 5;
      if (first >= 0xDC00 && first <= 0xDFFF) {
        return TextFault{at - 1,
                         "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"};
      }
      if (first >= 0xD800 && first <= 0xDBFF) {
        constexpr const char* kUnpaired =
            "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
        for (char expected : {'\\', 'u'}) {
          if (at == size) return cut_short();
          if (text[at] != expected) return TextFault{at, kUnpaired};
          ++at;
        }
        int second = 0;
        if (auto fault = code_unit(at, second)) return fault;
        at += 4;
        if (second < 0xDC00 || second > 0xDFFF) return TextFault{at - 1, kUnpaired};
      }
      continue;
    }
    if (c < 0x80) {
      ++at;
      continue;
    }
    // The bytes that may follow a character's first byte: the first of them in [low, high], the
    // rest in 80..BF.
    std::size_t following = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      following = 1;
    } else if (c == 0xE0) {
      following = 2, low = 0xA0;
    } else if (c == 0xED) {
      following = 2, high = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
      following = 2;
    } else if (c == 0xF0) {
      following = 3, low = 0x90;
    } else if (c == 0xF4) {
      following = 3, high = 0x8F;
    } else if (c >= 0xF1 && c <= 0xF3) {
      following = 3;
    } else {
      return TextFault{at, "invalid string: ill-formed UTF-8 byte"};
    }
    for (std::size_t i = 1; i <= following; ++i) {
      if (at + i == size) return cut_short();
      const unsigned char next = byte(at + i);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
        return TextFault{at + i, "invalid string: ill-formed UTF-8 byte"};
    }
    at += 1 + following;
  }
}

// Reads the literal that starts at `at` (a byte that begins no other token) by the lexer's rules
// and sets `length` to its bytes: true, false or null, spelled out whole. Anything else is no
// token.
std::optional<TextFault> literal_fault(std::string_view text, std::size_t at, std::size_t& length) {
  const std::string_view literal = text[at] == 't'   ? "true"
                                   : text[at] == 'f' ? "false"
                                   : text[at] == 'n' ? "null"
                                                     : "";
  if (literal.empty()) return TextFault{at, "invalid literal"};
  for (std::size_t i = 1; i < literal.size(); ++i) {
    if (at + i == text.size()) return TextFault{text.size(), "invalid literal"};
    if (text[at + i] != literal[i]) return TextFault{at + i, "invalid literal"};
  }
  length = literal.size();
  return std::nullopt;
}

// The memory a bounded read takes, counted while it goes: the value built so far, and what
// nlohmann's lexer holds while it reads a token. The lexer keeps every byte it takes from the
// start of the latest string or number (the text between tokens included) in a buffer that
// keeps its size for the rest of the parse, and builds a string's value in a second buffer
// as its bytes arrive; each buffer doubles as it grows, the old one alive while it is copied.
// So a huge string, a huge number or a long run of brackets costs memory before any callback
// sees it: the gauge sees every byte as the lexer takes it and stops the read at the byte that
// passes the bound.
//
// A syntax error costs more again: the parser quotes that buffer in the error it builds, each
// control byte (a line break, a tab) spelled "<U+000A>", and holds several copies of the quote
// at once (one even for an error that does not quote it). The gauge counts what those copies
// would take of the text read between tokens, for as long as an error there would quote it. A
// string's own bytes are not counted so: a long string from outside is an ordinary value (a
// ciphertext, a configuration), and counting every string as the error it might end in would
// refuse them at a fraction of their size. Instead the parser never gets to an error that would
// quote a long string: at each string's opening quote the gauge reads ahead, through the string
// and the tokens after it up to the next string or number, as the lexer and the parser would
// take them, and when the first fault they would meet lies more than an excerpt's length from
// the quote, it stops the read there, before the lexer has copied any of the string. A text the
// parser would read is never refused so; the gauge's error is placed where the parser would
// place it and quotes the end of the text it read ahead, as the parser would.
class ReadGauge {
 public:
  enum class Stop { none, memory, number, whiteSpace, syntax };

  // `text` is the whole text the lexer is given, which the gauge reads ahead in; the parser
  // stops at an array or object nested deeper than `max_depth` levels.
  ReadGauge(std::string_view text, std::size_t max_memory, std::size_t max_number,
            std::size_t max_white_space, std::size_t max_depth)
      : text_(text),
        max_memory_(max_memory),
        max_number_(max_number),
        max_white_space_(max_white_space),
        max_depth_(max_depth) {}

  Stop stop() const { return stop_; }
  // How many bytes the lexer has taken so far.
  std::size_t taken() const { return taken_; }
  // After a syntax stop: the fault, and where the text the parser would have quoted begins
  // (the opening quote of the string concerned).
  const TextFault& fault() const { return fault_; }
  std::size_t quoted_from() const { return string_start_; }

  // Counts what a built value takes; false, which ends the read, past the bound.
  bool charge(std::size_t bytes) {
    built_ += bytes;
    return within_memory();
  }

  // Counts the next byte the lexer takes; false once the read has to stop.
  bool take(char c) {
    const std::size_t at = taken_++;
    // Whether the lexer reads the byte as the start of a token: not when it ends a number cut
    // short or breaks a literal, where the lexer refuses it.
    bool token_start = true;
    bool ends_number = false;
    switch (state_) {
      case State::string:
        if (string_end_ == 0 && !read_string_ahead()) return false;
        if (taken_ == string_end_) {
          // The string's buffer becomes the value, which the callback counts itself.
          state_ = State::between;
          string_bytes_ = 0;
        } else {
          ++string_bytes_;
        }
        return step_run();
      case State::number:
        if (is_number_byte(c)) {
          if (++number_bytes_ > max_number_) {
            stop_ = Stop::number;
            return false;
          }
          last_number_byte_ = c;
          return step_run();
        }
        state_ = State::between;
        token_start = last_number_byte_ >= '0' && last_number_byte_ <= '9';
        ends_number = true;
        break;
      case State::literal:
        token_start = false;
        if (c != literal_[literal_taken_] || ++literal_taken_ == literal_.size())
          state_ = State::between;
        break;
      case State::between:
        break;
    }
    const bool white_space = is_json_white_space(c);
    if (white_space) {
      if (++white_space_ > max_white_space_) {
        stop_ = Stop::whiteSpace;
        return false;
      }
    } else {
      white_space_ = 0;
    }
    if (token_start && c == '"') {
      state_ = State::string;
      string_start_ = at;
      string_end_ = 0;
      string_role_ = role_of_string();
      previous_ = string_role_ == Role::key ? Token::key : Token::value;
      run_ = 0;
      quoted_ = 0;
      // The lexer takes the byte after a number before the parser sees the number, which it may
      // refuse: such a string is read ahead once the lexer takes its next byte.
      if (!ends_number && !read_string_ahead()) return false;
      return step_run();
    }
    if (token_start && (c == '-' || (c >= '0' && c <= '9'))) {
      state_ = State::number;
      number_bytes_ = 1;
      last_number_byte_ = c;
      previous_ = Token::value;
      run_ = 0;
      quoted_ = 0;
      return step_run();
    }
    if (token_start && !white_space) follow_token(c);
    quoted_ += static_cast<unsigned char>(c) < 0x20 ? kQuotedControlByte : 1;
    return step_run();
  }

 private:
  enum class State { between, string, number, literal };
  // The latest token the parser took, as far as what may follow it goes.
  enum class Token { none, open, comma, colon, key, value };
  // What a string is where it stands: an object's key, a value, or neither (the parser refuses
  // it).
  enum class Role { key, value, misplaced };
  // What the parser takes next, after a token.
  enum class Expect { value, valueOrClose, key, keyOrClose, colon, commaOrClose, end };

  // "<U+000A>": how the parser's error quotes a control byte.
  static constexpr std::size_t kQuotedControlByte = 8;
  // The copies of its quote a syntax error holds at once: the text handed to the error
  // callback, the quote the message is built from, the message joined with its context and the
  // text it is appended to, the exception's own text; and one more for the slack of buffers that
  // grow by doubling.
  static constexpr std::size_t kErrorQuoteCopies = 5;

  static bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  // A bracket, colon, comma or literal the lexer starts to read. Until the parser refuses a
  // token it has taken every earlier one, so these follow it exactly.
  void follow_token(char c) {
    switch (c) {
      case '[':
      case '{':
        open_.push_back(c);
        previous_ = Token::open;
        return;
      case ']':
      case '}':
        if (!open_.empty()) open_.pop_back();
        previous_ = Token::value;
        return;
      case ',':
        previous_ = Token::comma;
        return;
      case ':':
        previous_ = Token::colon;
        return;
      case 't':
      case 'f':
      case 'n':
        state_ = State::literal;
        literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
        literal_taken_ = 1;
        previous_ = Token::value;
        return;
      default:
        return;  // the lexer refuses it
    }
  }
  Role role_of_string() const {
    switch (previous_) {
      case Token::none:
      case Token::colon:
        return Role::value;
      case Token::open:
      case Token::comma:
        return !open_.empty() && open_.back() == '{' ? Role::key : Role::value;
      case Token::key:
      case Token::value:
        break;
    }
    return Role::misplaced;
  }

  // The latest string and the tokens after it. The lexer reads a string whole before the
  // parser sees it, and the parser then takes the tokens after it one by one: so the first fault
  // among them is the first the parser meets. One near the string's start is left to the parser,
  // whose error quotes so little that its copies cost nothing worth counting, and whose message
  // says more (what it was parsing, what it expected).
  bool read_string_ahead() {
    std::size_t end = 0;
    auto fault = string_fault(text_, string_start_, end);
    if (!fault && string_role_ == Role::misplaced)
      fault = TextFault{end - 1, "unexpected string literal"};
    if (!fault) fault = fault_after_string(end);
    // The parser refuses a string that does not end before its end.
    string_end_ = end != 0 ? end : std::numeric_limits<std::size_t>::max();
    if (!fault || fault->at - string_start_ <= kJsonExcerptCharacters) return true;
    fault_ = std::move(*fault);
    stop_ = Stop::syntax;
    return false;
  }
  // The first fault the parser would meet in the tokens from `at`, after the latest string, up
  // to the next string or number (which the parser reads with a fresh buffer). A long run of
  // white space and a level past the depth limit end the look: the read stops there itself.
  std::optional<TextFault> fault_after_string(std::size_t at) const {
    Expect expect = string_role_ == Role::key ? Expect::colon
                    : open_.empty()           ? Expect::end
                                              : Expect::commaOrClose;
    // The levels of the read closed since the string, and those opened since, innermost last.
    std::size_t closed = 0;
    std::vector<char> opened;
    const auto depth = [&] { return open_.size() - closed + opened.size(); };
    const auto innermost = [&]() -> char {
      if (!opened.empty()) return opened.back();
      return depth() > 0 ? open_[open_.size() - closed - 1] : 0;
    };
    const auto unexpected = [](std::size_t at, char c) {
      return TextFault{at, std::string("unexpected '") + c + "'"};
    };
    std::size_t run = 0;
    for (; at < text_.size(); ++at) {
      const char c = text_[at];
      if (is_json_white_space(c)) {
        if (++run > max_white_space_) return std::nullopt;
        continue;
      }
      run = 0;
      const bool value_expected = expect == Expect::value || expect == Expect::valueOrClose;
      switch (c) {
        case '"':
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          // One where none may stand is refused once the lexer has read it, with its own buffer.
          return std::nullopt;
        case '\0':
          // The end of the text, for the lexer.
          if (expect == Expect::end) return std::nullopt;
          return TextFault{at, "unexpected end of input"};
        case '[':
        case '{':
          if (!value_expected) return unexpected(at, c);
          if (depth() == max_depth_) return std::nullopt;
          opened.push_back(c);
          expect = c == '[' ? Expect::valueOrClose : Expect::keyOrClose;
          break;
        case ']':
        case '}':
          if (innermost() != (c == ']' ? '[' : '{') ||
              (expect != Expect::commaOrClose &&
               expect != (c == ']' ? Expect::valueOrClose : Expect::keyOrClose))) {
            return unexpected(at, c);
          }
          if (opened.empty()) {
            ++closed;
          } else {
            opened.pop_back();
          }
          expect = depth() == 0 ? Expect::end : Expect::commaOrClose;
          break;
        case ',':
          if (expect != Expect::commaOrClose) return unexpected(at, c);
          expect = innermost() == '{' ? Expect::key : Expect::value;
          break;
        case ':':
          if (expect != Expect::colon) return unexpected(at, c);
          expect = Expect::value;
          break;
        default: {
          std::size_t length = 0;
          if (auto fault = literal_fault(text_, at, length)) return fault;
          at += length - 1;
          if (!value_expected) return TextFault{at, "unexpected literal"};
          expect = depth() == 0 ? Expect::end : Expect::commaOrClose;
        }
      }
    }
    if (expect == Expect::end) return std::nullopt;
    return TextFault{text_.size(), "unexpected end of input"};
  }
  bool step_run() {
    if (++run_ > longest_run_) longest_run_ = run_;
    return within_memory();
  }
  bool within_memory() {
    // The lexer's buffer of the text it took keeps its longest run; the string being read
    // has its value's buffer and, while that doubles, the copy it moves out of; an error in
    // the text between tokens would quote it.
    if (built_ + longest_run_ + 2 * string_bytes_ + kErrorQuoteCopies * quoted_ <= max_memory_)
      return true;
    stop_ = Stop::memory;
    return false;
  }

  std::string_view text_;
  std::size_t max_memory_;
  std::size_t max_number_;
  std::size_t max_white_space_;
  std::size_t max_depth_;
  std::size_t built_ = 0;
  std::size_t run_ = 0;
  std::size_t longest_run_ = 0;
  std::size_t string_bytes_ = 0;
  std::size_t number_bytes_ = 0;
  // The white space taken since the latest other byte.
  std::size_t white_space_ = 0;
  // What an error's quote of the run's bytes between tokens would take.
  std::size_t quoted_ = 0;
  std::size_t taken_ = 0;
  State state_ = State::between;
  // The arrays ('[') and objects ('{') open, outermost first, and the latest token.
  std::vector<char> open_;
  Token previous_ = Token::none;
  // The latest string: its opening quote, the count of bytes taken at its closing quote (0
  // until it is read ahead; never, when the parser refuses it before), and what it is where it
  // stands.
  std::size_t string_start_ = 0;
  std::size_t string_end_ = 0;
  Role string_role_ = Role::value;
  char last_number_byte_ = 0;
  // The literal being read (true, false or null) and how much of it the lexer took.
  std::string_view literal_;
  std::size_t literal_taken_ = 0;
  TextFault fault_{};
  Stop stop_ = Stop::none;
};

// Thrown through nlohmann's parser, which holds no resources it would not free on the way.
struct ReadStopped {};

// The text as nlohmann's parser takes it, byte by byte through the gauge.
class GaugedInput {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  GaugedInput() = default;
  GaugedInput(const char* at, ReadGauge* gauge) : at_(at), gauge_(gauge) {}

  reference operator*() const { return *at_; }
  // The parser steps past each byte it takes: the gauge counts it then, and stops the read
  // by throwing. An end of the text inside a token would make the parser quote the whole token
  // in its message, a copy as large as what the bound was there to refuse.
  GaugedInput& operator++() {
    if (gauge_ && !gauge_->take(*at_)) throw ReadStopped{};
    ++at_;
    return *this;
  }
  GaugedInput operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const GaugedInput& end) const { return at_ == end.at_; }

 private:
  const char* at_ = nullptr;
  ReadGauge* gauge_ = nullptr;
};

// Where the last `kJsonExcerptCharacters` characters of a UTF-8 text begin (0 for a shorter one),
// never inside a character.
std::size_t start_of_excerpt_tail(std::string_view text) {
  std::size_t start = text.size();
  for (std::size_t count = 0; start > 0 && count < kJsonExcerptCharacters; ++count) {
    do {
      --start;
    } while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
  }
  return start;
}

// The last `kJsonExcerptCharacters` characters of a parser's quote, after "…" when it is longer:
// the fault lies at its end. A control byte, spelled "<U+000A>", is kept whole or left out.
std::string quote_excerpt(std::string_view quote) {
  std::size_t start = start_of_excerpt_tail(quote);
  if (start == 0) return std::string(quote);
  constexpr std::string_view kControlByte = "<U+0000>";
  const auto close = quote.substr(start, kControlByte.size() - 1).find('>');
  if (close != std::string_view::npos && start + close + 1 >= kControlByte.size() &&
      quote.substr(start + close + 1 - kControlByte.size(), 3) == "<U+") {
    start += close + 1;
  }
  return kEllipsis + std::string(quote.substr(start));
}

// A parser's error whose message quotes `last_read`, the text it read since the latest string
// or number began, with that quote cut to its excerpt: the run may be megabytes long.
std::string with_quote_excerpt(std::string_view message, std::string_view last_read) {
  for (std::string_view opening : {"last read: '", "parsing '"}) {
    const auto at = message.find(opening);
    if (at == std::string_view::npos) continue;
    const auto quote = at + opening.size();
    if (message.substr(quote, last_read.size()) != last_read) continue;
    return std::string(message.substr(0, quote)) + quote_excerpt(last_read) +
           std::string(message.substr(quote + last_read.size()));
  }
  return std::string(message);
}

// Builds the document the way nlohmann's own DOM parser does, but moves each string and key
// out of the lexer's buffer instead of copying it, and records where keys repeat. A SAX wrapper
// rather than a parse callback: the callback parser rescans the parent object after every
// nested object, which made documents with thousands of entries quadratic to read. It counts
// the running cost of the tree it builds and stops the parse before it passes the limit.
class RepeatTrackingSax {
 public:
  RepeatTrackingSax(json& result, std::set<std::string>& repeated, std::size_t max_depth,
                    ReadGauge& gauge)
      : root_(result), repeated_(repeated), max_depth_(max_depth), gauge_(gauge) {}

  bool too_deep() const { return too_deep_; }

  bool null() { return value_done(place(0) && put(nullptr)); }
  bool boolean(bool value) { return value_done(place(0) && put(value)); }
  bool number_integer(json::number_integer_t value) { return value_done(place(0) && put(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return value_done(place(0) && put(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return value_done(place(0) && put(value));
  }
  bool string(json::string_t& value) {
    return value_done(place(tree_cost::kString + tree_cost::heap_text(value.size())) &&
                      put(std::move(value)));
  }
  bool binary(json::binary_t& value) {
    return value_done(place(tree_cost::kString + tree_cost::heap_text(value.size())) &&
                      put(std::move(value)));
  }

  bool start_object(std::size_t) {
    if (!place(tree_cost::kObject) || !enter()) return false;
    paths_.open(true);
    open_.push_back(put(json::value_t::object));
    return true;
  }
  bool key(json::string_t& name) {
    if (!gauge_.charge(tree_cost::kObjectMember + 2 * tree_cost::heap_text(name.size())))
      return false;
    if (paths_.key(name)) {
      auto path = paths_.child_path();
      if (!gauge_.charge(tree_cost::kRepeatedKey + 2 * tree_cost::heap_text(path.size())))
        return false;
      repeated_.insert(std::move(path));
    }
    // A repeated key keeps its place and takes the later value.
    member_ = &open_.back()->get_ref<json::object_t&>()[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!place(tree_cost::kArray) || !enter()) return false;
    paths_.open(false);
    open_.push_back(put(json::value_t::array));
    return true;
  }
  bool end_array() { return close(); }
  // The reader's own message, its quote of the text cut to an excerpt, and where it stopped
  // (the end of the text counts as one more character read).
  bool parse_error(std::size_t position, const std::string& last_read,
                   const nlohmann::detail::exception& error) {
    error_position = position;
    error_message = with_quote_excerpt(error.what(), last_read);
    return false;
  }
  std::optional<std::size_t> error_position;
  std::string error_message;

 private:
  bool value_done(bool keep_going) {
    paths_.value_done();
    return keep_going;
  }
  // Places a value that starts now: the root, the next element of the open array, or the
  // member whose key came last.
  template <class Value>
  json* put(Value&& value) {
    if (open_.empty()) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<json::array_t&>();
      elements.emplace_back(std::forward<Value>(value));
      return &elements.back();
    }
    *member_ = json(std::forward<Value>(value));
    return member_;
  }
  bool close() {
    --depth_;
    paths_.close();
    open_.pop_back();
    return true;
  }
  // Counts a value that starts now: its place in its array (a member's place was counted with
  // its key) and `blocks`, what it holds on the heap. False, which stops the pass, past the
  // limit.
  bool place(std::size_t blocks) {
    return gauge_.charge(blocks + (paths_.in_array() ? tree_cost::kArrayElement : 0));
  }
  // Stops the pass (false) at the first container beyond the depth limit.
  bool enter() {
    if (depth_ == max_depth_) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  json* member_ = nullptr;
  std::set<std::string>& repeated_;
  PointerTracker paths_;
  std::size_t max_depth_;
  ReadGauge& gauge_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Reads a text again up to the spot an error names and notes how many bytes were consumed
// there (the end of the token concerned). Run only for an error, so reading stays one pass.
class SpotFinder {
 public:
  SpotFinder(const JsonError& error, std::string_view text, const ReadGauge& input)
      : target_(*error.pointer()), spot_(error.spot()), text_(text), input_(input) {}

  std::optional<std::size_t> consumed() const { return consumed_; }

  bool null() { return scalar(false); }
  bool boolean(bool) { return scalar(false); }
  bool number_integer(json::number_integer_t) { return scalar(true); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(true); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(true); }
  bool string(json::string_t&) { return scalar(false); }
  bool binary(json::binary_t&) { return scalar(false); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(json::string_t& name) {
    const bool repeated = paths_.key(name);
    return !(spot_ == JsonSpot::repeatedKey && repeated && paths_.child_path() == target_ &&
             found(false));
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool scalar(bool number) {
    if (spot_ == JsonSpot::value && paths_.child_path() == target_) return !found(number);
    paths_.value_done();
    return true;
  }
  bool open(bool is_object) {
    if (spot_ == JsonSpot::value && paths_.child_path() == target_) return !found(false);
    paths_.open(is_object);
    return true;
  }
  bool close() {
    if (spot_ == JsonSpot::objectEnd && paths_.open_path() == target_) return !found(false);
    paths_.close();
    return true;
  }
  // Always true, so callers can stop the pass with `return !found(...)`.
  bool found(bool number) {
    auto offset = input_.taken();
    // The reader looks one byte past a number before it knows the number has ended.
    while (number && offset > 0 && offset <= text_.size() &&
           std::string_view("0123456789+-.eE").find(text_[offset - 1]) == std::string_view::npos) {
      --offset;
    }
    consumed_ = offset;
    return true;
  }

  std::string target_;
  JsonSpot spot_;
  std::string_view text_;
  const ReadGauge& input_;
  PointerTracker paths_;
  std::optional<std::size_t> consumed_;
};

// "128 MiB", or the bytes when they are no whole number of MiB.
std::string memory_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string strip_parser_prefix(std::string message) {
  // nlohmann's texts start with "[json.exception.parse_error.101] "; the rest is the reader's
  // own description with line and column.
  if (auto end = message.find("] ");
      message.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
    message.erase(0, end + 2);
  }
  return message;
}

// Line and column (from 1) of the byte before `consumed`, the last one read; column 0 when
// nothing of its line was read yet.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t consumed) {
  auto before = text.substr(0, std::min(consumed, text.size()));
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  auto line_start = before.rfind('\n');
  std::size_t column =
      line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
  return {line, column};
}

// The last `kJsonExcerptCharacters` characters of `read`, after "…" when it is longer, as the
// parser quotes what it read: a control byte spelled "<U+000A>"; a byte that is not UTF-8
// becomes U+FFFD, so that the message is text.
std::string read_excerpt(std::string_view read) {
  std::size_t start = start_of_excerpt_tail(read);
  std::string out = start > 0 ? kEllipsis : "";
  for (std::size_t at = start; at < read.size();) {
    const auto c = utf8_char_at(read, at);
    if (c.code_point < 0x20) {
      char spelled[16];
      std::snprintf(spelled, sizeof spelled, "<U+%04X>", static_cast<unsigned>(c.code_point));
      out += spelled;
    } else if (c.code_point == 0xFFFD && c.size == 1) {
      out += "\uFFFD";
    } else {
      out += read.substr(at, c.size);
    }
    at += c.size;
  }
  return out;
}

// The gauge's syntax error, worded and placed as the parser's own: at the line and column of
// the offending byte (the end of the text counts as one character more in the message, as the
// parser counts it), quoting the end of the text from `from`, the opening quote of the string
// concerned, to the fault.
JsonError gauged_syntax_error(std::string_view text, std::size_t from, const TextFault& fault) {
  const bool cut_short = fault.at == text.size();
  const std::size_t read = cut_short ? text.size() : fault.at + 1;
  const auto [line, column] = line_and_column(text, read);
  return JsonError("parse error at line " + std::to_string(line) + ", column " +
                       std::to_string(cut_short ? column + 1 : column) + ": syntax error - " +
                       fault.reason + "; last read: '" +
                       read_excerpt(text.substr(from, read - from)) + "'",
                   cut_short ? JsonErrorCategory::eof : JsonErrorCategory::syntax, line, column);
}

// Where in `text` a data error's value, member or object lies.
std::optional<std::pair<std::size_t, std::size_t>> place_of(std::string_view text,
                                                            const JsonError& error) {
  if (!error.pointer()) return std::nullopt;
  // Read in place, without a copy of the text: it may be a large answer.
  ReadGauge gauge(text, kNoJsonMemoryLimit, kNoJsonMemoryLimit, kNoJsonMemoryLimit,
                  kNoJsonMemoryLimit);
  SpotFinder finder(error, text, gauge);
  try {
    json::sax_parse(GaugedInput(text.data(), &gauge),
                    GaugedInput(text.data() + text.size(), nullptr), &finder);
  } catch (const ReadStopped&) {
    return std::nullopt;  // not the text the error was read from
  }
  auto consumed = finder.consumed();
  if (!consumed || *consumed == 0 || *consumed > text.size()) return std::nullopt;
  return line_and_column(text, *consumed);
}

}  // namespace

std::string_view JsonError::category_name() const {
  switch (category_) {
    case JsonErrorCategory::syntax:
      return "Syntax";
    case JsonErrorCategory::eof:
      return "Eof";
    case JsonErrorCategory::io:
      return "Io";
    case JsonErrorCategory::data:
      break;
  }
  return "Data";
}

JsonError JsonError::located_in(std::string_view text) const {
  if (line_ != 0) return *this;
  auto place = place_of(text, *this);
  if (!place) return *this;
  return JsonError(what(), category_, place->first, place->second);
}

JsonValue JsonDocument::root() const {
  return JsonValue(value, "", std::make_shared<const std::set<std::string>>(repeated));
}

JsonDocument parse_json_document(std::string_view text, std::size_t max_depth,
                                 std::size_t max_memory) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    throw JsonError("a byte-order mark is not allowed at line 1 column 1",
                    JsonErrorCategory::syntax, 1, 1);
  }
  if (is_blank(text)) {
    auto [line, column] = line_and_column(text, text.size());
    throw JsonError("EOF while parsing a value: the document is empty", JsonErrorCategory::eof,
                    line, column);
  }
  JsonDocument document;
  // A read without a memory bound is of our own files, whose numbers and white space are as
  // their writer made them; a bounded one reads what came from outside.
  const bool bounded = max_memory != kNoJsonMemoryLimit;
  ReadGauge gauge(text, max_memory, bounded ? kMaxJsonNumberLength : kNoJsonMemoryLimit,
                  bounded ? kMaxJsonWhiteSpace : kNoJsonMemoryLimit, max_depth);
  RepeatTrackingSax sax(document.value, document.repeated, max_depth, gauge);
  try {
    json::sax_parse(GaugedInput(text.data(), &gauge),
                    GaugedInput(text.data() + text.size(), nullptr), &sax);
  } catch (const ReadStopped&) {
    // The gauge says why below.
  } catch (const json::exception& e) {
    throw JsonError(strip_parser_prefix(e.what()), JsonErrorCategory::syntax, 0, 0);
  }
  // The bounds come first: where one stopped the parse, the rest of the text went unread.
  // Neither is placed in the text: the spot where a bound was passed says nothing of the fault.
  if (gauge.stop() == ReadGauge::Stop::memory) {
    throw JsonError(
        "too large: the value would take more than " + memory_text(max_memory) + " in memory",
        JsonErrorCategory::data, 0, 0);
  }
  if (gauge.stop() == ReadGauge::Stop::number) {
    throw JsonError(
        "too large: a number longer than " + std::to_string(kMaxJsonNumberLength) + " characters",
        JsonErrorCategory::data, 0, 0);
  }
  if (gauge.stop() == ReadGauge::Stop::whiteSpace) {
    throw JsonError("too large: a run of white space longer than " +
                        std::to_string(kMaxJsonWhiteSpace) + " characters",
                    JsonErrorCategory::data, 0, 0);
  }
  if (gauge.stop() == ReadGauge::Stop::syntax)
    throw gauged_syntax_error(text, gauge.quoted_from(), gauge.fault());
  if (sax.error_position) {
    const std::size_t position = *sax.error_position;
    auto [line, column] = line_and_column(text, position);
    throw JsonError(strip_parser_prefix(sax.error_message),
                    position > text.size() ? JsonErrorCategory::eof : JsonErrorCategory::syntax,
                    line, column);
  }
  if (sax.too_deep()) {
    throw JsonError("recursion limit exceeded: arrays and objects nest deeper than " +
                        std::to_string(max_depth) + " levels",
                    JsonErrorCategory::syntax, 0, 0);
  }
  return document;
}

std::string json_error_located(std::string_view text, const JsonError& error) {
  std::string message = error.what();
  auto place = place_of(text, error);
  if (!place) return message;
  return message + " at line " + std::to_string(place->first) + " column " +
         std::to_string(place->second);
}

std::string JsonValue::describe() const {
  const json& v = *value_;
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string: {
      const std::string_view text = v.get_ref<const std::string&>();
      const std::string_view shown = excerpt_of(text);
      return "string " +
             json(std::string(shown)).dump(-1, ' ', false, json::error_handler_t::replace) +
             (shown.size() < text.size() ? kEllipsis : "");
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void JsonValue::fail_type(std::string_view expected) const {
  fail("invalid type: " + describe() + ", expected " + std::string(expected));
}

void JsonValue::fail(const std::string& message) const {
  throw JsonError(message, pointer_, JsonSpot::value);
}

std::string JsonValue::as_string() const {
  if (!value_->is_string()) fail_type("a string");
  return value_->get<std::string>();
}

bool JsonValue::as_bool() const {
  if (!value_->is_boolean()) fail_type("a boolean");
  return value_->get<bool>();
}

double JsonValue::as_double() const {
  if (!value_->is_number()) fail_type("f64");
  return value_->get<double>();
}

std::int64_t JsonValue::as_i64() const {
  if (value_->is_number_unsigned()) {
    auto number = value_->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail("invalid value: integer `" + std::to_string(number) + "`, expected i64");
    }
    return static_cast<std::int64_t>(number);
  }
  if (!value_->is_number_integer()) fail_type("an integer");
  return value_->get<std::int64_t>();
}

std::uint64_t JsonValue::as_u64() const {
  if (!value_->is_number_integer()) fail_type("an integer");
  if (!value_->is_number_unsigned()) {
    auto number = value_->get<std::int64_t>();
    if (number < 0) fail("invalid value: integer `" + std::to_string(number) + "`, expected u64");
    return static_cast<std::uint64_t>(number);
  }
  return value_->get<std::uint64_t>();
}

std::vector<std::uint8_t> JsonValue::as_base64() const {
  if (value_->is_null()) return {};
  if (!value_->is_string()) fail_type("a string");
  // Read in place: a ciphertext may fill most of an item page.
  const std::string& text = value_->get_ref<const std::string&>();
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    fail("invalid value: " + describe() + ", expected standard base64");
  }
  out.resize(length);
  return out;
}

std::string JsonValue::as_enum(std::initializer_list<std::string_view> names) const {
  std::string name;
  if (value_->is_string()) {
    name = value_->get<std::string>();
  } else if (value_->is_object() && value_->size() == 1 && value_->begin().value().is_null()) {
    name = value_->begin().key();
  } else {
    fail_type("value of enum");
  }
  for (auto candidate : names) {
    if (candidate == name) return name;
  }
  std::string expected;
  for (auto candidate : names) {
    if (!expected.empty()) expected += ", ";
    expected += "`" + std::string(candidate) + "`";
  }
  fail("unknown variant `" + json_excerpt(name) + "`, expected one of " + expected);
}

JsonValue JsonValue::as_record(std::string_view record_name,
                               std::span<const std::string_view> fields) const {
  if (value_->is_array() && !records_as_objects_) {
    if (value_->size() > fields.size()) {
      fail("invalid length " + std::to_string(value_->size()) + ", expected " +
           std::string(record_name) + " with " + std::to_string(fields.size()) + " elements");
    }
  } else if (!value_->is_object()) {
    fail_type(record_name);
  }
  JsonValue record = *this;
  record.fields_ = fields;
  return record;
}

std::optional<std::size_t> JsonValue::positional_index(std::string_view key) const {
  auto field = std::find(fields_.begin(), fields_.end(), key);
  auto index = static_cast<std::size_t>(field - fields_.begin());
  if (field == fields_.end() || index >= value_->size()) return std::nullopt;
  return index;
}

void JsonValue::expect_object() const {
  if (!value_->is_object() && !is_positional_record()) fail_type("a map");
}

bool JsonValue::has(std::string_view key) const {
  if (is_positional_record()) return positional_index(key).has_value();
  return value_->is_object() && value_->contains(key);
}

std::optional<JsonValue> JsonValue::member(std::string_view key) const {
  expect_object();
  if (is_positional_record()) {
    auto index = positional_index(key);
    if (!index) return std::nullopt;
    return child((*value_)[*index], pointer_ + "/" + std::to_string(*index));
  }
  auto found = value_->find(key);
  if (found == value_->end()) return std::nullopt;
  std::string child = pointer_ + "/" + escape_pointer_token(key);
  if (repeated_->contains(child)) {
    throw JsonError("duplicate field `" + std::string(key) + "`", child, JsonSpot::repeatedKey);
  }
  return this->child(*found, std::move(child));
}

JsonValue JsonValue::required(std::string_view key) const {
  auto found = member(key);
  if (!found) {
    throw JsonError("missing field `" + std::string(key) + "`", pointer_, JsonSpot::objectEnd);
  }
  return *found;
}

std::vector<std::pair<std::string, JsonValue>> JsonValue::members() const {
  expect_object();
  std::vector<std::pair<std::string, JsonValue>> out;
  if (is_positional_record()) {
    for (std::size_t index = 0; index < value_->size(); ++index) {
      out.emplace_back(fields_[index],
                       child((*value_)[index], pointer_ + "/" + std::to_string(index)));
    }
    return out;
  }
  for (auto it = value_->begin(); it != value_->end(); ++it) {
    out.emplace_back(it.key(), child(it.value(), pointer_ + "/" + escape_pointer_token(it.key())));
  }
  return out;
}

std::vector<JsonValue> JsonValue::elements() const {
  if (!value_->is_array()) fail_type("a sequence");
  std::vector<JsonValue> out;
  std::size_t index = 0;
  for (const auto& element : *value_)
    out.push_back(child(element, pointer_ + "/" + std::to_string(index++)));
  return out;
}

std::size_t JsonValue::element_count() const {
  if (!value_->is_array()) fail_type("a sequence");
  return value_->size();
}

JsonValue JsonValue::element(std::size_t index) const {
  if (!value_->is_array()) fail_type("a sequence");
  return child(value_->at(index), pointer_ + "/" + std::to_string(index));
}

JsonValue JsonValue::child(const json& value, std::string pointer) const {
  JsonValue out(value, std::move(pointer), repeated_);
  out.records_as_objects_ = records_as_objects_;
  return out;
}

JsonValue JsonValue::with_records_as_objects() const {
  JsonValue out = *this;
  out.records_as_objects_ = true;
  return out;
}

std::string json_excerpt(std::string_view text, std::size_t characters) {
  const std::string_view shown = excerpt_of(text, characters);
  return shown.size() < text.size() ? std::string(shown) + kEllipsis : std::string(text);
}

RecordFields::RecordFields(const JsonValue& value, std::initializer_list<std::string_view> names)
    : value_(value), names_(names) {
  if (!value.raw().is_array() || value.records_as_objects_) {
    value.expect_object();
    return;
  }
  elements_ = value.elements();
  if (elements_->size() > names_.size()) {
    value.fail("invalid length " + std::to_string(elements_->size()) + ", expected " +
               std::to_string(names_.size()) + " elements");
  }
}

std::optional<JsonValue> RecordFields::get(std::string_view name) const {
  if (!elements_) return value_.member(name);
  for (std::size_t i = 0; i < names_.size() && i < elements_->size(); ++i) {
    if (names_[i] == name) return (*elements_)[i];
  }
  return std::nullopt;
}

}  // namespace pel
