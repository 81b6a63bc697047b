#include "fs/listing.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>

#include "util/app_error.h"
#include "util/json_optional.h"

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
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

EntryKind entry_kind_of_mode(std::optional<std::uint32_t> mode) {
  if (!mode) return EntryKind::other;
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

std::string lower_case_name(std::string_view name) {
  // Most names are ASCII; they skip GLib's allocation-heavy full mapping.
  bool ascii = std::all_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string lowered(name);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
  }
  std::string valid = lossy_utf8(name);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

void sort_by_lower_name(std::vector<DirEntry>& entries) {
  struct Key {
    bool not_folder_like;
    std::string lower_name;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& entry = entries[i];
    bool folder_like =
        entry.kind == EntryKind::directory || entry.target_kind == EntryKind::directory;
    keys.push_back({!folder_like, lower_case_name(entry.name), i});
  }
  // UTF-8 byte order is code point order, so plain string comparison is the wanted order.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.not_folder_like != b.not_folder_like) return !a.not_folder_like;
    return a.lower_name < b.lower_name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const Key& key : keys) sorted.push_back(std::move(entries[key.index]));
  entries = std::move(sorted);
}

ojson entry_to_json(DirEntry entry) {
  // Filled straight into the member list: the keys are known to be distinct, and a listing
  // of a large folder makes a great many of these objects.
  ojson out(ojson::value_t::object);
  auto& members = out.get_ref<ojson::object_t&>();
  members.reserve(10);
  members.emplace_back("name", std::move(entry.name));
  members.emplace_back("path", std::move(entry.path));
  members.emplace_back("kind", entry_kind_name(entry.kind));
  members.emplace_back("size", entry.size);
  members.emplace_back("modified", optional_json(entry.modified));
  members.emplace_back("hidden", entry.hidden);
  members.emplace_back("readonly", entry.readonly);
  members.emplace_back("mode", optional_json(entry.mode));
  members.emplace_back("linkTarget", optional_json(entry.link_target));
  members.emplace_back("targetKind", entry.target_kind ? ojson(entry_kind_name(*entry.target_kind))
                                                       : ojson(nullptr));
  return out;
}

ojson listing_to_json(DirListing listing) {
  ojson entries(ojson::value_t::array);
  auto& items = entries.get_ref<ojson::array_t&>();
  items.reserve(listing.entries.size());
  for (DirEntry& entry : listing.entries) items.push_back(entry_to_json(std::move(entry)));
  ojson out = ojson::object();
  out["path"] = std::move(listing.path);
  out["parent"] = optional_json(listing.parent);
  out["entries"] = std::move(entries);
  return out;
}

std::string listing_serialize(DirListing listing) {
  return to_compact_json(listing_to_json(std::move(listing)));
}

}  // namespace pel
