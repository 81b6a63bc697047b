#include "stores/snippets.h"

#include <algorithm>
#include <mutex>

#include "fs/app_data_dir.h"
#include "fs/file_locks.h"
#include "fs/json_store.h"
#include "lib/dispatcher.h"
#include "stores/line_breaks.h"
#include "util/app_error.h"
#include "util/ids.h"
#include "util/runtime.h"
#include "util/text_checks.h"
#include "util/time.h"

namespace pel {

namespace {

constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxCommandChars = 10000;
constexpr std::size_t kMaxDescriptionChars = 1000;
constexpr std::size_t kMaxHosts = 200;

// Member names in declaration order: a snippet may also be given as the array of its values.
constexpr std::string_view kSnippetFields[] = {"id",          "name",  "command",
                                               "description", "hosts", "updatedAt"};

struct SnippetsFileIn {
  SnippetList snippets;

  static SnippetsFileIn from_json(const JsonValue& value) {
    value.expect_object();
    return {read_member_or<SnippetList>(value, "snippets", {})};
  }
};

}  // namespace

Snippet Snippet::from_json(const JsonValue& given) {
  const auto value = given.as_record("struct Snippet", kSnippetFields);
  Snippet snippet;
  snippet.id = read_member_or<std::string>(value, "id", "");
  snippet.name = read_member_or<std::string>(value, "name", "");
  snippet.command = read_member_or<std::string>(value, "command", "");
  snippet.description = read_member_or<std::string>(value, "description", "");
  snippet.hosts = read_member_or<std::vector<std::string>>(value, "hosts", {});
  snippet.updated_at = read_member_or<std::int64_t>(value, "updatedAt", 0);
  return snippet;
}

ojson Snippet::to_json() const {
  ojson out;
  out["id"] = id;
  out["name"] = name;
  out["command"] = command;
  out["description"] = description;
  out["hosts"] = hosts;
  out["updatedAt"] = updated_at;
  return out;
}

ojson snippets_to_json(const SnippetList& snippets) {
  ojson out = ojson::array();
  for (const auto& snippet : snippets) out.push_back(snippet.to_json());
  return out;
}

std::filesystem::path snippets_path(const std::filesystem::path& app_data) {
  return app_data / "snippets.json";
}

SnippetList snippets_load(const std::filesystem::path& app_data) {
  const auto path = snippets_path(app_data);
  return load_store_or(path, SnippetList{}, [](const JsonValue& root) {
    return SnippetsFileIn::from_json(root).snippets;
  });
}

SnippetList snippets_read(const std::filesystem::path& app_data) {
  std::lock_guard lock(file_locks::snippets());
  return snippets_load(app_data);
}

Snippet snippet_validate(const Snippet& snippet, const std::string& id) {
  Snippet out;
  out.id = id;

  out.name = trim_white_space(snippet.name);
  auto name_chars = char_count(out.name);
  if (name_chars < 1 || name_chars > kMaxNameChars || has_any_control_char(out.name)) {
    throw AppError::invalid("snippet name: 1–100 characters, no control characters");
  }

  out.command = windows_breaks_to_line_feeds(snippet.command);
  if (trim_white_space(out.command).empty() || char_count(out.command) > kMaxCommandChars ||
      has_control_chars(out.command)) {
    throw AppError::invalid("snippet command: up to 10000 characters, no control characters");
  }

  out.description = windows_breaks_to_line_feeds(trim_white_space(snippet.description));
  if (char_count(out.description) > kMaxDescriptionChars || has_control_chars(out.description)) {
    throw AppError::invalid("snippet description: up to 1000 characters");
  }

  for (const auto& given : snippet.hosts) {
    auto alias = trim_white_space(given);
    if (alias.empty() || !is_valid_host_alias(alias)) throw AppError::invalid("snippet host alias");
    if (std::find(out.hosts.begin(), out.hosts.end(), alias) == out.hosts.end()) {
      out.hosts.push_back(std::move(alias));
    }
  }
  if (out.hosts.size() > kMaxHosts) throw AppError::invalid("snippet hosts: at most 200");

  out.updated_at = now_ms();
  return out;
}

void snippets_write(const std::filesystem::path& path, const SnippetList& snippets, int version) {
  ojson document;
  document["version"] = version;
  document["snippets"] = snippets_to_json(snippets);
  write_store_document(path, document);
}

SnippetList snippets_save_one(const std::filesystem::path& app_data, const Snippet& snippet) {
  std::lock_guard lock(file_locks::snippets());
  auto snippets = snippets_load(app_data);
  auto id = trim_white_space(snippet.id);
  if (!id.empty()) {
    if (!is_valid_id(id)) throw AppError::invalid("snippet id");
    auto found = std::find_if(snippets.begin(), snippets.end(),
                              [&](const Snippet& stored) { return stored.id == id; });
    if (found == snippets.end()) throw AppError::other("no snippet " + id);
    *found = snippet_validate(snippet, id);
  } else {
    if (snippets.size() >= kMaxSnippets) throw AppError::invalid("snippets: at most 1000");
    snippets.push_back(snippet_validate(snippet, new_uuid_v4()));
  }
  snippets_write(snippets_path(app_data), snippets, 1);
  return snippets;
}

SnippetList snippets_delete_id(const std::filesystem::path& app_data, const std::string& id) {
  std::lock_guard lock(file_locks::snippets());
  auto snippets = snippets_load(app_data);
  std::erase_if(snippets, [&](const Snippet& stored) { return stored.id == id; });
  // Rewritten even when no snippet matched: every delete counts as a change.
  snippets_write(snippets_path(app_data), snippets, 1);
  return snippets;
}

namespace {

asio::awaitable<ojson> snippets_list(Invocation&) {
  auto app_data = app_data_dir();
  // The job is named, not a temporary inside the co_await: g++ 12 can destroy such a temporary
  // twice once the coroutine resumes on another thread.
  auto job = [app_data] { return snippets_read(app_data); };
  auto snippets = co_await run_blocking(std::move(job));
  co_return snippets_to_json(snippets);
}

asio::awaitable<ojson> snippets_save(Invocation& call) {
  auto snippet = call.arg<Snippet>("snippet");
  auto app_data = app_data_dir();
  auto job = [app_data, snippet] { return snippets_save_one(app_data, snippet); };
  auto snippets = co_await run_blocking(std::move(job));
  call.app().local_changes().changed();
  co_return snippets_to_json(snippets);
}

asio::awaitable<ojson> snippets_delete(Invocation& call) {
  auto id = call.arg<std::string>("id");
  auto app_data = app_data_dir();
  auto job = [app_data, id] { return snippets_delete_id(app_data, id); };
  auto snippets = co_await run_blocking(std::move(job));
  call.app().local_changes().changed();
  co_return snippets_to_json(snippets);
}

}  // namespace

void register_snippets_commands(CommandRegistry& registry) {
  registry.add(task_command("snippets_list", snippets_list));
  registry.add(task_command("snippets_save", snippets_save));
  registry.add(task_command("snippets_delete", snippets_delete));
}

}  // namespace pel
