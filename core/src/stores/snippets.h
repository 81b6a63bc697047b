// The snippets store: named command texts kept in snippets.json of the application data folder,
// in the user's order, plus the interface's commands over them. The sync engine reads and
// writes the same file through the same store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fs/json_store.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace pel {

struct Snippet {
  std::string id;
  std::string name;
  std::string command;
  std::string description;
  std::vector<std::string> hosts;
  std::int64_t updated_at = 0;

  // Every key may be missing (it takes its default); unknown keys are ignored. May also be
  // given as the array of its member values in declaration order.
  static Snippet from_json(const JsonValue& value);
  // {id, name, command, description, hosts, updatedAt}
  ojson to_json() const;
  bool operator==(const Snippet&) const = default;
};

using SnippetList = std::vector<Snippet>;

inline constexpr std::size_t kMaxSnippets = 1000;

// snippets.json in the app data folder.
Store<SnippetList> snippets_store(const std::filesystem::path& app_data);
// The cleaned snippet under `id`, stamped now, or invalidName naming the first rule broken.
// The record's own id and updatedAt are ignored.
Snippet snippet_validate(const Snippet& snippet, const std::string& id);

// The commands' work, each one read-modify-write of the store; they give the list as written.
// A damaged file fails them and is left as it is.
SnippetList snippets_save_one(const Store<SnippetList>& store, const Snippet& snippet);
SnippetList snippets_delete_id(const Store<SnippetList>& store, const std::string& id);

ojson snippets_to_json(const SnippetList& snippets);

}  // namespace pel
