/*
 * Collects the entries of one folder, sorts them for display and writes the result as JSON text.
 * add copies each name into one shared buffer and notes whether a lower-case form or the raw bytes
 * were stored too; the sort and serialize later go by those notes. Links may be filled in
 * afterwards by position, which holds until the entries are sorted. Serialising writes the JSON
 * structure by hand and leaves the escaping of unusual texts to the JSON library.
 */
#include "fs/listing.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "util/app_error.h"

namespace pel {

std::string_view entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::file:
      return "file";
    case EntryKind::directory:
      return "directory";
    case EntryKind::symlink:
      return "symlink";
    case EntryKind::other:
      return "other";
  }
  return "other";
}

// SFTP's permissions carry the POSIX type bits, so one reading serves both sides.
static_assert(S_IFMT == 0xF000 && S_IFLNK == 0xA000 && S_IFDIR == 0x4000 && S_IFREG == 0x8000);

bool is_entry_name(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; a plain C string would end after the
  // slash.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

EntryKind entry_kind_of_mode(std::optional<std::uint32_t> mode) {
  if (!mode) return EntryKind::other;
  // The mask drops the permission bits: 0100644 is 0x81A4, which leaves 0x8000, a regular file.
  switch (*mode & 0xF000) {
    case 0xA000:
      return EntryKind::symlink;
    case 0x4000:
      return EntryKind::directory;
    case 0x8000:
      return EntryKind::file;
    default:
      return EntryKind::other;
  }
}

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A lower-cased name as the sort compares it: stored already lowered, or plain ASCII that is
// lowered byte by byte on the way.
struct LowerKey {
  std::string_view text;
  bool lower_on_the_fly;
  char at(std::size_t i) const { return lower_on_the_fly ? ascii_lower(text[i]) : text[i]; }
};

// Byte order of the lowered texts; UTF-8 byte order is code point order.
bool lower_key_less(const LowerKey& a, const LowerKey& b) {
  const std::size_t common = std::min(a.text.size(), b.text.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and sort before ASCII, so they
    // are compared unsigned.
    const auto x = static_cast<unsigned char>(a.at(i));
    const auto y = static_cast<unsigned char>(b.at(i));
    if (x != y) return x < y;
  }
  // Equal up to the shorter length, the shorter goes first: read before readme.
  return a.text.size() < b.text.size();
}

// Writes texts and numbers into the answer as the JSON library writes them.
class AnswerWriter {
 public:
  explicit AnswerWriter(std::string& out) : out_(out) {}

  void raw(std::string_view text) { out_.append(text); }

  void text(std::string_view text) {
    // Printable ASCII other than the quote and the backslash stands for itself; anything else
    // is escaped by the JSON library itself, with the error handler of to_compact_json.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      // Bytes of 0x80 and above fail here whether char is signed (below 0x20) or unsigned (above
      // 0x7E), so non-ASCII text goes to the library.
      return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
      out_.push_back('"');
      out_.append(text);
      out_.push_back('"');
      return;
    }
    // The holder stays a JSON string for the writer's whole life, which get_ref needs, and its
    // buffer can be reused from text to text.
    holder_.get_ref<std::string&>().assign(text);
    out_.append(holder_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }

  void number(std::uint64_t value) {
    // digits10 is 19, giving 21 bytes; the largest value has 20 digits, so to_chars cannot run out
    // of room and `error` is not examined.
    char digits[std::numeric_limits<std::uint64_t>::digits10 + 2];
    auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
    out_.append(digits, end);
  }

  // A number the entry may not have: null when it has none.
  void number_or_null(bool has, std::uint64_t value) {
    if (has) {
      number(value);
    } else {
      null();
    }
  }

  void flag(bool value) { out_.append(value ? "true" : "false"); }
  void null() { out_.append("null"); }

 private:
  std::string& out_;
  nlohmann::ordered_json holder_ = std::string();
};

}  // namespace

std::string lower_case_name(std::string_view name) {
  // Most names are ASCII; they skip GLib's allocation-heavy full mapping.
  if (is_ascii(name)) return ascii_lower(name);
  std::string valid = lossy_utf8(name);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

DirListing::DirListing(std::string path, std::optional<std::string> parent,
                       std::string entry_prefix)
    : path_(std::move(path)), parent_(std::move(parent)), entry_prefix_(std::move(entry_prefix)) {}

DirListing::TextRef DirListing::keep(std::string_view text) {
  // An offset rather than a pointer, because the buffer may move as later texts are appended. It
  // is taken before the append, so it marks where this text starts.
  TextRef ref{texts_.size(), static_cast<std::uint32_t>(text.size())};
  texts_.append(text);
  return ref;
}

void DirListing::add(const ListedEntry& listed) {
  Entry entry;
  if (is_ascii(listed.name)) {
    entry.name = keep(listed.name);
  } else {
    if (g_utf8_validate(listed.name.data(), static_cast<gssize>(listed.name.size()), nullptr)) {
      entry.name = keep(listed.name);
    } else {
      // The raw bytes are kept for serialize, which writes them in hex if another entry looks the
      // same; sorting uses the shown name.
      entry.raw_name = keep(listed.name);
      entry.raw_stored = true;
      entry.name = keep(lossy_utf8(listed.name));
    }
    // lower_case_name returns its own string, so no view into the buffer is in use when keep grows
    // it.
    entry.lower_name = keep(lower_case_name(text(entry.name)));
    entry.lower_stored = true;
  }
  entry.kind = listed.kind;
  entry.size = listed.size;
  entry.has_modified = listed.modified.has_value();
  entry.modified = listed.modified.value_or(0);
  entry.hidden = listed.hidden;
  entry.readonly = listed.readonly;
  entry.has_mode = listed.mode.has_value();
  entry.mode = listed.mode.value_or(0);
  entries_.push_back(entry);
  set_link(entries_.size() - 1, listed.link_target, listed.target_kind);
}

void DirListing::set_link(std::size_t index, std::optional<std::string_view> link_target,
                          std::optional<EntryKind> target_kind) {
  Entry& entry = entries_.at(index);
  entry.has_link_target = link_target.has_value();
  // Setting a target twice appends a second text; the first stays in the buffer unreferenced.
  if (link_target) entry.link_target = keep(*link_target);
  entry.has_target_kind = target_kind.has_value();
  entry.target_kind = target_kind.value_or(EntryKind::file);
}

std::string_view DirListing::name(std::size_t index) const {
  return text(entries_.at(index).name);
}

bool DirListing::sorts_before(const Entry& a, const Entry& b) const {
  const auto folder_like = [](const Entry& e) {
    return e.kind == EntryKind::directory ||
           (e.has_target_kind && e.target_kind == EntryKind::directory);
  };
  const bool a_folder = folder_like(a), b_folder = folder_like(b);
  if (a_folder != b_folder) return a_folder;
  // Stored and unstored keys both yield lowered bytes, so they compare directly: Makefile is read
  // as makefile.
  const auto key = [&](const Entry& e) {
    return e.lower_stored ? LowerKey{text(e.lower_name), false} : LowerKey{text(e.name), true};
  };
  return lower_key_less(key(a), key(b));
}

void DirListing::sort_by_lower_name() {
  // Names such as A and a have equal keys, so an unstable sort could swap them.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [this](const Entry& a, const Entry& b) { return sorts_before(a, b); });
}

std::string DirListing::serialize() const {
  // Room for the fixed part of every entry and its texts, so that the text is written without
  // growing; what is reserved and never written is never touched.
  std::size_t room = 64 + 3 * (path_.size() + parent_.value_or("").size());
  for (const Entry& entry : entries_) {
    // An estimate, not a limit: the name counts twice, for name and path, and raw bytes as two hex
    // digits each. Escapes can exceed it, and the string then grows.
    room += 220 + entry_prefix_.size() + 2 * entry.name.length + entry.link_target.length +
            2 * entry.raw_name.length;
  }
  // Shown names that stand for more than one entry, counted only when some name is not UTF-8.
  std::unordered_map<std::string_view, std::size_t> shown_count;
  if (std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.raw_stored; })) {
    // The keys are views into the shared buffer, which stays unchanged while this const method
    // runs.
    for (const Entry& entry : entries_) ++shown_count[text(entry.name)];
  }
  const auto unreachable = [&](const Entry& entry) {
    // Two names, a then byte FF and a then byte FE, are both shown as a and U+FFFD: the count is 2
    // and both are unreachable. A valid UTF-8 name stays reachable even if it looks the same.
    return entry.raw_stored && shown_count[text(entry.name)] > 1;
  };
  std::string out;
  out.reserve(room);
  AnswerWriter write(out);

  write.raw(R"({"path":)");
  write.text(path_);
  write.raw(R"(,"parent":)");
  if (parent_) {
    write.text(*parent_);
  } else {
    write.null();
  }
  write.raw(R"(,"entries":[)");
  std::string entry_path = entry_prefix_;
  bool first = true;
  for (const Entry& entry : entries_) {
    write.raw(first ? R"({"name":)" : R"(,{"name":)");
    first = false;
    write.text(text(entry.name));
    // One string serves every entry: it is cut back to the prefix, then the next name is added.
    entry_path.resize(entry_prefix_.size());
    entry_path.append(text(entry.name));
    const bool cannot_reach = unreachable(entry);
    if (cannot_reach) {
      static constexpr char kHex[] = "0123456789abcdef";
      entry_path.push_back('\0');
      for (const char byte : text(entry.raw_name)) {
        // High half first: the bytes 61 FF become the text 61ff.
        entry_path.push_back(kHex[static_cast<unsigned char>(byte) >> 4]);
        entry_path.push_back(kHex[static_cast<unsigned char>(byte) & 0xF]);
      }
    }
    write.raw(R"(,"path":)");
    write.text(entry_path);
    write.raw(R"(,"kind":")");
    // The kind names are fixed plain words, so they go out unescaped between quotes written by
    // hand.
    write.raw(entry_kind_name(entry.kind));
    write.raw(R"(","size":)");
    write.number(entry.size);
    write.raw(R"(,"modified":)");
    write.number_or_null(entry.has_modified, entry.modified);
    write.raw(R"(,"hidden":)");
    write.flag(entry.hidden);
    write.raw(R"(,"readonly":)");
    write.flag(entry.readonly);
    write.raw(R"(,"mode":)");
    write.number_or_null(entry.has_mode, entry.mode);
    write.raw(R"(,"linkTarget":)");
    if (entry.has_link_target) {
      write.text(text(entry.link_target));
    } else {
      write.null();
    }
    write.raw(R"(,"targetKind":)");
    if (entry.has_target_kind) {
      write.raw("\"");
      write.raw(entry_kind_name(entry.target_kind));
      write.raw("\"");
    } else {
      write.null();
    }
    write.raw(R"(,"unreachable":)");
    write.flag(cannot_reach);
    write.raw("}");
  }
  write.raw("]}");
  return out;
}

}  // namespace pel
