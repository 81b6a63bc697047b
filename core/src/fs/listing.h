// The one folder listing record that local and remote listings answer, its order and its JSON
// form. Nothing here touches a file system: the local and the SFTP listings fill the record
// their own way and share the sort and the serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"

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

struct DirEntry {
  std::string name;
  std::string path;
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
  bool hidden = false;
  bool readonly = false;
  std::optional<std::uint32_t> mode;
  std::optional<std::string> link_target;
  std::optional<EntryKind> target_kind;
};

struct DirListing {
  std::string path;
  std::optional<std::string> parent;
  std::vector<DirEntry> entries;
};

// Folders and links to folders first, then by the fully lower-cased name compared by code
// point; entries with equal keys keep the order they came in.
void sort_by_lower_name(std::vector<DirEntry>& entries);

// The name's full Unicode lower-case mapping (invalid UTF-8 is replaced first).
std::string lower_case_name(std::string_view name);

// The JSON forms take the record by value so that a caller done with it can move it in.
ojson entry_to_json(DirEntry entry);
ojson listing_to_json(DirListing listing);
// Compact JSON text of the listing.
std::string listing_serialize(DirListing listing);

}  // namespace pel
