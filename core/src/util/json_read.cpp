#include "util/json_read.h"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <deque>
#include <forward_list>
#include <map>
#include <memory>

#include "util/json_scan.h"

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

// Where a pass over a document stands: each open level keeps only its own step (its latest key
// or index), and a pointer is spelled out only when one is asked for, so every level costs the
// same however deep it lies. The keys are the caller's, kept alive while their level is open.
class PointerTracker {
 public:
  // The pointer of the value that starts now (after key(), the member's).
  std::string child_path() const { return path_of(frames_.size()); }
  // The pointer of the innermost open object or array.
  std::string open_path() const { return path_of(frames_.size() - 1); }

  void open(bool is_object) { frames_.push_back({is_object, {}, 0}); }
  void close() {
    frames_.pop_back();
    value_done();
  }
  void key(std::string_view name) { frames_.back().key = name; }
  void value_done() {
    if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
  }

 private:
  struct Frame {
    bool is_object;
    std::string_view key;
    std::size_t index;
  };
  // The pointer made of the steps of the outermost `levels` frames.
  std::string path_of(std::size_t levels) const {
    std::string path;
    for (std::size_t level = 0; level < levels; ++level) {
      const auto& frame = frames_[level];
      path += '/';
      path += frame.is_object ? escape_pointer_token(frame.key) : std::to_string(frame.index);
    }
    return path;
  }
  std::vector<Frame> frames_;
};

// What blocks of memory the library's values and buffers take, as glibc's allocator hands them
// out on a 64-bit system: a block is its request plus 8 bytes, rounded up to 16, at least 32; a
// large one may be mapped on its own, in whole pages.
namespace read_heap {
constexpr std::size_t block(std::size_t bytes) {
  if (bytes >= 128 * 1024) return (bytes + 16 + 4095) / 4096 * 4096;
  return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
}
// A value: 16 bytes where it stands (in its array's buffer, its member's node, the document).
constexpr std::size_t kValue = 16;
// What an array, an object and a text value hold apart from that: the vector, the map and the
// string the value points to.
constexpr std::size_t kArray = block(24);
constexpr std::size_t kObject = block(48);
constexpr std::size_t kString = block(32);
// An object's member: the map's node, with its links, the key's string and the value.
constexpr std::size_t kMember = block(80);
// A key's repeat, as the reader records it: a node of the set of pointers.
constexpr std::size_t kRepeat = block(64);
// What the parser and the document's builder keep for each open array or object, in lists that
// double as they grow.
constexpr std::size_t kLevel = 48;
// A string keeps up to this many bytes inside itself; beyond, a buffer of its capacity.
constexpr std::size_t kInlineText = 15;
constexpr std::size_t text_buffer(std::size_t capacity) {
  return capacity > kInlineText ? block(capacity + 1) : 0;
}
}  // namespace read_heap

// What the library takes in memory while it reads a text and builds its value, and when the
// value is freed, worked out from the scan before the library reads anything. The values as they
// are built: an array's buffer doubles as it grows, the old one alive while it is copied. What
// the library's lexer holds meanwhile: it keeps every byte it read since the latest string or
// number began, in a buffer that doubles as it grows and keeps its size, and builds a string's or
// number's value in a second buffer that doubles too; the document moves a string's buffer into
// its value, where it keeps its size. And the list the library frees a tree through: the root's
// values, then each value's own as it is taken from the end, in a buffer that doubles beyond the
// root's count while the tree is still there.
//
// A key repeated in one object makes no member: the lexer keeps its buffer, and the later value
// takes the earlier one's place, which is freed (through the same kind of list) once the new one
// is made. So under a bound each object's keys are told apart as they come, and a value's cost is
// kept with its member until a repeat gives it back. That account is itself memory of the
// reading, held before the value is built: it is weighed against the bound on its own, and given
// up, with all counting, once the bound is passed (the scan still reads on for faults of the text).
class ReadCost final : public JsonScanVisitor {
 public:
  ReadCost(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  // The most the reading holds at once, once the whole text is scanned; past the limit as soon
  // as it was passed.
  std::size_t peak() const { return peak_; }

  bool value(Kind kind, std::size_t start, std::size_t end, std::size_t decoded) override {
    if (over()) return true;
    if (kind == Kind::string || kind == Kind::number) {
      token_read(start, kind == Kind::number ? end + 1 : end, decoded);
    } else {
      lexer_read(end);
    }
    place();
    // The member whose value this is, and whether a value of its key is already there.
    Member* member = std::exchange(member_, nullptr);
    const bool replaces = std::exchange(replacing_, false);
    const std::size_t replaced = replaces ? member->cost : 0;
    // Where the tree stood before this value, had the one it replaces never been.
    const std::size_t base = tree_ - replaced;
    switch (kind) {
      case Kind::string:
        tree_ += read_heap::kString + buffer_taken();
        break;
      case Kind::array:
      case Kind::object:
        tree_ += kind == Kind::array ? read_heap::kArray : read_heap::kObject;
        frames_.push_back({kind == Kind::array, 0, 0, member, base, 0, nullptr});
        deepest_ = std::max(deepest_, frames_.size());
        break;
      default:
        break;
    }
    // The value the repeat replaces is freed once this one is made.
    note(holding() + (replaces ? freeing_list(member->listed) : 0));
    if (replaces) tree_ -= replaced;
    if (member != nullptr && kind != Kind::array && kind != Kind::object) {
      // A scalar's cost is known at once; an array's or object's when it closes.
      member->cost = tree_ - base;
      member->listed = 0;
    }
    return settled();
  }
  bool key(std::size_t start, std::size_t end, std::size_t decoded) override {
    if (over()) return true;
    token_read(start, end, decoded);
    auto& frame = frames_.back();
    if (limit_ != kNoJsonMemoryLimit) {
      member_ = &member_named(frame, text_.substr(start, end - start));
      if (replacing_) return settled();  // the lexer keeps its buffer; no member is made
    }
    ++frame.count;
    tree_ += read_heap::kMember + buffer_taken();
    note(holding());
    return settled();
  }
  bool close(std::size_t end) override {
    if (over()) return true;
    lexer_read(end);
    auto& frame = frames_.back();
    const std::size_t level = frames_.size() - 1;
    if (widest_.size() <= level) widest_.resize(level + 1);
    widest_[level] = std::max(widest_[level], frame.count);
    const std::size_t listed = frame.count + frame.deepest_listed;
    if (frame.member != nullptr) {
      frame.member->cost = tree_ - frame.base;
      frame.member->listed = listed;
    }
    if (frame.keys) keys_held_ -= frame.keys->held;
    frames_.pop_back();
    if (!frames_.empty())
      frames_.back().deepest_listed = std::max(frames_.back().deepest_listed, listed);
    return settled();
  }
  void finish() {
    if (over()) return;
    lexer_read(text_.size());
    note(holding());
    // The lexer is gone by the time the value is freed.
    std::size_t most_listed = 0;
    for (std::size_t count : widest_) most_listed += count;
    const std::size_t reserved = widest_.empty() ? 0 : widest_[0];
    std::size_t capacity = reserved, before = 0;
    while (capacity < most_listed) {
      before = capacity;
      capacity = capacity ? 2 * capacity : 1;
    }
    note(tree_ + read_heap::block(read_heap::kValue * capacity) +
         (before ? read_heap::block(read_heap::kValue * before) : 0));
    // The count's own lists are let go of before the library builds what it counted.
    std::vector<Frame>().swap(frames_);
    std::vector<std::size_t>().swap(widest_);
  }

 private:
  // What is known of a member of an open object: what its value costs, and the longest list
  // its freeing takes.
  struct Member {
    std::size_t cost = 0;
    std::size_t listed = 0;
  };
  // The keys of an open object, each as its text holds it or, when escaped, as read.
  struct Keys {
    std::map<std::string_view, Member, std::less<>> members;
    std::forward_list<std::string> read;
    // What the account of this object holds.
    std::size_t held = 0;
  };
  // A member of `Keys::members` as the allocator hands it out.
  static constexpr std::size_t kMemberNode = 32 + sizeof(std::string_view) + sizeof(Member);
  struct Frame {
    bool array;
    // Elements or members so far, and the capacity of an array's buffer.
    std::size_t count;
    std::size_t capacity;
    // The member whose value this is, and where the tree stood when it began.
    Member* member;
    std::size_t base;
    // The longest list that freeing one of its values takes.
    std::size_t deepest_listed;
    std::unique_ptr<Keys> keys;
  };

  bool over() const { return peak_ > limit_; }

  std::size_t holding() const {
    return tree_ + read_heap::block(run_capacity_) + read_heap::text_buffer(buffer_capacity_) +
           2 * read_heap::kLevel * std::bit_ceil(deepest_);
  }
  void note(std::size_t bytes) { peak_ = std::max(peak_, bytes); }
  // Once past the bound the reading is refused: nothing more is counted or kept. Every callback
  // ends here.
  bool settled() {
    if (over()) {
      std::vector<Frame>().swap(frames_);
      std::vector<std::size_t>().swap(widest_);
      member_ = nullptr;
      replacing_ = false;
    }
    return true;
  }
  // The account of an object's keys, held while the scan runs, before any value is built.
  void account(Frame& frame, std::size_t bytes) {
    frame.keys->held += bytes;
    keys_held_ += bytes;
    note(keys_held_);
  }

  // The member of the open object `frame` that the key `token` (quotes included) names, made
  // when the key is new there; `replacing_` tells which. Keys are told apart by their text,
  // read when it holds an escape.
  Member& member_named(Frame& frame, std::string_view token) {
    if (!frame.keys) {
      frame.keys = std::make_unique<Keys>();
      account(frame, read_heap::block(sizeof(Keys)));
    }
    auto& keys = *frame.keys;
    std::string_view name = token.substr(1, token.size() - 2);
    const bool escaped = name.find('\\') != std::string_view::npos;
    std::string read;
    if (escaped) {
      read = decode_json_string(token);
      name = read;
    }
    if (auto known = keys.members.find(name); known != keys.members.end()) {
      replacing_ = true;
      return known->second;
    }
    if (escaped) {
      keys.read.push_front(std::move(read));
      name = keys.read.front();
      account(frame, read_heap::block(sizeof(std::string) + sizeof(void*)) +
                         read_heap::text_buffer(name.size()));
    }
    account(frame, read_heap::block(kMemberNode));
    return keys.members.emplace(name, Member{}).first->second;
  }

  // The list the library frees a value through, at most `listed` values long.
  static std::size_t freeing_list(std::size_t listed) {
    if (listed == 0) return 0;
    const std::size_t capacity = std::bit_ceil(listed);
    return read_heap::block(read_heap::kValue * capacity) +
           read_heap::block(read_heap::kValue * capacity / 2);
  }

  // The lexer has read the text up to `end`.
  void lexer_read(std::size_t end) {
    const std::size_t run = std::min(end, text_.size()) - run_start_;
    if (run <= run_capacity_) return;
    // Copied from the buffer of half its size.
    run_capacity_ = std::bit_ceil(run);
    note(holding() + read_heap::block(run_capacity_ / 2));
  }
  // A string or number from `start`, read up to `end`, whose value takes `decoded` bytes. The
  // lexer's record of the text and the value grow together, each doubling as it goes: counted as
  // though both doubled last at the token's end.
  void token_read(std::size_t start, std::size_t end, std::size_t decoded) {
    lexer_read(start + 1);
    run_start_ = start;
    const std::size_t run = std::min(end, text_.size()) - start;
    std::size_t run_copied = 0;
    if (run > run_capacity_) {
      run_capacity_ = std::bit_ceil(run);
      run_copied = read_heap::block(run_capacity_ / 2);
    }
    std::size_t buffer_copied = 0;
    while (buffer_capacity_ < decoded) {
      buffer_copied = read_heap::text_buffer(buffer_capacity_);
      buffer_capacity_ *= 2;
    }
    note(holding() + run_copied + buffer_copied);
  }
  // The value takes the lexer's buffer over; the lexer starts the next one afresh.
  std::size_t buffer_taken() {
    return read_heap::text_buffer(std::exchange(buffer_capacity_, read_heap::kInlineText));
  }
  // A value that starts now takes its place: the root, an array's next element, or the member
  // whose key came last (counted with the key).
  void place() {
    if (frames_.empty() || !frames_.back().array) return;
    auto& frame = frames_.back();
    if (++frame.count <= frame.capacity) return;
    const std::size_t capacity = frame.capacity ? 2 * frame.capacity : 1;
    const std::size_t before =
        frame.capacity ? read_heap::block(read_heap::kValue * frame.capacity) : 0;
    const std::size_t after = read_heap::block(read_heap::kValue * capacity);
    note(holding() + after);
    tree_ += after - before;
    frame.capacity = capacity;
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t tree_ = 0;
  std::vector<Frame> frames_;
  std::size_t deepest_ = 0;
  // The most elements or members of an array or object at each depth, the root's at 0.
  std::vector<std::size_t> widest_;
  std::size_t run_start_ = 0;
  std::size_t run_capacity_ = 0;
  std::size_t buffer_capacity_ = read_heap::kInlineText;
  std::size_t peak_ = 0;
  // The member whose key came last, and whether the key was known in its object.
  Member* member_ = nullptr;
  bool replacing_ = false;
  // What the accounts of the open objects' keys hold.
  std::size_t keys_held_ = 0;
};

// Builds the document from the library's events the way its own reader does, but moves each
// string and key out of the lexer's buffer instead of copying it, and records where keys repeat:
// a repeated key keeps its place and takes the later value. A SAX handler rather than a parse
// callback: the callback parser rescans the parent object after every nested object, which made
// documents with thousands of entries quadratic to read. The record of the repeats is the one
// cost the scan does not count; it is counted here against what the bound leaves.
class DocumentBuilder {
 public:
  DocumentBuilder(json& result, std::set<std::string>& repeated, std::size_t room)
      : root_(result), repeated_(repeated), room_(room) {}

  bool over_memory() const { return over_memory_; }
  // Where the library refused the text, had it refused it.
  std::optional<std::size_t> refused_at() const { return refused_at_; }

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(json::number_integer_t value) { return scalar(value); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return scalar(value); }
  bool string(json::string_t& value) { return scalar(std::move(value)); }
  bool binary(json::binary_t& value) { return scalar(std::move(value)); }

  bool start_object(std::size_t) {
    open_.push_back(put(json::value_t::object));
    paths_.open(true);
    return true;
  }
  bool key(json::string_t& name) {
    auto& members = open_.back()->get_ref<json::object_t&>();
    auto [member, added] = members.try_emplace(std::move(name));
    paths_.key(member->first);
    if (!added) {
      auto path = paths_.child_path();
      if (!repeated_.contains(path)) {
        // The set's node, and its copy in the document's reader: once for each member, however
        // often its key comes again.
        spent_ += 2 * (read_heap::kRepeat + read_heap::text_buffer(path.size()));
        if (spent_ > room_) {
          over_memory_ = true;
          return false;
        }
        repeated_.insert(std::move(path));
      }
    }
    member_ = &member->second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    open_.push_back(put(json::value_t::array));
    paths_.open(false);
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    refused_at_ = position;
    return false;
  }

 private:
  template <class Value>
  bool scalar(Value&& value) {
    put(std::forward<Value>(value));
    paths_.value_done();
    return true;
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
    paths_.close();
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  json* member_ = nullptr;
  std::set<std::string>& repeated_;
  PointerTracker paths_;
  std::size_t room_;
  std::size_t spent_ = 0;
  bool over_memory_ = false;
  std::optional<std::size_t> refused_at_;
};

// Scans a text again up to the spot an error names and notes where its token ends: the value,
// the second occurrence of a member's key, or the closing bracket of the object. Run only for an
// error, so reading stays one pass.
class SpotFinder final : public JsonScanVisitor {
 public:
  SpotFinder(const JsonError& error, std::string_view text)
      : target_(*error.pointer()), spot_(error.spot()), text_(text) {}

  std::optional<std::size_t> consumed() const { return consumed_; }

  bool value(Kind kind, std::size_t, std::size_t end, std::size_t) override {
    if (spot_ == JsonSpot::value && paths_.child_path() == target_) return found(end);
    if (kind == Kind::array || kind == Kind::object) {
      paths_.open(kind == Kind::object);
      levels_.push_back({});
    } else {
      paths_.value_done();
    }
    return true;
  }
  bool key(std::size_t start, std::size_t end, std::size_t) override {
    auto& level = levels_.back();
    level.key = decode_json_string(text_.substr(start, end - start));
    paths_.key(level.key);
    if (spot_ == JsonSpot::repeatedKey && paths_.child_path() == target_) {
      if (level.target_seen) return found(end);
      level.target_seen = true;
    }
    return true;
  }
  bool close(std::size_t end) override {
    if (spot_ == JsonSpot::objectEnd && paths_.open_path() == target_) return found(end);
    paths_.close();
    levels_.pop_back();
    return true;
  }

 private:
  // Always false, which ends the scan.
  bool found(std::size_t end) {
    consumed_ = end;
    return false;
  }

  struct Level {
    std::string key;
    // Whether the member the error names came once already in this object.
    bool target_seen = false;
  };
  std::string target_;
  JsonSpot spot_;
  std::string_view text_;
  PointerTracker paths_;
  // Kept where they stand while the levels above them come and go: the tracker sees their keys.
  std::deque<Level> levels_;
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

// Where in `text` a data error's value, member or object lies.
std::optional<std::pair<std::size_t, std::size_t>> place_of(std::string_view text,
                                                            const JsonError& error) {
  if (!error.pointer()) return std::nullopt;
  SpotFinder finder(error, text);
  try {
    scan_json_text(text, {kNoJsonMemoryLimit, kNoJsonMemoryLimit, kNoJsonMemoryLimit}, finder);
  } catch (const JsonError&) {
    return std::nullopt;  // not the text the error was read from
  }
  auto consumed = finder.consumed();
  if (!consumed || *consumed == 0 || *consumed > text.size()) return std::nullopt;
  return json_line_and_column(text, *consumed);
}

JsonError too_large(std::size_t max_memory) {
  return JsonError(
      "too large: the value would take more than " + memory_text(max_memory) + " in memory",
      JsonErrorCategory::data, 0, 0);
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
    auto [line, column] = json_line_and_column(text, text.size());
    throw JsonError("EOF while parsing a value: the document is empty", JsonErrorCategory::eof,
                    line, column);
  }
  // A read without a memory bound is of our own files, whose numbers and white space are as
  // their writer made them; a bounded one reads what came from outside.
  const bool bounded = max_memory != kNoJsonMemoryLimit;
  ReadCost cost(text, max_memory);
  scan_json_text(text,
                 {max_depth, bounded ? kMaxJsonNumberLength : kNoJsonMemoryLimit,
                  bounded ? kMaxJsonWhiteSpace : kNoJsonMemoryLimit},
                 cost);
  cost.finish();
  // Not placed in the text: where the bound was passed says nothing of a fault.
  if (cost.peak() > max_memory) throw too_large(max_memory);

  JsonDocument document;
  DocumentBuilder builder(document.value, document.repeated, max_memory - cost.peak());
  const bool read = json::sax_parse(text.data(), text.data() + text.size(), &builder);
  if (builder.over_memory()) throw too_large(max_memory);
  if (!read) {
    // The scan follows the library's rules: this would be a text the two read differently.
    const auto [line, column] = json_line_and_column(text, builder.refused_at().value_or(0));
    throw JsonError("the JSON reader refused the text at line " + std::to_string(line) +
                        ", column " + std::to_string(column),
                    JsonErrorCategory::syntax, line, column);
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
