/*
 * Runs ssh_connect on a second thread while the calling thread reads its event channel, since the
 * call may wait for answers that only this thread sends. Each question is noted as text and
 * answered through ssh_answer, until the channel ends or the script runs out; then the call's own
 * result is collected. Recording a host key in known_hosts is a separate step for before the run.
 */
#include "support/login_driver.h"

#include <chrono>
#include <fstream>
#include <future>

namespace pel::test {
namespace {

using nlohmann::json;

// A type without a form of its own comes back as its bare name, so an unexpected question still
// shows up in the list.
std::string question_text(const json& event) {
  const std::string type = event.value("type", "");
  if (type == "passphrase") {
    return "passphrase " + event["keyPath"].get<std::string>() +
           " retry=" + (event["retry"].get<bool>() ? "true" : "false");
  }
  if (type == "password") {
    return "password " + event["user"].get<std::string>() + "@" + event["host"].get<std::string>() +
           " retry=" + (event["retry"].get<bool>() ? "true" : "false");
  }
  if (type == "keyboardInteractive") {
    std::string text = "keyboard " + event["name"].get<std::string>() + "/" +
                       event["instructions"].get<std::string>() + ":";
    for (const auto& prompt : event["prompts"]) {
      text += " " + prompt["prompt"].get<std::string>() +
              (prompt["echo"].get<bool>() ? "[echo]" : "[hidden]");
    }
    return text;
  }
  return type;
}

}  // namespace

LoginRun run_login(TestApp& app, const std::string& alias, const std::vector<UserReply>& replies) {
  using namespace std::chrono_literals;
  auto [channel, argument] = app.host().new_channel();
  auto events = channel;
  auto call = std::async(std::launch::async, [&app, alias, argument = argument] {
    return app.call("ssh_connect", {{"alias", alias}, {"onEvent", argument}});
  });
  LoginRun run;
  // Kept across rounds because the predicate gets the messages from the start each time: with
  // stage, password, stage, passphrase, the first wait leaves it at 2 and the second at 4.
  std::size_t seen = 0;
  std::size_t next_reply = 0;
  while (true) {
    std::optional<json> question;
    bool ended = false;
    events->wait_until(
        [&](const auto& messages, bool channel_ended) {
          for (; seen < messages.size(); ++seen) {
            if (messages[seen].json.value("type", "") != "stage") {
              question = json::parse(messages[seen].json.dump());
              ++seen;
              return true;
            }
          }
          // Reached only when no unread question is left, so one sent just before the channel
          // ended is still answered.
          ended = channel_ended;
          return channel_ended;
        },
        60s);
    // No question means that the channel ended or 60 seconds passed without one.
    if (!question) break;
    run.questions.push_back(question_text(*question));
    if (next_reply >= replies.size() || replies[next_reply].page_goes_away) {
      ++next_reply;
      events->close();
      break;
    }
    app.call("ssh_answer",
             {{"promptId", (*question)["promptId"]}, {"answer", replies[next_reply++].answer}});
    if (ended) break;
  }
  if (call.wait_for(120s) != std::future_status::ready) {
    run.result.text = "ssh_connect did not answer";
    return run;
  }
  run.result = call.get();
  // Questions sent after the page went away never reach it, so none are missed here.
  return run;
}

void trust_host_key(TestApp& app, std::uint16_t port, const std::string& algorithm,
                    const std::string& host_key_base64) {
  std::filesystem::create_directories(app.app_data());
  const auto file = app.app_data() / "known_hosts";
  // The space at the end keeps port 222 from matching the line of port 2222.
  const std::string pattern = "[127.0.0.1]:" + std::to_string(port) + " ";
  // A server of an earlier case may have had the same port: its line would be a changed key.
  std::string kept;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(pattern, 0) != 0) kept += line + "\n";
  }
  // Everything to keep is in memory by now, so the file can be closed and then truncated. A
  // missing file just leaves `kept` empty.
  in.close();
  std::ofstream(file, std::ios::trunc)
      << kept << pattern << algorithm << " " << host_key_base64 << "\n";
}

}  // namespace pel::test
