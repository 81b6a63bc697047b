#include "lib/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "util/app_error.h"
#include "util/runtime.h"
#include "util/settle.h"
#include "util/text_checks.h"

namespace pel {

void Responder::resolve_text(std::string json_text) {
  resolve(ojson::parse(json_text));
}

const JsonValue* Invocation::arguments(std::string_view key) {
  if (payload_.is_bytes) {
    throw ArgRejection("command " + command_ + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  }
  if (!payload_.json.is_object()) return nullptr;
  // A record argument is always an object: the array form of stored documents is not read here.
  if (!object_) object_.emplace(JsonValue(payload_.json).with_records_as_objects());
  return &*object_;
}

ArgRejection Invocation::missing(std::string_view key) const {
  return ArgRejection("command " + command_ + " missing required key " + std::string(key));
}

ArgRejection Invocation::invalid(std::string_view key, std::string_view message) const {
  return ArgRejection("invalid args `" + std::string(key) + "` for command `" + command_ +
                      "`: " + std::string(message));
}

ChannelPtr Invocation::read_channel(std::string_view key) {
  auto value = read_required<nlohmann::json>(key);
  ChannelPtr channel = app_.host().channel_from_argument(value);
  if (!channel)
    throw invalid(key, "invalid type: " + JsonValue(value).describe() + ", expected a channel");
  return channel;
}

void Invocation::take_arguments(const std::vector<ArgSpec>& specs) {
  values_.clear();
  values_.reserve(specs.size());
  for (const auto& spec : specs) {
    // Noted before the value is read: a rejected value is wiped all the same.
    if (spec.secret || !spec.secret_fields.empty())
      secret_arguments_.push_back({spec.key, spec.secret_fields});
    values_.emplace_back(spec.key, spec.take(*this, spec));
  }
}

namespace {
// A secret as the page sent it: a text, or a list of texts. Anything else was refused by the
// reader and holds no text.
void wipe_sent(nlohmann::json& sent) {
  if (sent.is_string()) {
    wipe_text(sent.get_ref<std::string&>());
  } else if (sent.is_array()) {
    for (auto& item : sent) {
      if (item.is_string()) wipe_text(item.get_ref<std::string&>());
    }
  }
}
}  // namespace

void Invocation::wipe_secrets() {
  for (const auto& secret : secret_arguments_) {
    for (auto& [name, value] : values_) {
      if (name == secret.key) value.reset();
    }
    if (!payload_.json.is_object()) continue;
    auto sent = payload_.json.find(secret.key);
    if (sent == payload_.json.end()) continue;
    if (secret.fields.empty()) {
      wipe_sent(*sent);
      continue;
    }
    if (!sent->is_object()) continue;
    for (const auto& field : secret.fields) {
      auto member = sent->find(field);
      if (member != sent->end()) wipe_sent(*member);
    }
  }
  secret_arguments_.clear();
}

const std::any* Invocation::taken(std::string_view key) const {
  for (const auto& [name, value] : values_) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {
std::atomic<bool> strict_arguments{true};
}  // namespace

void set_strict_arguments(bool strict) {
  strict_arguments = strict;
}

void Invocation::undeclared(std::string_view key) const {
  std::string text = "command " + command_ + " read the argument " + std::string(key) +
                     " that it does not declare, or as another type";
  if (strict_arguments) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
  }
  throw AppError::other(std::move(text));
}

ArgSpec ArgSpec::maybe() && {
  optional = true;
  return std::move(*this);
}

ArgSpec channel_arg(std::string key) {
  ArgSpec spec;
  spec.key = std::move(key);
  spec.type = ArgType::channel;
  spec.take = [](Invocation& call, const ArgSpec& self) -> std::any {
    return call.read_channel(self.key);
  };
  return spec;
}

Signature Signature::answers(std::string record) && {
  answer = std::move(record);
  return std::move(*this);
}

Signature Signature::sends(std::string record) && {
  event = std::move(record);
  return std::move(*this);
}

Signature Signature::changing(CallState state) && {
  changes = state;
  return std::move(*this);
}

Signature answers(std::string record) {
  return Signature().answers(std::move(record));
}

void CommandRegistry::add(CommandDef command) {
  // The contract names every record a command takes: a declaration without the name is a fault
  // of the program's own tables, found when they are built.
  for (const ArgSpec& spec : command.args) {
    const bool record = spec.type == ArgType::record ||
                        (spec.type == ArgType::list && spec.item == ArgType::record);
    if (record == spec.record.empty())
      throw std::logic_error("command " + command.name + ": argument " + spec.key +
                             (record ? " needs its record's name" : " is not a record"));
  }
  // An at-once call answers within the dispatcher's call: it can wait for no earlier one.
  if (command.mode == RunMode::atOnce && command.changes)
    throw std::logic_error("command " + command.name + ": an at-once command has no call order");
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name),
                             std::make_shared<const CommandDef>(std::move(command)));
}

const CommandDef* CommandRegistry::find(std::string_view name) const {
  return find_shared(name).get();
}

std::shared_ptr<const CommandDef> CommandRegistry::find_shared(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : it->second;
}

std::vector<const CommandDef*> CommandRegistry::all() const {
  std::vector<const CommandDef*> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_) out.push_back(command.get());
  return out;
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
// The arguments are taken there as well (unless a prelude took them already), so that an argument
// rejection of a task command also comes from its task.
template <class Answer>
asio::awaitable<Answer> run_task_body(
    const std::function<asio::awaitable<Answer>(Invocation&)>& body,
    const std::vector<ArgSpec>* args, Invocation& invocation) {
  if (args != nullptr) invocation.take_arguments(*args);
  co_return co_await body(invocation);
}

// Runs a task command's body and hands its one answer to the responder; the call's place in its
// state's count (if it has a turn) is given up between the two.
template <class Answer>
asio::awaitable<void> answer_task(const std::function<asio::awaitable<Answer>(Invocation&)>& body,
                                  const std::vector<ArgSpec>* args, Invocation& invocation,
                                  Responder& responder, CallOrder::Turn* turn) {
  auto running = run_task_body(body, args, invocation);
  auto ran = co_await settle(std::move(running));
  if (turn != nullptr) turn->leave_count();
  if (ran.failed()) {
    answer_failure(responder, ran.failure());
  } else if constexpr (std::is_same_v<Answer, WrittenJson>) {
    responder.resolve_text(std::move(ran.take().text));
  } else {
    responder.resolve(ran.take());
  }
}

}  // namespace

bool Dispatcher::invoke(const std::string& name, CommandPayload payload, ResponderPtr responder) {
  auto command = registry_.find_shared(name);
  if (command == nullptr) return false;
  auto invocation = std::make_shared<Invocation>(name, std::move(payload), app_);

  if (command->mode == RunMode::atOnce) {
    try {
      invocation->take_arguments(command->args);
      responder->resolve(command->at_once(*invocation));
    } catch (...) {
      answer_failure(*responder, std::current_exception());
    }
    return true;
  }

  bool taken = false;
  if (command->prelude) {
    try {
      invocation->take_arguments(command->args);
      taken = true;
      command->prelude(*invocation);
    } catch (...) {
      // A prelude only prepares; rejections come from the task, which takes the arguments again.
      taken = false;
    }
  }
  // The turn is taken here, on the calling thread, where calls are still in the order made. A
  // state that keeps as many calls as it takes refuses this one before anything of it runs.
  std::shared_ptr<CallOrder::Turn> turn;
  if (command->changes) {
    auto taken_turn = order_.take(*command->changes);
    if (!taken_turn) {
      answer_failure(*responder,
                     std::make_exception_ptr(AppError::busy(
                         std::to_string(kMaxCallsPerState) + " calls waiting to change the " +
                         std::string(call_state_name(*command->changes)))));
      return true;
    }
    turn = std::make_shared<CallOrder::Turn>(std::move(*taken_turn));
  }
  std::shared_ptr<const TaskHook> hook;
  {
    std::lock_guard guard(hook_lock_);
    hook = hook_;
  }
  // The task keeps its command's definition: its body and the arguments it declares.
  const std::vector<ArgSpec>* args = taken ? nullptr : &command->args;
  asio::co_spawn(
      Runtime::instance().executor(),
      [invocation, command, args, responder, turn, hook]() -> asio::awaitable<void> {
        TaskCall call;
        if (hook) {
          call.command = command->name;
          if (turn) {
            call.number = turn->number();
            call.waits_for = turn->previous_number();
          }
        }
        if (turn && turn->follows()) {
          if (hook) {
            auto step = (*hook)(call, TaskStep::waits);
            co_await std::move(step);
          }
          auto waiting = turn->wait_for_previous();
          co_await std::move(waiting);
        }
        if (hook) {
          auto step = (*hook)(call, TaskStep::starts);
          co_await std::move(step);
        }
        if (command->written_task) {
          auto answering =
              answer_task(command->written_task, args, *invocation, *responder, turn.get());
          co_await std::move(answering);
        } else {
          auto answering = answer_task(command->task, args, *invocation, *responder, turn.get());
          co_await std::move(answering);
        }
        if (turn) turn->end();
      },
      asio::detached);
  return true;
}

void Dispatcher::invoke_or_reject(const std::string& name, CommandPayload payload,
                                  ResponderPtr responder) {
  // The name is the page's: quoted by an excerpt, so the refusal stays short and is text.
  if (!invoke(name, std::move(payload), responder))
    responder->reject_text("Command " + text_excerpt(name) + " not found");
}

void Dispatcher::set_task_hook(TaskHook hook) {
  std::lock_guard guard(hook_lock_);
  hook_ = hook ? std::make_shared<const TaskHook>(std::move(hook)) : nullptr;
}

namespace {
CommandDef declared(std::string name, Signature signature) {
  CommandDef def;
  def.name = std::move(name);
  def.args = std::move(signature.args);
  def.answer = std::move(signature.answer);
  def.event = std::move(signature.event);
  def.changes = std::move(signature.changes);
  return def;
}
}  // namespace

CommandDef at_once_command(std::string name, Signature signature,
                           std::function<ojson(Invocation&)> body) {
  CommandDef def = declared(std::move(name), std::move(signature));
  def.mode = RunMode::atOnce;
  def.at_once = std::move(body);
  return def;
}

CommandDef task_command(std::string name, Signature signature,
                        std::function<asio::awaitable<ojson>(Invocation&)> body) {
  CommandDef def = declared(std::move(name), std::move(signature));
  def.mode = RunMode::task;
  def.task = std::move(body);
  return def;
}

CommandDef written_task_command(std::string name, Signature signature,
                                std::function<asio::awaitable<WrittenJson>(Invocation&)> body) {
  CommandDef def = declared(std::move(name), std::move(signature));
  def.mode = RunMode::task;
  def.written_task = std::move(body);
  return def;
}

}  // namespace pel
