// The command dispatcher: a name selects a registered command; its declared arguments are taken
// by their camelCase keys through the strict reader before the body runs; at-once commands answer
// within the call on the calling (main) thread, task commands run on the shared runtime and answer
// when they end.
#pragma once

#include <any>
#include <asio/awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/app_handle.h"
#include "lib/call_order.h"
#include "util/json_read.h"
#include "util/secret_bytes.h"

namespace pel {

using ojson = nlohmann::ordered_json;

// A command's answer already written as compact JSON text, exactly as to_compact_json would
// write the value it stands for. Commands whose answers are large (folder listings) write them
// straight out instead of building a document tree first.
struct WrittenJson {
  std::string text;
};

// The answer slot of one call; exactly one of the resolves and rejects is called, once.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const ojson& value) = 0;
  // An answer written as text. A slot that only knows values gets the text read back.
  virtual void resolve_text(std::string json_text);
  // An AppError's record.
  virtual void reject_record(const nlohmann::json& record) = 0;
  // The host's plain rejection texts ("command {} missing required key {}" ...).
  virtual void reject_text(const std::string& text) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;

// A plain-text rejection made before a command body runs.
class ArgRejection : public std::exception {
 public:
  explicit ArgRejection(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The arguments as the page sent them: a JSON value, or a raw bytes payload.
struct CommandPayload {
  nlohmann::json json = nlohmann::json::object();
  bool is_bytes = false;
};

// The closed set of argument types a command may declare.
enum class ArgType { text, u32, u64, flag, channel, record, list };

// A password or recovery phrase is declared as a SecretText: the page sees a text, and no plain
// copy of it stays behind in the call (see Invocation::wipe_secrets). A record argument that
// carries one names the keys of those members in `secret_fields` (each a text or a list of
// texts, read into SecretText members); the page's copies of them are wiped the same way.
// Before the call, the window host wipes its own copies of every message (read_ipc_call says
// which); what neither can reach stays unwiped: the script engine's and WebKit's copies of the
// message, and the JSON reader's working buffer.
template <class T>
concept RecordWithSecrets = requires {
  { T::secret_fields.size() } -> std::convertible_to<std::size_t>;
};

namespace detail {
template <class T>
struct ArgTypeOf {
  static constexpr ArgType type = ArgType::record;
};
template <>
struct ArgTypeOf<std::string> {
  static constexpr ArgType type = ArgType::text;
};
template <>
struct ArgTypeOf<SecretText> {
  static constexpr ArgType type = ArgType::text;
};
template <>
struct ArgTypeOf<std::uint32_t> {
  static constexpr ArgType type = ArgType::u32;
};
template <>
struct ArgTypeOf<std::uint64_t> {
  static constexpr ArgType type = ArgType::u64;
};
template <>
struct ArgTypeOf<bool> {
  static constexpr ArgType type = ArgType::flag;
};
template <class T>
struct ArgTypeOf<std::vector<T>> {
  static constexpr ArgType type = ArgType::list;
};
template <class T>
struct ListItem {
  using type = void;
};
template <class T>
struct ListItem<std::vector<T>> {
  using type = T;
};
}  // namespace detail

class Invocation;

// One declared argument: its camelCase key, its type (a record or a list of records also carries
// the record's name), whether the page may leave it out (absent or null), and its reader.
struct ArgSpec {
  std::string key;
  ArgType type = ArgType::text;
  ArgType item = ArgType::text;  // for lists
  std::string record;            // for records and lists of records
  bool optional = false;
  // A SecretText: the page's copy of the value is wiped when the call ends.
  bool secret = false;
  // A record's members that are wiped in the page's copy when the call ends.
  std::vector<std::string> secret_fields;
  std::function<std::any(Invocation&, const ArgSpec&)> take;

  // The same argument, which the page may leave out: the body then gets an std::optional.
  ArgSpec maybe() &&;
};

class Invocation {
 public:
  Invocation(std::string command, CommandPayload payload, App& app)
      : command_(std::move(command)), payload_(std::move(payload)), app_(app) {}
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  ~Invocation() { wipe_secrets(); }

  const std::string& command() const { return command_; }
  App& app() { return app_; }

  template <class T>
  std::shared_ptr<T> state() {
    return app_.state<T>();
  }

  // The checked value of a declared argument (an optional one as std::optional<T>).
  template <class T>
  const T& get(std::string_view key) const {
    const std::any* value = taken(key);
    const T* typed = value ? std::any_cast<T>(value) : nullptr;
    if (typed == nullptr) undeclared(key);
    return *typed;
  }
  // A declared channel argument.
  const ChannelPtr& channel(std::string_view key) const { return get<ChannelPtr>(key); }

  // Reads and checks every declared argument in order, before the body runs: the first that is
  // missing or does not read as its type rejects the call.
  void take_arguments(const std::vector<ArgSpec>& specs);

  // Overwrites with zeros the texts of the secret arguments and secret record members taken so
  // far, in the arguments as the page sent them (their length stays), and drops their checked
  // values, which wipe themselves. Runs when the call ends; the body must not read those
  // arguments afterwards.
  void wipe_secrets();

  // Whatever a command's synchronous first step wants to hand its task.
  std::any& prelude_data() { return prelude_data_; }

  // Readers used by the declarations.
  template <class T>
  T read_required(std::string_view key) {
    return read_arg<T>(key, [&]() -> T { throw missing(key); });
  }
  template <class T>
  std::optional<T> read_optional(std::string_view key) {
    return read_arg<std::optional<T>>(key, [] { return std::optional<T>(); });
  }
  ChannelPtr read_channel(std::string_view key);

 private:
  template <class T, class Absent>
  T read_arg(std::string_view key, Absent absent) {
    const JsonValue* object = arguments(key);
    if (object == nullptr) return absent();
    std::optional<JsonValue> value;
    try {
      value = object->member(key);
      if (!value) return absent();
      return read_json<T>(*value);
    } catch (const JsonError& e) {
      throw invalid(key, e.what());
    }
  }
  // The arguments object, or nullptr when they are not an object (then every key is missing).
  const JsonValue* arguments(std::string_view key);
  ArgRejection missing(std::string_view key) const;
  ArgRejection invalid(std::string_view key, std::string_view message) const;
  const std::any* taken(std::string_view key) const;
  [[noreturn]] void undeclared(std::string_view key) const;

  std::string command_;
  CommandPayload payload_;
  App& app_;
  std::optional<JsonValue> object_;
  std::vector<std::pair<std::string, std::any>> values_;
  // An argument to wipe: the whole text, or the named members of a record.
  struct SecretArgument {
    std::string key;
    std::vector<std::string> fields;
  };
  std::vector<SecretArgument> secret_arguments_;
  std::any prelude_data_;
};

// A body that reads an argument its command did not declare (or reads it as another type) is a
// programming fault: in debug builds and the test programs it ends the process with a message;
// a release program answers the call with an `other` error instead.
void set_strict_arguments(bool strict);

// Declaring arguments: `arg<std::string>("path")`, `arg<Snippet>("snippet", "Snippet")`,
// `arg<std::uint64_t>("count").maybe()`, `channel_arg("onEvent")`.
template <class T>
ArgSpec arg(std::string key, std::string record = {}) {
  ArgSpec spec;
  spec.key = std::move(key);
  spec.type = detail::ArgTypeOf<T>::type;
  using Item = typename detail::ListItem<T>::type;
  if constexpr (!std::is_void_v<Item>) spec.item = detail::ArgTypeOf<Item>::type;
  spec.record = std::move(record);
  spec.secret = std::is_same_v<T, SecretText>;
  if constexpr (RecordWithSecrets<T>)
    spec.secret_fields.assign(T::secret_fields.begin(), T::secret_fields.end());
  spec.take = [](Invocation& call, const ArgSpec& self) -> std::any {
    if (self.optional) return call.read_optional<T>(self.key);
    return call.read_required<T>(self.key);
  };
  return spec;
}
ArgSpec channel_arg(std::string key);

enum class RunMode { atOnce, task };

struct CommandDef {
  std::string name;
  RunMode mode = RunMode::task;
  std::function<ojson(Invocation&)> at_once;
  std::function<asio::awaitable<ojson>(Invocation&)> task;
  // A task command that writes its answer's text itself: set instead of `task`.
  std::function<asio::awaitable<WrittenJson>(Invocation&)> written_task;
  // Optional synchronous first step of a task command, run on the calling thread before the
  // task is started (it fixes the order of calls, e.g. terminal writes). It may not reject.
  std::function<void(Invocation&)> prelude;
  // The declared arguments, in the order they are checked.
  std::vector<ArgSpec> args;
  // The names of the answer's record and of the messages on the command's channel, as the page's
  // contract names them ("null" for no answer, "Name[]" for a list).
  std::string answer = "null";
  std::string event;
  // The state a task command changes, named when the page's changes of it must take effect in
  // the order it sent them: a call's task then waits until the call made before it on the same
  // state has answered. None: calls run side by side.
  std::optional<CallState> changes;
};

// What a command takes and gives, declared in its module's command table:
//   takes(arg<std::string>("path")).answers("DirListing")
//   takes(arg<std::string>("alias"),
//   channel_arg("onEvent")).answers("ConnectResult").sends("SessionEvent") answers("Volume[]")
struct Signature {
  std::vector<ArgSpec> args;
  std::string answer = "null";
  std::string event;
  std::optional<CallState> changes;

  Signature answers(std::string record) &&;
  Signature sends(std::string record) &&;
  // The state whose changes are applied in call order (CommandDef::changes).
  Signature changing(CallState state) &&;
};
template <class... Specs>
Signature takes(Specs... specs) {
  Signature signature;
  (signature.args.push_back(std::move(specs)), ...);
  return signature;
}
Signature answers(std::string record);

class CommandRegistry {
 public:
  void add(CommandDef command);
  const CommandDef* find(std::string_view name) const;
  std::shared_ptr<const CommandDef> find_shared(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }
  // Every command, in the order of their names.
  std::vector<const CommandDef*> all() const;

 private:
  std::map<std::string, std::shared_ptr<const CommandDef>, std::less<>> commands_;
};

// Every module's command table, in one place.
void register_all_commands(CommandRegistry& registry);

// Where a test may step into a task command's call: before it waits for the call made before it
// on the state it changes (`waits`, only when there was one), and before its body (`starts`).
enum class TaskStep { waits, starts };
// The call a test's hook is stepping into: its command, its number in the call order (0 on no
// ordered state) and the number of the call before it on its state that it waits for (0: none).
struct TaskCall {
  std::string command;
  std::uint64_t number = 0;
  std::uint64_t waits_for = 0;
};
using TaskHook = std::function<asio::awaitable<void>(const TaskCall& call, TaskStep step)>;

class Dispatcher {
 public:
  Dispatcher(App& app, CommandRegistry registry) : app_(app), registry_(std::move(registry)) {}

  // False when no command has this name (the host then rejects with "Command {} not found").
  bool invoke(const std::string& name, CommandPayload payload, ResponderPtr responder);

  // Runs the dispatch and answers an unknown name with the host's rejection text.
  void invoke_or_reject(const std::string& name, CommandPayload payload, ResponderPtr responder);

  const CommandRegistry& registry() const { return registry_; }

  // For tests: the hook of the calls made from now on (an empty one removes it).
  void set_task_hook(TaskHook hook);

 private:
  App& app_;
  CommandRegistry registry_;
  CallOrder order_;
  std::mutex hook_lock_;
  std::shared_ptr<const TaskHook> hook_;
};

// Convenience for command tables.
CommandDef at_once_command(std::string name, Signature signature,
                           std::function<ojson(Invocation&)> body);
CommandDef task_command(std::string name, Signature signature,
                        std::function<asio::awaitable<ojson>(Invocation&)> body);
CommandDef written_task_command(std::string name, Signature signature,
                                std::function<asio::awaitable<WrittenJson>(Invocation&)> body);

}  // namespace pel
