// pellmora-invoke: runs commands through the real dispatcher with an in-memory host. Its
// service requests reach loopback addresses only (the fake service).
//
//   pellmora-invoke [--timeout SECONDS] [--script] [--opener COMMAND] COMMAND 'JSON-ARGS'
//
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
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/http_transport.h"
#include "app/app_core.h"
#include "lib/call.h"
#include "lib/memory_host.h"
#include "platform/external_opener.h"
#include "platform/paths.h"
#include "util/base64.h"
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
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

int usage() {
  std::cerr << "usage: pellmora-invoke [--timeout SECONDS] [--script] [--opener COMMAND] COMMAND "
               "'JSON-ARGS'\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A test tool: its service requests may reach loopback only (the fake service).
  pel::set_loopback_only(true);
  double timeout_seconds = 30;
  bool script = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--timeout" && i + 1 < argc) {
      timeout_seconds = std::stod(argv[++i]);
    } else if (arg == "--script") {
      script = true;
    } else if (arg == "--opener" && i + 1 < argc) {
      pel::platform::set_external_opener(pel::platform::command_opener(argv[++i]));
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) return usage();
  json first_args = json::object();
  if (positional.size() == 2) {
    try {
      first_args = json::parse(positional[1]);
    } catch (const json::exception& e) {
      std::cerr << "pellmora-invoke: the arguments are not JSON: " << e.what() << "\n";
      return 2;
    }
  }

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
      if (!message.is_bytes) record_event(json::parse(message.json.dump()));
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
        last_answer = json::parse(answer.value.dump());
        line = as_script_line ? ojson{{"ok", answer.value}} : answer.value;
        break;
      case pel::CallAnswer::Kind::rejectedRecord:
        any_failed = true;
        line = as_script_line ? ojson{{"error", ojson::parse(answer.record.dump())}}
                              : ojson::parse(answer.record.dump());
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
    std::cout << (as_script_line ? pel::to_compact_json(line) : line.dump(2)) << std::endl;
  };

  run_command(positional[0], first_args, script);

  std::vector<std::thread> background;
  auto await_background = [&] {
    for (auto& thread : background) thread.join();
    background.clear();
  };

  if (script) {
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      json step;
      try {
        step = json::parse(text);
      } catch (const json::exception& e) {
        std::cerr << "pellmora-invoke: script line is not JSON: " << e.what() << "\n";
        finish(2);
      }
      if (step.contains("waitFor")) {
        std::unique_lock lock(events->lock);
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
        bool found = false;
        while (!found) {
          for (auto it = events->unmatched.begin(); it != events->unmatched.end(); ++it) {
            if (matches(*it, step["waitFor"])) {
              last_event = *it;
              events->unmatched.erase(events->unmatched.begin(), it + 1);
              found = true;
              break;
            }
          }
          if (!found && events->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            std::cerr << "pellmora-invoke: timed out waiting for " << step["waitFor"].dump()
                      << "\n";
            finish(1);
          }
        }
      } else if (step.contains("sleepMs")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step["sleepMs"].get<int>()));
      } else if (step.contains("await")) {
        await_background();
      } else if (step.contains("cmd")) {
        json args;
        {
          std::lock_guard lock(output_lock);
          args = substitute(step.value("args", json::object()), last_answer, last_event);
        }
        std::string name = step["cmd"].get<std::string>();
        if (step.value("background", false)) {
          background.emplace_back([&run_command, name, args] { run_command(name, args, true); });
        } else {
          run_command(name, args, true);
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
