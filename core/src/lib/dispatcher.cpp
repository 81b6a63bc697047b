#include "lib/dispatcher.h"

#include <asio/co_spawn.hpp>

#include "util/app_error.h"
#include "util/runtime.h"
#include "util/settle.h"

namespace pel {

const JsonValue* Invocation::arguments(std::string_view key) {
  if (payload_.is_bytes) {
    throw ArgRejection("command " + command_ + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  }
  if (!payload_.json.is_object()) return nullptr;
  if (!object_) object_.emplace(payload_.json);
  return &*object_;
}

ArgRejection Invocation::missing(std::string_view key) const {
  return ArgRejection("command " + command_ + " missing required key " + std::string(key));
}

ArgRejection Invocation::invalid(std::string_view key, std::string_view message) const {
  return ArgRejection("invalid args `" + std::string(key) + "` for command `" + command_ +
                      "`: " + std::string(message));
}

ChannelPtr Invocation::channel(std::string_view key) {
  auto value = arg<nlohmann::json>(key);
  ChannelPtr channel = app_.host().channel_from_argument(value);
  if (!channel)
    throw invalid(key, "invalid type: " + JsonValue(value).describe() + ", expected a channel");
  return channel;
}

void CommandRegistry::add(CommandDef command) {
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

const CommandDef* CommandRegistry::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

namespace {

// Turns whatever a body throws into the call's one answer.
void answer_failure(Responder& responder, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ArgRejection& rejection) {
    responder.reject_text(rejection.text());
  } catch (...) {
    responder.reject_record(to_app_error(std::current_exception()).to_json());
  }
}

// The body awaited inside a coroutine of its own, so that a body that throws before it hands
// back its task fails inside the settle too.
asio::awaitable<ojson> run_task_body(const std::function<asio::awaitable<ojson>(Invocation&)>& body,
                                     Invocation& invocation) {
  co_return co_await body(invocation);
}

}  // namespace

bool Dispatcher::invoke(const std::string& name, CommandPayload payload, ResponderPtr responder) {
  const CommandDef* command = registry_.find(name);
  if (command == nullptr) return false;
  auto invocation = std::make_shared<Invocation>(name, std::move(payload), app_);

  if (command->mode == RunMode::atOnce) {
    try {
      responder->resolve(command->at_once(*invocation));
    } catch (...) {
      answer_failure(*responder, std::current_exception());
    }
    return true;
  }

  if (command->prelude) {
    try {
      command->prelude(*invocation);
    } catch (...) {
      // A prelude only prepares; rejections come from the task, which reads the arguments again.
    }
  }
  auto body = command->task;
  asio::co_spawn(
      Runtime::instance().executor(),
      [invocation, body, responder]() -> asio::awaitable<void> {
        auto running = run_task_body(body, *invocation);
        auto ran = co_await settle(std::move(running));
        if (ran.failed()) {
          answer_failure(*responder, ran.failure());
        } else {
          responder->resolve(ran.take());
        }
      },
      asio::detached);
  return true;
}

void Dispatcher::invoke_or_reject(const std::string& name, CommandPayload payload,
                                  ResponderPtr responder) {
  if (!invoke(name, std::move(payload), responder))
    responder->reject_text("Command " + name + " not found");
}

CommandDef at_once_command(std::string name, std::function<ojson(Invocation&)> body) {
  CommandDef def;
  def.name = std::move(name);
  def.mode = RunMode::atOnce;
  def.at_once = std::move(body);
  return def;
}

CommandDef task_command(std::string name, std::function<asio::awaitable<ojson>(Invocation&)> body) {
  CommandDef def;
  def.name = std::move(name);
  def.mode = RunMode::task;
  def.task = std::move(body);
  return def;
}

}  // namespace pel
