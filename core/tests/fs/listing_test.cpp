/*
 * Checks the DirListing type in memory, without touching a disk. Entries are added one by one,
 * sorted by sort_by_lower_name where a test is about order, and read back by index or as JSON
 * text. The tests fix the sort order, the exact text with its nulls, and the paths given to names
 * that are not valid UTF-8.
 */
#include "fs/listing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace pel {
namespace {

// One entry reduced to what the order depends on. For a link, target is the kind of thing it leads
// to, and no target stands for a broken link.
struct Listed {
  std::string name;
  EntryKind kind;
  std::optional<EntryKind> target = std::nullopt;
};

// Adds the entries in the given order, which matters because equal names must keep it, then sorts
// and reads the names back.
std::vector<std::string> sorted_names(const std::vector<Listed>& entries) {
  DirListing listing("/f", "/", "/f/");
  for (const auto& e : entries) {
    ListedEntry entry;
    entry.name = e.name;
    entry.kind = e.kind;
    entry.target_kind = e.target;
    listing.add(entry);
  }
  listing.sort_by_lower_name();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < listing.size(); ++i) out.emplace_back(listing.name(i));
  return out;
}

// Folders and links to folders come first, then the lower-cased names decide by code point.
// Lower-casing shows in "_x", "a", "Z", "~": the codes are 5f, 61, 7a for z, and 7e. With
// upper-cased names "_" would come after both letters. Names beginning with Ä follow "zoo" because
// ä is U+00E4, above z.
TEST(SortByLowerName, FolderLikeFirstThenLowerCasedNameByCodePoint) {
  struct Case {
    const char* label;
    std::vector<Listed> entries;
    std::vector<std::string> sorted;
  } cases[] = {
      {"a folder named Zeta before a file named alpha.txt",
       {{"alpha.txt", EntryKind::file}, {"Zeta", EntryKind::directory}},
       {"Zeta", "alpha.txt"}},
      {"a link to a folder sorts among the folders; other links among the files",
       {{"b-file", EntryKind::file},
        {"c-link", EntryKind::symlink, EntryKind::directory},
        {"a-link", EntryKind::symlink, EntryKind::file},
        {"d-dir", EntryKind::directory},
        {"a-broken", EntryKind::symlink}},
       {"c-link", "d-dir", "a-broken", "a-link", "b-file"}},
      {"names equal after lower-casing keep the order they were read in",
       {{"B.txt", EntryKind::file},
        {"b.txt", EntryKind::file},
        {"a", EntryKind::file},
        {"B.TXT", EntryKind::file}},
       {"a", "B.txt", "b.txt", "B.TXT"}},
      {"case is ignored but code point order decides otherwise",
       {{"_x", EntryKind::file},
        {"Z", EntryKind::file},
        {"a", EntryKind::file},
        {"~", EntryKind::file}},
       {"_x", "a", "Z", "~"}},
      {"a name that is a prefix of another comes first",
       {{"abc", EntryKind::file},
        {"AB", EntryKind::file},
        {"\xc3\x84", EntryKind::file},
        {"\xc3\xa4x", EntryKind::file}},
       {"AB", "abc", "\xc3\x84", "\xc3\xa4x"}},
      {"non-ASCII names use the full lower-case mapping",
       {{"\xc3\x84pfel", EntryKind::file},
        {"\xc3\xa4rger", EntryKind::file},
        {"zoo", EntryKind::file},
        {"\xce\xa9mega", EntryKind::file}},
       {"zoo", "\xc3\x84pfel", "\xc3\xa4rger", "\xce\xa9mega"}},
      {"others and files are not folder-like",
       {{"pipe", EntryKind::other}, {"a", EntryKind::file}, {"dir", EntryKind::directory}},
       {"dir", "a", "pipe"}},
  };
  for (auto& c : cases) EXPECT_EQ(sorted_names(c.entries), c.sorted) << c.label;
}

TEST(ListingJson, FieldsInOrderWithNullsNeverOmitted) {
  // The third argument is the text put before each name to make its path, so entries lie under /f/
  // although the listing's own path is the root.
  DirListing listing("/", std::nullopt, "/f/");
  ListedEntry link;
  link.name = "lnk";
  link.kind = EntryKind::symlink;
  link.link_target = "target";
  link.target_kind = EntryKind::directory;
  // Zero is a real time, the start of 1970, and must be written as 0; the file below has none set
  // and gets null.
  link.modified = 0;
  listing.add(link);
  ListedEntry file;
  file.name = "f";
  file.size = 12;
  file.hidden = true;
  file.readonly = true;
  // JSON has no octal numbers, so 0644 is written in decimal: 6 * 64 + 4 * 8 + 4 = 420.
  file.mode = 0644;
  listing.add(file);

  EXPECT_EQ(
      listing.serialize(),
      R"({"path":"/","parent":null,"entries":[)"
      R"({"name":"lnk","path":"/f/lnk","kind":"symlink","size":0,"modified":0,"hidden":false,)"
      R"("readonly":false,"mode":null,"linkTarget":"target","targetKind":"directory",)"
      R"("unreachable":false},)"
      R"({"name":"f","path":"/f/f","kind":"file","size":12,"modified":null,"hidden":true,)"
      R"("readonly":true,"mode":420,"linkTarget":null,"targetKind":null,"unreachable":false}]})");
  // Without entries the array is still written, as [].
  EXPECT_EQ(DirListing("/", "/up", "//").serialize(),
            R"({"path":"/","parent":"/up","entries":[]})");
}

// A name that is not UTF-8 is shown with U+FFFD. Alone it keeps the path it is shown by; beside
// another entry shown the same way it gets a path no item can have, its bytes after a NUL.
TEST(ListingJson, NamesShownAlikeNeverShareAPath) {
  const std::string mark = "\xef\xbf\xbd";
  DirListing listing("/f", "/", "/f/");
  // The first and third are lead bytes without their second byte, and the second is a genuine
  // U+FFFD, so three names look the same. "x" with a bad byte looks like no other.
  for (const char* name : {"\xc3", "\xef\xbf\xbd", "\xc4", "x\xff"}) {
    ListedEntry entry;
    entry.name = name;
    listing.add(entry);
  }
  const auto answer = nlohmann::json::parse(listing.serialize());
  std::vector<std::string> names;
  std::vector<std::pair<std::string, bool>> paths;  // the path, and whether it is unreachable
  for (const auto& entry : answer["entries"]) {
    names.push_back(entry["name"].get<std::string>());
    paths.emplace_back(entry["path"].get<std::string>(), entry["unreachable"].get<bool>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{mark, mark, mark, "x" + mark}));
  // The genuine U+FFFD keeps the plain path; its two look-alikes get a NUL and their byte in hex,
  // such as c3. The length 3 is passed because a C string would end at the NUL. The last name has
  // a bad byte too but is shown like no other, so it stays reachable.
  EXPECT_EQ(paths, (std::vector<std::pair<std::string, bool>>{
                       {"/f/" + mark + std::string("\0c3", 3), true},
                       {"/f/" + mark, false},
                       {"/f/" + mark + std::string("\0c4", 3), true},
                       {"/f/x" + mark, false}}));
}

}  // namespace
}  // namespace pel
