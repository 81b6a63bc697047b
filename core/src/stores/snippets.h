// The snippets store: named command texts kept in snippets.json of the application data folder,
// in the user's order, plus the interface's commands over them. The sync engine reads and
// writes the same file through the operations below, under the same lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

std::filesystem::path snippets_path(const std::filesystem::path& app_data);
// The stored list (empty when the file is missing). Takes no lock: the caller holds
// file_locks::snippets().
SnippetList snippets_load(const std::filesystem::path& app_data);
// snippets_load under the snippets lock.
SnippetList snippets_read(const std::filesystem::path& app_data);
// The cleaned snippet under `id`, stamped now, or invalidName naming the first rule broken.
// The record's own id and updatedAt are ignored.
Snippet snippet_validate(const Snippet& snippet, const std::string& id);
// Takes no lock: the caller holds file_locks::snippets().
void snippets_write(const std::filesystem::path& path, const SnippetList& snippets, int version);

// The commands' work, each under the lock from the load to the end of the write; they give the
// list as written. A damaged file fails them and is left as it is.
SnippetList snippets_save_one(const std::filesystem::path& app_data, const Snippet& snippet);
SnippetList snippets_delete_id(const std::filesystem::path& app_data, const std::string& id);

ojson snippets_to_json(const SnippetList& snippets);

}  // namespace pel
