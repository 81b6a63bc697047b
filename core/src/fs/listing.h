// The one folder listing record that local and remote listings answer, its order and its JSON
// form. Nothing here touches a file system: the local and the SFTP listings fill the record
// their own way and share the sort and the serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

enum class EntryKind { file, directory, symlink, other };

// "file", "directory", "symlink" or "other".
std::string_view entry_kind_name(EntryKind kind);

// The kind the file-type bits of a mode give. Local modes and SFTP permissions carry the same
// bits; a mode that is not known (an SFTP reply without permissions) is other.
EntryKind entry_kind_of_mode(std::optional<std::uint32_t> mode);

// Whether a listed name names one entry inside its folder: not empty, not "." or "..", and
// without "/" or NUL. Any other name, joined to the folder's path, would name something else
// (the folder, its parent, a path from the root), so it is never joined.
bool is_entry_name(std::string_view name);

// What a listing learned of one entry. The name is the entry's own bytes as the folder holds
// them; the listing shows it as text (U+FFFD for each sequence that is not UTF-8), and the
// entry's path is the listing's prefix followed by that text.
struct ListedEntry {
  std::string_view name;
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
  bool hidden = false;
  bool readonly = false;
  std::optional<std::uint32_t> mode;
  std::optional<std::string_view> link_target;
  std::optional<EntryKind> target_kind;
};

// One folder's listing, kept lean because a folder may hold hundreds of thousands of entries:
// every entry's texts live in one shared buffer behind a small fixed record, and no entry's
// path is stored, since it is always the folder's prefix and the name.
class DirListing {
 public:
  // `path` and `parent` are the folder's own texts; `entry_prefix` is the text each entry's
  // name is appended to for the entry's path (the folder's path and "/").
  DirListing(std::string path, std::optional<std::string> parent, std::string entry_prefix);

  // Appends an entry; its texts are copied.
  void add(const ListedEntry& entry);
  // Sets what a link entry (by the position add gave it) points at, once that is known.
  void set_link(std::size_t index, std::optional<std::string_view> link_target,
                std::optional<EntryKind> target_kind);
  std::size_t size() const { return entries_.size(); }
  std::string_view name(std::size_t index) const;

  // Folders and links to folders first, then by the fully lower-cased name compared by code
  // point; entries with equal keys keep the order they came in.
  void sort_by_lower_name();

  // The compact JSON text of the listing, written entry by entry without a document tree:
  // {"path", "parent", "entries": [{"name", "path", "kind", "size", "modified", "hidden",
  // "readonly", "mode", "linkTarget", "targetKind", "unreachable"}]}, nulls never omitted, texts
  // escaped as the JSON library escapes them.
  //
  // A name that is not UTF-8 is shown with U+FFFD, and its path finds it again only while no
  // other entry of the folder is shown the same way (local_paths.h, shown_names.h). When
  // another one is, the entry is `unreachable`: its path is the shown path, a NUL and the
  // name's bytes in hex, which no item can be named and every file command refuses, so it
  // never shares a path with another entry nor stands for one.
  std::string serialize() const;

 private:
  struct TextRef {
    std::size_t at = 0;
    std::uint32_t length = 0;
  };
  struct Entry {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    TextRef name;
    TextRef link_target;
    // The lower-cased name, stored only for names that are not plain ASCII; the others are
    // lower-cased while they are compared.
    TextRef lower_name;
    // The name's own bytes, kept only for a name that is not UTF-8.
    TextRef raw_name;
    std::uint32_t mode = 0;
    EntryKind kind = EntryKind::file;
    EntryKind target_kind = EntryKind::file;
    bool has_modified : 1 = false;
    bool hidden : 1 = false;
    bool readonly : 1 = false;
    bool has_mode : 1 = false;
    bool has_link_target : 1 = false;
    bool has_target_kind : 1 = false;
    bool lower_stored : 1 = false;
    bool raw_stored : 1 = false;
  };

  TextRef keep(std::string_view text);
  std::string_view text(TextRef ref) const { return {texts_.data() + ref.at, ref.length}; }
  bool sorts_before(const Entry& a, const Entry& b) const;

  std::string path_;
  std::optional<std::string> parent_;
  std::string entry_prefix_;
  std::string texts_;
  std::vector<Entry> entries_;
};

// The name's full Unicode lower-case mapping (invalid UTF-8 is replaced first).
std::string lower_case_name(std::string_view name);

}  // namespace pel
