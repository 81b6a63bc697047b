/*
 * Turns the text a user gives as a diagnostics target into a checked alias, the host to look up
 * and the SSH port. resolve_target trims and checks the text first, then passes resolve_target_job
 * to run_blocking, which is where the SSH config is read. The same character rules apply twice: to
 * the typed text and to the host name the config gives for it.
 */
#include "diag/target/target.h"

#include "fs/name_rules.h"
#include "ssh/config/ssh_config.h"
#include "util/app_error.h"
#include "util/runtime.h"
#include "util/text_checks.h"

namespace pel {

namespace {

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '[' || c == ']' || c == '_';
}

bool passes_target_rules(std::string_view text) {
  if (text.empty() || text.size() > 253 || text.front() == '-') return false;
  for (char c : text) {
    if (!is_target_char(c)) return false;
  }
  return true;
}

}  // namespace

void check_target_text(std::string_view text) {
  if (!passes_target_rules(text)) {
    throw AppError::invalid("diagnostics target: a host alias, host name or IP address, got " +
                            debug_name(text));
  }
}

std::string strip_brackets(std::string_view text) {
  // The size test also keeps front() and back() off empty text, where they are undefined. One pair
  // goes at most: "[[::1]]" gives "[::1]".
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

DiagTarget resolve_target_job(std::string_view text, const std::filesystem::path& home,
                              std::string_view local_user) {
  const auto config = load_ssh_config(ssh_config_path(home), home);
  const std::string trimmed = trim_white_space(text);
  check_target_text(trimmed);
  std::string alias = strip_brackets(trimmed);
  const HostConfig settings = resolve_host_config(config.blocks, alias, home, local_user);
  std::string host = strip_brackets(trim_white_space(settings.hostname));
  // The first check does not cover this text: it comes from the config, and a typed "[]" passes
  // that check but is empty once stripped.
  if (!passes_target_rules(host)) {
    throw AppError::invalid("HostName of " + alias + " in ~/.ssh/config: " + debug_name(host));
  }
  // Before any lookup: a line without a value, or a Port that names no TCP port, stops the run,
  // as it stops ssh itself.
  refuse_config_faults(settings);
  return DiagTarget{std::move(alias), std::move(host), settings.port};
}

asio::awaitable<DiagTarget> resolve_target(const Places& places, std::string text) {
  std::string trimmed = trim_white_space(text);
  check_target_text(trimmed);
  // The captures are filled here, before run_blocking, so the job itself never reads `places`.
  auto job = [trimmed = std::move(trimmed), home = home_folder(places), user = places.local_user] {
    return resolve_target_job(trimmed, home, user);
  };
  co_return co_await run_blocking(std::move(job));
}

}  // namespace pel
