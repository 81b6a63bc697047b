// Drives ssh_connect through its questions the way a user would: every question the connection
// asks is written down in a short form and answered from a script, until the call answers.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/test_app.h"

namespace pel::test {

// One answer of the user: an `answer` object for ssh_answer, or the page going away.
struct UserReply {
  nlohmann::json answer;
  bool page_goes_away = false;

  static UserReply values(nlohmann::json values) { return {{{"values", std::move(values)}}}; }
  static UserReply close_page() { return {nlohmann::json::object(), true}; }
};

struct LoginRun {
  CallAnswer result;
  // Each question as "passphrase {keyPath} retry={bool}", "password {user}@{host} retry={bool}"
  // or "keyboard {name}/{instructions}: {prompt}[echo]...". Host-key questions are not expected.
  std::vector<std::string> questions;
};

// Questions beyond the script are answered by the page going away.
LoginRun run_login(TestApp& app, const std::string& alias, const std::vector<UserReply>& replies);

// Records `host_key_base64` of a server on 127.0.0.1:port in the app's own known_hosts file,
// in place of any key recorded for that port before.
void trust_host_key(TestApp& app, std::uint16_t port, const std::string& algorithm,
                    const std::string& host_key_base64);

}  // namespace pel::test
