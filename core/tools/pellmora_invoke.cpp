// pellmora-invoke: runs commands through the real dispatcher with an in-memory host. Its
// service requests reach loopback addresses only (the fake service).
//
//   pellmora-invoke [--timeout SECONDS] [--script] [--opener COMMAND] [--trust-certificate FILE]
//                   COMMAND 'JSON-ARGS'
//   pellmora-invoke --contract
//
// --contract: prints the page's contract (every command with its declared arguments, answer and
// messages, and every error kind) as JSON and ends; ui/contract/commands.json is its output.
// --trust-certificate FILE: TLS peers on loopback are checked against this PEM certificate (the
// fake service's, which pellmora-fake-service --tls prints) instead of the system's store.
// --opener COMMAND: links the commands open in the browser go to COMMAND (started with the link
// as its one argument and not waited for, as a browser returns once it has the link) instead of
// the desktop's default handler.
// The answer goes to standard output (exit 0); an error record or the host's rejection text
// goes there too, with exit status 1. An argument given as the text "$channel" becomes a new
// channel; every message on a channel is printed to standard error as one JSON line:
//   {"channel":N,"message":{...}}   {"channel":N,"bytes":"<base64>"}   {"channel":N,"end":true}
// Every desktop notification the commands show is printed to standard error as one line
//   {"notification":{"title":"...","body":"..."}}
// After the commands, the tool waits until every channel has ended or the timeout passes
// (default 30 s).
//
// With --script, further lines are read from standard input after the first command, each one
// JSON object:
//   {"cmd":"NAME","args":{...}}          run a command; its answer is printed as one line
//                                        {"ok":V} / {"error":RECORD} / {"rejected":TEXT}
//   {"cmd":"NAME","args":{...},"background":true}
//                                        the same, but the script goes on at once; the answer
//                                        line is printed when it arrives (a command that asks
//                                        questions on a channel runs this way)
//   {"await":true}                       wait until every background command has answered
//   {"waitFor":{"field":value,...}}      wait for the next channel message holding those fields
//                                        (a notification line counts as such a message)
//   {"sleepMs":N}                        pause
// Inside "args", the text "$answer.KEY" stands for KEY of the last answer, "$event.KEY" for KEY
// of the message the last waitFor matched, and "$answer" / "$event" for the whole value.
// In script mode the exit status is 1 when any command failed.
//
// Arguments and script lines nest at most 64 levels; --timeout takes 0 to 86400 seconds. A
// malformed command line or script line ends the tool with a message and exit status 2. Text
// in an answer or message that is not UTF-8 is printed with U+FFFD in its place.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/device.h"
#include "api/http_transport.h"
#include "api/tokens.h"
#include "app/app_core.h"
#include "app/contract.h"
#include "lib/call.h"
#include "lib/memory_host.h"
#include "platform/external_opener.h"
#include "platform/paths.h"
#include "support/trusted_certificate.h"
#include "util/base64.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace {

using nlohmann::json;
using pel::ojson;

std::mutex output_lock;

// Messages seen on any channel, for waitFor.
struct EventLog {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<json> unmatched;
};

bool matches(const json& message, const json& pattern) {
  if (!message.is_object()) return false;
  for (auto& [key, value] : pattern.items()) {
    if (!message.contains(key) || message[key] != value) return false;
  }
  return true;
}

json substitute(const json& value, const json& last_answer, const json& last_event) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    auto pick = [&](const json& source, const std::string& prefix) -> std::optional<json> {
      if (text == prefix) return source;
      if (text.rfind(prefix + ".", 0) == 0) {
        std::string key = text.substr(prefix.size() + 1);
        if (source.is_object() && source.contains(key)) return source[key];
        return json(nullptr);
      }
      return std::nullopt;
    };
    if (auto found = pick(last_answer, "$answer")) return *found;
    if (auto found = pick(last_event, "$event")) return *found;
    return value;
  }
  if (value.is_object()) {
    json out = json::object();
    for (auto& [key, member] : value.items())
      out[key] = substitute(member, last_answer, last_event);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (auto& element : value) out.push_back(substitute(element, last_answer, last_event));
    return out;
  }
  return value;
}

[[noreturn]] void finish(int status) {
  // A device registration a sign-in started in the background is seen through (it may refresh
  // the session itself); then, as the program does when its window closes, a refresh in flight
  // stores its new token first.
  pel::device_wait_for_registrations(pel::ApiClientOptions{}.request_timeout);
  pel::api_wait_for_refreshes();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

constexpr std::size_t max_json_depth = 64;
constexpr double max_timeout_seconds = 86400;

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "pellmora-invoke: " << message << "\n"
            << "usage: pellmora-invoke [--timeout SECONDS] [--script] [--opener COMMAND] COMMAND "
               "'JSON-ARGS'\n";
  finish(2);
}

double read_timeout(std::string_view text) {
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !(seconds >= 0 && seconds <= max_timeout_seconds)) {
    usage_error("--timeout takes a number of seconds from 0 to 86400, not \"" + std::string(text) +
                "\"");
  }
  return seconds;
}

// `subject` names the text in the message: "the arguments are", "script line 3 is".
pel::JsonDocument read_json(const std::string& text, const std::string& subject) {
  try {
    return pel::parse_json_document(text, max_json_depth);
  } catch (const pel::JsonError& e) {
    usage_error(subject + " not JSON: " + pel::json_error_located(text, e));
  }
}

// One line of a script.
struct Step {
  enum class Kind { command, wait_for, await, sleep } kind = Kind::command;
  std::string name;         // command
  json args;                // command
  bool background = false;  // command
  json pattern;             // wait_for
  std::uint32_t pause = 0;  // sleep, milliseconds
};

Step read_step(const std::string& text, const std::string& what) {
  auto document = read_json(text, what + " is");
  auto line = document.root();
  try {
    line.expect_object();
    struct Action {
      std::string_view key;
      Step::Kind kind;
      std::vector<std::string_view> fields;
    };
    static const Action actions[] = {{"cmd", Step::Kind::command, {"cmd", "args", "background"}},
                                     {"waitFor", Step::Kind::wait_for, {"waitFor"}},
                                     {"await", Step::Kind::await, {"await"}},
                                     {"sleepMs", Step::Kind::sleep, {"sleepMs"}}};
    constexpr const char* one_of = "one of \"cmd\", \"waitFor\", \"await\" and \"sleepMs\"";
    const std::vector<std::string_view>* fields = nullptr;
    Step step;
    for (const auto& action : actions) {
      if (!line.has(action.key)) continue;
      if (fields) line.fail(std::string("a script line holds only ") + one_of);
      fields = &action.fields;
      step.kind = action.kind;
    }
    if (!fields) line.fail(std::string("a script line needs ") + one_of);
    for (const auto& [key, value] : line.members()) {
      if (std::find(fields->begin(), fields->end(), key) == fields->end())
        value.fail("unknown field \"" + key + "\"");
    }
    switch (step.kind) {
      case Step::Kind::command: {
        step.name = pel::read_member<std::string>(line, "cmd");
        auto args = line.member("args");
        if (args) args->expect_object();
        step.args = args ? args->raw() : json::object();
        step.background = pel::read_member_or(line, "background", false);
        break;
      }
      case Step::Kind::wait_for: {
        auto pattern = line.required("waitFor");
        pattern.expect_object();
        step.pattern = pattern.raw();
        break;
      }
      case Step::Kind::await:
        if (!pel::read_member<bool>(line, "await"))
          line.required("await").fail("\"await\" must be true");
        break;
      case Step::Kind::sleep:
        step.pause = pel::read_member<std::uint32_t>(line, "sleepMs");
        break;
    }
    return step;
  } catch (const pel::JsonError& e) {
    std::string place = e.pointer() && !e.pointer()->empty() ? " at " + *e.pointer() : "";
    usage_error(what + place + ": " + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A test tool: its service requests may reach loopback only (the fake service).
  pel::set_loopback_only(true);
  double timeout_seconds = 30;
  bool script = false;
  std::vector<std::string> positional;
  if (argc == 2 && std::string_view(argv[1]) == "--contract") {
    pel::CommandRegistry registry;
    pel::register_all_commands(registry);
    std::cout << pel::command_contract(registry).dump(2) << std::endl;
    finish(0);
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--timeout") {
      if (i + 1 == argc) usage_error("--timeout needs a number of seconds");
      timeout_seconds = read_timeout(argv[++i]);
    } else if (arg == "--script") {
      script = true;
    } else if (arg == "--opener") {
      if (i + 1 == argc) usage_error("--opener needs a command");
      pel::platform::set_external_opener(pel::platform::command_opener(argv[++i]));
    } else if (arg == "--trust-certificate") {
      if (i + 1 == argc) usage_error("--trust-certificate needs a file");
      std::ifstream file(argv[++i], std::ios::binary);
      std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (!file || pem.empty()) usage_error("cannot read the certificate " + std::string(argv[i]));
      pel::trust_loopback_certificate(pem);
    } else if (arg.starts_with("--")) {
      usage_error("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) usage_error("no command named");
  if (positional.size() > 2) usage_error("more than one argument after the command");
  json first_args = json::object();
  if (positional.size() == 2) first_args = read_json(positional[1], "the arguments are").value;

  auto host = std::make_shared<pel::MemoryHost>();
  auto events = std::make_shared<EventLog>();
  // A line is printed before waitFor can see its message, so that nothing a script waited for
  // is lost when the tool ends right after.
  auto record_event = [events](json message) {
    std::lock_guard lock(events->lock);
    events->unmatched.push_back(std::move(message));
    events->changed.notify_all();
  };
  host->set_channel_observer([record_event](const std::shared_ptr<pel::MemoryChannel>& channel) {
    auto id = channel->id();
    channel->set_observer([id, record_event](const pel::MemoryChannel::Message& message) {
      {
        std::lock_guard lock(output_lock);
        if (message.is_bytes) {
          std::cerr << pel::to_compact_json(
                           json{{"channel", id},
                                {"bytes",
                                 pel::base64_encode(std::span<const std::uint8_t>(message.bytes))}})
                    << std::endl;
        } else {
          // Keep the message's own key order.
          std::cerr << pel::to_compact_json(ojson{{"channel", id}, {"message", message.json}})
                    << std::endl;
        }
      }
      if (!message.is_bytes) record_event(json(message.json));
    });
  });

  host->set_notification_observer([record_event](const pel::DesktopNotification& notification) {
    {
      std::lock_guard lock(output_lock);
      std::cerr << pel::to_compact_json(ojson{{"notification", ojson{{"title", notification.title},
                                                                     {"body", notification.body}}}})
                << std::endl;
    }
    record_event(
        json{{"notification", {{"title", notification.title}, {"body", notification.body}}}});
  });

  // HOME, XDG_DATA_HOME and the agent sockets of the calling environment decide the places.
  auto core = pel::build_app_core(host, pel::platform::places_from_environment());
  pel::setup(*core->app);

  bool any_failed = false;
  json last_answer = nullptr;
  json last_event = nullptr;
  auto run_command = [&](const std::string& name, const json& args, bool as_script_line) {
    auto answer = pel::call_and_wait(*core->dispatcher, name, args);
    ojson line;
    std::lock_guard lock(output_lock);
    switch (answer.kind) {
      case pel::CallAnswer::Kind::resolved:
        last_answer = json(answer.value);
        line = as_script_line ? ojson{{"ok", answer.value}} : answer.value;
        break;
      case pel::CallAnswer::Kind::rejectedRecord:
        any_failed = true;
        line = as_script_line ? ojson{{"error", ojson(answer.record)}} : ojson(answer.record);
        break;
      case pel::CallAnswer::Kind::rejectedText:
        any_failed = true;
        line = as_script_line ? ojson{{"rejected", answer.text}} : ojson(answer.text);
        break;
      case pel::CallAnswer::Kind::noAnswer:
        any_failed = true;
        line = as_script_line ? ojson{{"rejected", "no answer"}} : ojson("no answer");
        break;
    }
    std::cout << (as_script_line ? pel::to_compact_json(line)
                                 : line.dump(2, ' ', false, ojson::error_handler_t::replace))
              << std::endl;
  };

  run_command(positional[0], first_args, script);

  std::vector<std::thread> background;
  auto await_background = [&] {
    for (auto& thread : background) thread.join();
    background.clear();
  };

  if (script) {
    std::string text;
    for (int number = 1; std::getline(std::cin, text); ++number) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      Step step = read_step(text, "script line " + std::to_string(number));
      switch (step.kind) {
        case Step::Kind::wait_for: {
          std::unique_lock lock(events->lock);
          auto deadline =
              std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
          bool found = false;
          while (!found) {
            for (auto it = events->unmatched.begin(); it != events->unmatched.end(); ++it) {
              if (matches(*it, step.pattern)) {
                last_event = *it;
                events->unmatched.erase(events->unmatched.begin(), it + 1);
                found = true;
                break;
              }
            }
            if (!found && events->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
              std::cerr << "pellmora-invoke: timed out waiting for "
                        << pel::to_compact_json(step.pattern) << "\n";
              finish(1);
            }
          }
          break;
        }
        case Step::Kind::sleep:
          std::this_thread::sleep_for(std::chrono::milliseconds(step.pause));
          break;
        case Step::Kind::await:
          await_background();
          break;
        case Step::Kind::command: {
          json args;
          {
            std::lock_guard lock(output_lock);
            args = substitute(step.args, last_answer, last_event);
          }
          if (step.background) {
            background.emplace_back(
                [&run_command, name = step.name, args] { run_command(name, args, true); });
          } else {
            run_command(step.name, args, true);
          }
          break;
        }
      }
    }
  }

  await_background();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (const auto& channel : host->channels()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    channel->wait_until([](const auto&, bool ended) { return ended; }, left);
  }
  for (const auto& channel : host->channels()) {
    if (channel->ended()) {
      std::lock_guard lock(output_lock);
      std::cerr << pel::to_compact_json(json{{"channel", channel->id()}, {"end", true}})
                << std::endl;
    }
  }
  finish(any_failed ? 1 : 0);
}
