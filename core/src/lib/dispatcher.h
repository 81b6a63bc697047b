// The command dispatcher: a name selects a registered command; arguments are taken by their
// camelCase keys through the strict reader; at-once commands answer within the call on the
// calling (main) thread, task commands run on the shared runtime and answer when they end.
#pragma once

#include <any>
#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "util/json_read.h"

namespace pel {

using ojson = nlohmann::ordered_json;

// The answer slot of one call; exactly one of the three is called, once.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const ojson& value) = 0;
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

class Invocation {
 public:
  Invocation(std::string command, CommandPayload payload, App& app)
      : command_(std::move(command)), payload_(std::move(payload)), app_(app) {}

  const std::string& command() const { return command_; }
  App& app() { return app_; }

  template <class T>
  std::shared_ptr<T> state() {
    return app_.state<T>();
  }

  // A required argument.
  template <class T>
  T arg(std::string_view key) {
    return read_arg<T>(key, [&]() -> T { throw missing(key); });
  }
  // An optional argument: absent or null reads as nothing.
  template <class T>
  std::optional<T> optional_arg(std::string_view key) {
    return read_arg<std::optional<T>>(key, [] { return std::optional<T>(); });
  }
  // A channel argument.
  ChannelPtr channel(std::string_view key);

  // Whatever a command's synchronous first step wants to hand its task.
  std::any& prelude_data() { return prelude_data_; }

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

  std::string command_;
  CommandPayload payload_;
  App& app_;
  std::optional<JsonValue> object_;
  std::any prelude_data_;
};

enum class RunMode { atOnce, task };

struct CommandDef {
  std::string name;
  RunMode mode = RunMode::task;
  std::function<ojson(Invocation&)> at_once;
  std::function<asio::awaitable<ojson>(Invocation&)> task;
  // Optional synchronous first step of a task command, run on the calling thread before the
  // task is started (it fixes the order of calls, e.g. terminal writes). It may not reject.
  std::function<void(Invocation&)> prelude;
};

class CommandRegistry {
 public:
  void add(CommandDef command);
  const CommandDef* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, CommandDef, std::less<>> commands_;
};

// Every module's command table, in one place.
void register_all_commands(CommandRegistry& registry);

class Dispatcher {
 public:
  Dispatcher(App& app, CommandRegistry registry) : app_(app), registry_(std::move(registry)) {}

  // False when no command has this name (the host then rejects with "Command {} not found").
  bool invoke(const std::string& name, CommandPayload payload, ResponderPtr responder);

  // Runs the dispatch and answers an unknown name with the host's rejection text.
  void invoke_or_reject(const std::string& name, CommandPayload payload, ResponderPtr responder);

 private:
  App& app_;
  CommandRegistry registry_;
};

// Convenience for command tables.
CommandDef at_once_command(std::string name, std::function<ojson(Invocation&)> body);
CommandDef task_command(std::string name, std::function<asio::awaitable<ojson>(Invocation&)> body);

}  // namespace pel
