#include "ssh/config_commands.h"

#include "fs/atomic_write.h"
#include "fs/private_dir.h"
#include "lib/dispatcher.h"
#include "ssh/backup_file.h"
#include "ssh/config/refused_lines.h"
#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "util/app_error.h"
#include "util/runtime.h"

namespace pel {

namespace {

ojson warnings_json(const std::vector<std::string>& warnings) {
  ojson out = ojson::array();
  for (const auto& warning : warnings) out.push_back(warning);
  return out;
}

// The record names this many of the refused lines; the message and the count say how many more.
constexpr std::size_t kRefusedLinesListed = 100;

// The first kRefusedLinesListed refused lines as records: {line, keyword, reason}.
nlohmann::json refused_lines_json(const std::vector<RefusedLine>& refused) {
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& line : refused) {
    if (lines.size() == kRefusedLinesListed) break;
    lines.push_back({{"line", line.line},
                     {"keyword", line.keyword},
                     {"reason", std::string(refusal_reason_code(line.reason))}});
  }
  return lines;
}

void hold_lines_ssh_refuses(std::string_view content) {
  const auto refused = lines_ssh_refuses(content);
  if (refused.empty()) return;
  nlohmann::json lines = refused_lines_json(refused);
  std::string listed;
  for (std::size_t i = 0; i < refused.size() && i < 5; ++i) {
    listed += listed.empty() ? " (" : ", ";
    listed += "line " + std::to_string(refused[i].line) + " " + refused[i].keyword;
  }
  if (!listed.empty()) listed += refused.size() > 5 ? ", ...)" : ")";
  throw AppError::ssh_refuses_lines("ssh refuses " + std::to_string(refused.size()) +
                                        (refused.size() == 1 ? " line" : " lines") +
                                        " of the config" + listed,
                                    std::move(lines), refused.size());
}

// The warnings again, as error records for the page to word.
ojson problems_json(const std::vector<AppError>& problems) {
  ojson out = ojson::array();
  for (const auto& problem : problems) out.push_back(ojson(problem.to_json()));
  return out;
}

}  // namespace

ojson ssh_hosts_answer(const std::filesystem::path& home, const std::string& local_user) {
  const auto path = ssh_config_path(home);
  auto parsed = load_ssh_config(path, home);
  ojson hosts = ojson::array();
  for (const auto& host : resolve_all_hosts(parsed, home, local_user))
    hosts.push_back(host.to_json());
  ojson out;
  out["configPath"] = path_text(path);
  // Filled last: a key added after it would move the object's members, and a member's name is
  // const, so the whole host list would be copied with it.
  out["hosts"] = nullptr;
  out["warnings"] = warnings_json(parsed.warnings);
  out["problems"] = problems_json(parsed.problems);
  out["configError"] = parsed.read_error ? ojson(parsed.read_error->to_json()) : ojson(nullptr);
  // Every line of the file that ssh refuses, as a write would name them: the warnings above name
  // only the lines this program's reader stops at.
  std::vector<RefusedLine> refused;
  if (!parsed.read_error && parsed.main_file_bytes <= kMaxSshConfigBytes) {
    try {
      const auto file = read_ssh_config_text(path);
      if (file.exists) refused = lines_ssh_refuses(file.text);
    } catch (const AppError&) {
      // What the file holds was said above.
    }
  }
  out["refusedLines"] = ojson(refused_lines_json(refused));
  out["refusedLineCount"] = refused.size();
  // Listed and connected through as ssh reads it, the file may still be more than the editor
  // takes: the page says so before the user opens it there.
  out["editError"] = parsed.main_file_bytes > kMaxSshConfigBytes
                         ? ojson(too_large_to_edit(path_text(path)).about(path).to_json())
                         : ojson(nullptr);
  out["hosts"] = std::move(hosts);
  return out;
}

ojson ssh_config_write_file(const std::filesystem::path& home, const std::string& local_user,
                            const std::string& text, const std::string& original, bool overwrite,
                            bool keep_refused_lines) {
  const auto path = ssh_config_path(home);
  const auto current = read_ssh_config_text(path);
  if (!overwrite && normalize_newlines(original) != current.text) {
    throw AppError::conflict(path_text(path));
  }
  std::string content = normalize_newlines(text);
  if (current.exists && current.crlf) content = with_crlf(content);
  // The bytes as they will be written (line endings included) meet the reader's rules, or
  // nothing is written.
  check_ssh_config_bytes(content, "the config");
  // Every write of the file ends here: the page, whatever it checked, cannot save a line that
  // stops ssh without the user's word for it.
  if (!keep_refused_lines) hold_lines_ssh_refuses(content);

  const auto folder = path.parent_path();
  if (folder.empty()) throw AppError::other("no parent folder: " + path_text(path));
  ensure_private_dir(folder);

  std::optional<std::filesystem::path> backup;
  if (current.exists) backup = backup_file(path, folder, "config-");

  // An existing file keeps its own mode (and a link keeps pointing at the file it names).
  atomic_write(path, content, {.kind = WrittenFile::user_file, .new_file_mode = 0600});

  auto parsed = load_ssh_config(path, home);
  auto reread = read_ssh_config_text(path);
  const auto host_count = resolve_all_hosts(parsed, home, local_user).size();

  ojson out;
  out["file"] = reread.to_json();
  out["hosts"] = host_count;
  out["warnings"] = warnings_json(parsed.warnings);
  out["problems"] = problems_json(parsed.problems);
  out["backup"] = backup ? ojson(path_text(*backup)) : ojson(nullptr);
  return out;
}

void register_ssh_config_commands(CommandRegistry& registry) {
  registry.add(task_command("ssh_hosts", answers("SshHosts"),
                            [](Invocation& call) -> asio::awaitable<ojson> {
                              const auto& places = call.app().places();
                              auto job = [home = home_folder(places), user = places.local_user] {
                                return ssh_hosts_answer(home, user);
                              };
                              co_return co_await run_blocking(std::move(job));
                            }));
  registry.add(task_command("ssh_config_read", answers("SshConfigFile"),
                            [](Invocation& call) -> asio::awaitable<ojson> {
                              auto job = [home = home_folder(call.app().places())] {
                                return read_ssh_config_text(ssh_config_path(home)).to_json();
                              };
                              co_return co_await run_blocking(std::move(job));
                            }));
  registry.add(task_command(
      "ssh_config_write",
      takes(arg<std::string>("text"), arg<std::string>("original"), arg<bool>("overwrite"),
            arg<bool>("keepRefusedLines").maybe())
          .answers("SshConfigWriteResult"),
      [](Invocation& call) -> asio::awaitable<ojson> {
        const auto& places = call.app().places();
        auto job = [text = call.get<std::string>("text"),
                    original = call.get<std::string>("original"),
                    overwrite = call.get<bool>("overwrite"),
                    keep = call.get<std::optional<bool>>("keepRefusedLines").value_or(false),
                    home = home_folder(places), user = places.local_user] {
          return ssh_config_write_file(home, user, text, original, overwrite, keep);
        };
        co_return co_await run_blocking(std::move(job));
      }));
}

}  // namespace pel
