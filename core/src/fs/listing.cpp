#include "fs/listing.h"

#include <glib.h>

#include <algorithm>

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

namespace {
template <class T>
ojson optional_json(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}
}  // namespace

ojson entry_to_json(const DirEntry& entry) {
  ojson out = ojson::object();
  out["name"] = entry.name;
  out["path"] = entry.path;
  out["kind"] = entry_kind_name(entry.kind);
  out["size"] = entry.size;
  out["modified"] = optional_json(entry.modified);
  out["hidden"] = entry.hidden;
  out["readonly"] = entry.readonly;
  out["mode"] = optional_json(entry.mode);
  out["linkTarget"] = optional_json(entry.link_target);
  out["targetKind"] =
      entry.target_kind ? ojson(entry_kind_name(*entry.target_kind)) : ojson(nullptr);
  return out;
}

ojson listing_to_json(const DirListing& listing) {
  ojson entries = ojson::array();
  entries.get_ref<ojson::array_t&>().reserve(listing.entries.size());
  for (const DirEntry& entry : listing.entries) entries.push_back(entry_to_json(entry));
  ojson out = ojson::object();
  out["path"] = listing.path;
  out["parent"] = optional_json(listing.parent);
  out["entries"] = std::move(entries);
  return out;
}

std::string listing_serialize(const DirListing& listing) {
  return to_compact_json(listing_to_json(listing));
}

}  // namespace pel
