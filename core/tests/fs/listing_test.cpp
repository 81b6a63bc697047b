#include "fs/listing.h"

#include <gtest/gtest.h>

#include <vector>

namespace pel {
namespace {

DirEntry entry(std::string name, EntryKind kind, std::optional<EntryKind> target = std::nullopt) {
  DirEntry e;
  e.name = std::move(name);
  e.path = "/f/" + e.name;
  e.kind = kind;
  e.target_kind = target;
  return e;
}

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(SortByLowerName, FolderLikeFirstThenLowerCasedNameByCodePoint) {
  struct Case {
    const char* label;
    std::vector<DirEntry> entries;
    std::vector<std::string> sorted;
  } cases[] = {
      {"a folder named Zeta before a file named alpha.txt",
       {entry("alpha.txt", EntryKind::file), entry("Zeta", EntryKind::directory)},
       {"Zeta", "alpha.txt"}},
      {"a link to a folder sorts among the folders; other links among the files",
       {entry("b-file", EntryKind::file), entry("c-link", EntryKind::symlink, EntryKind::directory),
        entry("a-link", EntryKind::symlink, EntryKind::file), entry("d-dir", EntryKind::directory),
        entry("a-broken", EntryKind::symlink)},
       {"c-link", "d-dir", "a-broken", "a-link", "b-file"}},
      {"names equal after lower-casing keep the order they were read in",
       {entry("B.txt", EntryKind::file), entry("b.txt", EntryKind::file),
        entry("a", EntryKind::file), entry("B.TXT", EntryKind::file)},
       {"a", "B.txt", "b.txt", "B.TXT"}},
      {"case is ignored but code point order decides otherwise",
       {entry("_x", EntryKind::file), entry("Z", EntryKind::file), entry("a", EntryKind::file),
        entry("~", EntryKind::file)},
       {"_x", "a", "Z", "~"}},
      {"non-ASCII names use the full lower-case mapping",
       {entry("\xc3\x84pfel", EntryKind::file), entry("\xc3\xa4rger", EntryKind::file),
        entry("zoo", EntryKind::file), entry("\xce\xa9mega", EntryKind::file)},
       {"zoo", "\xc3\x84pfel", "\xc3\xa4rger", "\xce\xa9mega"}},
      {"others and files are not folder-like",
       {entry("pipe", EntryKind::other), entry("a", EntryKind::file),
        entry("dir", EntryKind::directory)},
       {"dir", "a", "pipe"}},
  };
  for (auto& c : cases) {
    sort_by_lower_name(c.entries);
    EXPECT_EQ(names(c.entries), c.sorted) << c.label;
  }
}

TEST(ListingJson, FieldsInOrderWithNullsNeverOmitted) {
  DirListing listing;
  listing.path = "/";
  DirEntry link = entry("lnk", EntryKind::symlink, EntryKind::directory);
  link.link_target = "target";
  link.modified = 0;
  DirEntry file = entry("f", EntryKind::file);
  file.size = 12;
  file.hidden = true;
  file.readonly = true;
  file.mode = 0644;
  listing.entries = {link, file};

  EXPECT_EQ(
      listing_serialize(listing),
      R"({"path":"/","parent":null,"entries":[)"
      R"({"name":"lnk","path":"/f/lnk","kind":"symlink","size":0,"modified":0,"hidden":false,)"
      R"("readonly":false,"mode":null,"linkTarget":"target","targetKind":"directory"},)"
      R"({"name":"f","path":"/f/f","kind":"file","size":12,"modified":null,"hidden":true,)"
      R"("readonly":true,"mode":420,"linkTarget":null,"targetKind":null}]})");
  listing.entries.clear();
  listing.parent = "/up";
  EXPECT_EQ(listing_serialize(listing), R"({"path":"/","parent":"/up","entries":[]})");
}

}  // namespace
}  // namespace pel
