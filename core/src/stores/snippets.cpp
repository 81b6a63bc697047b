/*
 * Keeps the user's command snippets as one list in a file, with commands to list, save and delete
 * them. Saving trims the id and then, inside one store update, either replaces the snippet with
 * that id or appends a new one under a generated id. Each saved snippet passes through
 * snippet_validate, which returns a cleaned and freshly stamped copy; snippets read from disk are
 * only parsed. All three commands answer with the whole list, so the caller can replace its own
 * copy.
 */
#include "stores/snippets.h"

#include <algorithm>

#include "stores/line_breaks.h"
#include "stores/store_command.h"
#include "util/app_error.h"
#include "util/ids.h"
#include "util/text_checks.h"
#include "util/time.h"

namespace pel {

namespace {

// Repeated as plain numbers in the error messages of snippet_validate, so both have to change
// together.
constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxCommandChars = 10000;
constexpr std::size_t kMaxDescriptionChars = 1000;
constexpr std::size_t kMaxHosts = 200;

// Member names in declaration order: a snippet may also be given as the array of its values.
constexpr std::string_view kSnippetFields[] = {"id",          "name",  "command",
                                               "description", "hosts", "updatedAt"};

// The outer object of the file. Only the list is kept from it, and a file without "snippets" reads
// as an empty list.
struct SnippetsFileIn {
  SnippetList snippets;

  static SnippetsFileIn from_json(const JsonValue& value) {
    value.expect_object();
    return {read_member_or<SnippetList>(value, "snippets", {})};
  }
};

}  // namespace

Snippet Snippet::from_json(const JsonValue& given) {
  // Brings the array form to named members, so the order of kSnippetFields decides which value
  // lands in which field.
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

Store<SnippetList> snippets_store(const std::filesystem::path& app_data) {
  static constexpr StoreFormat<SnippetList> format{
      "snippets.json", [] { return SnippetList{}; },
      [](const JsonValue& root) { return SnippetsFileIn::from_json(root).snippets; },
      [](const SnippetList& snippets) {
        // The file wraps the list in an object with a version, while the commands answer with the
        // bare array from snippets_to_json.
        ojson document;
        document["version"] = 1;
        document["snippets"] = snippets_to_json(snippets);
        return document;
      }};
  return Store<SnippetList>(app_data, format);
}

// The id comes from the caller and `snippet.id` is ignored, so one function serves both new and
// replaced snippets. The time sent with the snippet is ignored too.
Snippet snippet_validate(const Snippet& snippet, const std::string& id) {
  Snippet out;
  out.id = id;

  out.name = trim_white_space(snippet.name);
  auto name_chars = char_count(out.name);
  if (name_chars < 1 || name_chars > kMaxNameChars || has_any_control_char(out.name)) {
    throw AppError::invalid("snippet name: 1–100 characters, no control characters");
  }

  // Only the emptiness test looks at a trimmed copy. The stored command keeps its outer white
  // space, so "  ls\n" is saved unchanged, including the final line feed.
  out.command = windows_breaks_to_line_feeds(snippet.command);
  if (trim_white_space(out.command).empty() || char_count(out.command) > kMaxCommandChars ||
      has_control_chars(out.command)) {
    throw AppError::invalid("snippet command: up to 10000 characters, no control characters");
  }

  // Unlike the command, the description is stored trimmed, and it may be empty.
  out.description = windows_breaks_to_line_feeds(trim_white_space(snippet.description));
  if (char_count(out.description) > kMaxDescriptionChars || has_control_chars(out.description)) {
    throw AppError::invalid("snippet description: up to 1000 characters");
  }

  for (const auto& given : snippet.hosts) {
    auto alias = trim_white_space(given);
    // A blank alias is an error here, whereas a blank host tag is simply skipped.
    if (alias.empty() || !is_valid_host_alias(alias)) throw AppError::invalid("snippet host alias");
    if (std::find(out.hosts.begin(), out.hosts.end(), alias) == out.hosts.end()) {
      out.hosts.push_back(std::move(alias));
    }
  }
  // Counts distinct aliases: 250 given with 150 different ones pass.
  if (out.hosts.size() > kMaxHosts) throw AppError::invalid("snippet hosts: at most 200");

  out.updated_at = now_ms();
  return out;
}

SnippetList snippets_save_one(const Store<SnippetList>& store, const Snippet& snippet) {
  // An id of nothing but white space counts as none and creates a snippet.
  auto id = trim_white_space(snippet.id);
  return store.update([&](SnippetList& snippets) {
    if (!id.empty()) {
      if (!is_valid_id(id)) throw AppError::invalid("snippet id");
      auto found = std::find_if(snippets.begin(), snippets.end(),
                                [&](const Snippet& stored) { return stored.id == id; });
      // An unknown id is refused, not added, so saving a snippet that was deleted in the meantime
      // does not bring it back. A known one is replaced in its place, and since validation throws
      // before the assignment, a refused edit leaves the stored snippet alone.
      if (found == snippets.end()) throw AppError::other("no snippet " + id);
      *found = snippet_validate(snippet, id);
    } else {
      // Only growth is limited; a full list can still be edited.
      if (snippets.size() >= kMaxSnippets) throw AppError::invalid("snippets: at most 1000");
      snippets.push_back(snippet_validate(snippet, new_uuid_v4()));
    }
  });
}

SnippetList snippets_delete_id(const Store<SnippetList>& store, const std::string& id) {
  // Rewritten even when no snippet matched: every delete counts as a change.
  return store.update([&](SnippetList& snippets) {
    // Matches the id exactly as given. An unknown id removes nothing and is no error.
    std::erase_if(snippets, [&](const Snippet& stored) { return stored.id == id; });
  });
}

namespace {

asio::awaitable<ojson> snippets_list(Invocation& call) {
  auto job = [store = snippets_store(call.app().places().app_data())] { return store.read(); };
  auto snippets = co_await run_store_work(call, StoreWork::read, std::move(job));
  co_return snippets_to_json(snippets);
}

asio::awaitable<ojson> snippets_save(Invocation& call) {
  // The snippet is parsed while the job is built, so the job carries its own copy and does not use
  // `call`.
  auto job = [snippet = call.get<Snippet>("snippet"),
              store = snippets_store(call.app().places().app_data())] {
    return snippets_save_one(store, snippet);
  };
  auto snippets = co_await run_store_work(call, StoreWork::synced_change, std::move(job));
  co_return snippets_to_json(snippets);
}

asio::awaitable<ojson> snippets_delete(Invocation& call) {
  auto job = [id = call.get<std::string>("id"),
              store = snippets_store(call.app().places().app_data())] {
    return snippets_delete_id(store, id);
  };
  auto snippets = co_await run_store_work(call, StoreWork::synced_change, std::move(job));
  co_return snippets_to_json(snippets);
}

}  // namespace

void register_snippets_commands(CommandRegistry& registry) {
  // Each change rewrites the whole list: the page's changes land in the order it sent them.
  registry.add(task_command("snippets_list", answers("Snippet[]"), snippets_list));
  // Saving and deleting name the same state, since both rewrite the one list.
  registry.add(task_command(
      "snippets_save",
      takes(arg<Snippet>("snippet", "Snippet")).answers("Snippet[]").changing(CallState::snippets),
      snippets_save));
  registry.add(
      task_command("snippets_delete",
                   takes(arg<std::string>("id")).answers("Snippet[]").changing(CallState::snippets),
                   snippets_delete));
}

}  // namespace pel
