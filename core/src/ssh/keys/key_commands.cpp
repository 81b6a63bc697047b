/*
 * Lists, generates and trashes the SSH keys in the home folder's .ssh. Each command handler copies
 * what it needs out of the call and hands the file work to run_blocking, so the coroutine waits
 * without doing it itself. Generating checks the whole request before it makes a key, and touches
 * the disk only after that. Deleting looks the name up in the same listing the list command uses,
 * so only a key found there can be removed.
 */
#include "ssh/keys/key_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fs/ensure_dir.h"
#include "lib/dispatcher.h"
#include "platform/trash.h"
#include "ssh/config/ssh_config.h"
#include "ssh/keys/key_list.h"
#include "ssh/keys/openssh_key_file.h"
#include "util/app_error.h"
#include "util/failure_log.h"
#include "util/json_read.h"
#include "util/runtime.h"
#include "util/text_checks.h"

namespace pel::ssh {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxCommentBytes = 256;
constexpr std::size_t kMaxPassphraseBytes = 1024;

// Anything at the path counts, a dangling link included.
bool something_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// ~/.ssh is made private when we are the ones creating it.
void ensure_ssh_folder(const fs::path& folder) {
  std::error_code error;
  // This follows links, so a .ssh that links to a folder elsewhere is accepted and its mode left
  // alone.
  if (fs::is_directory(folder, error)) return;
  // mkdir creates a single level, so the parent has to exist first.
  ensure_user_dir(folder.parent_path());
  // EEXIST is let through because another program may have created the folder since the check
  // above. The second check then tells a folder from a file of that name.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw AppError::io_errno(folder, errno);
  if (!fs::is_directory(folder, error))
    throw AppError::io(folder, std::make_error_code(std::errc::file_exists));
}

struct GeneratedKey {
  SecretBytes private_text;
  std::string public_line;
};

GeneratedKey make_key(SshKeyType type, const std::string& comment,
                      std::optional<std::string_view> passphrase) {
  EvpKey material = generate_evp_key(type);
  PrivateKey key = private_key_from_evp(material.get());
  // Set before either text is made, so that both are built from the finished key.
  key.comment = comment;
  GeneratedKey out;
  out.public_line = public_key_line(key.public_key());
  out.private_text = encode_openssh_key(key, passphrase);
  return out;
}

}  // namespace

GenerateRequest GenerateRequest::from_json(const JsonValue& value) {
  if (!value.raw().is_object()) value.fail_type("struct GenerateRequest");
  GenerateRequest request;
  request.name = read_member<std::string>(value, "name");
  // Only these three names get past as_enum, so the last branch below can only mean rsa4096.
  auto type = value.required("keyType").as_enum({"ed25519", "ecdsaP256", "rsa4096"});
  request.key_type = type == "ed25519"     ? SshKeyType::ed25519
                     : type == "ecdsaP256" ? SshKeyType::ecdsaP256
                                           : SshKeyType::rsa4096;
  request.comment = read_member<std::string>(value, "comment");
  request.passphrase = read_member_or<std::optional<SecretText>>(value, "passphrase", std::nullopt);
  return request;
}

ojson ssh_keys_list(const fs::path& home, const std::string& local_user) {
  // The hosts are resolved first because the key listing takes them as input.
  auto hosts = resolve_all_hosts(load_ssh_config(ssh_config_path(home), home), home, local_user);
  fs::path folder = home / ".ssh";
  ojson keys = ojson::array();
  for (const auto& key : list_ssh_keys(folder, hosts)) keys.push_back(key.to_json());
  ojson out;
  out["dir"] = path_text(folder);
  out["keys"] = std::move(keys);
  out["defaultComment"] = default_key_comment(local_user);
  return out;
}

void ssh_key_generate(const fs::path& home, const GenerateRequest& request) {
  const fs::path folder = home / ".ssh";
  // Checked before the name becomes part of a path.
  validate_key_name(request.name);
  const std::string comment = trim_white_space(request.comment);
  // Measured after trimming, in bytes rather than characters: 256 bytes pass, and a letter outside
  // ASCII counts for two or more.
  if (comment.size() > kMaxCommentBytes || comment.find_first_of("\n\r") != std::string::npos) {
    throw AppError::other("the comment must be one line");
  }
  // A NUL would cut the comment short for other tools; an escape sequence would act on the
  // terminal of whoever prints the public key.
  if (has_control_chars(comment)) throw AppError::other("the comment holds a control character");
  if (request.passphrase && request.passphrase->str().size() > kMaxPassphraseBytes) {
    throw AppError::other("the passphrase is too long");
  }
  std::optional<std::string_view> passphrase;
  // An empty passphrase counts as none, so the key is written as it is for a request without one.
  // The view borrows from `request`, which outlives its use here.
  if (request.passphrase && !request.passphrase->empty()) passphrase = request.passphrase->str();

  const fs::path private_path = folder / request.name;
  const fs::path public_path = folder / (request.name + ".pub");
  // Either file alone is enough to refuse, so a leftover .pub file is not paired with a new
  // private key. Doing this before make_key also spares the slow RSA generation.
  for (const auto& path : {private_path, public_path}) {
    if (something_at(path)) throw AppError::already_exists(path);
  }

  // Made before the folder, so a failed generation leaves nothing behind on disk.
  GeneratedKey key = make_key(request.key_type, comment, passphrase);
  ensure_ssh_folder(folder);
  write_new_file(private_path, key.private_text.view(), kPrivateKeyMode);
  try {
    write_new_file(public_path, key.public_line + "\n", kPublicKeyMode);
  } catch (const AppError&) {
    // Without its public half the private key is taken back, which leaves the name free for
    // another try. The removal reports through `error` instead of throwing, so the caller still
    // gets the original failure; a failed removal is only logged.
    std::error_code error;
    fs::remove(private_path, error);
    if (error) log_passed_failure("removing " + path_text(private_path), error.message());
    throw;
  }
}

void ssh_key_delete(const fs::path& home, const std::string& name) {
  const fs::path folder = home / ".ssh";
  validate_key_name(name);
  // No hosts are passed, since only the names and paths of the keys matter here.
  auto keys = list_ssh_keys(folder, {});
  auto found = std::find_if(keys.begin(), keys.end(),
                            [&name](const SshKeyInfo& key) { return key.name == name; });
  if (found == keys.end()) throw AppError::other("no key named " + json_excerpt(name));
  // A key may have just one of its two files, so only those the listing found are moved, together
  // in one call.
  std::vector<fs::path> paths;
  if (found->private_path) paths.push_back(folder / found->name);
  if (found->public_path) paths.push_back(folder / (found->name + ".pub"));
  platform::move_to_trash(paths);
}

void register_ssh_key_commands(CommandRegistry& registry) {
  registry.add(task_command("ssh_keys_list", answers("SshKeys"),
                            [](Invocation& call) -> asio::awaitable<ojson> {
                              const auto& places = call.app().places();
                              // The job holds its own copies, so it does not reach back into the
                              // application's state while it runs.
                              auto job = [home = home_folder(places), user = places.local_user] {
                                return ssh_keys_list(home, user);
                              };
                              co_return co_await run_blocking(std::move(job));
                            }));
  registry.add(task_command(
      "ssh_key_generate", takes(arg<GenerateRequest>("request", "KeyGenerateRequest")),
      [](Invocation& call) -> asio::awaitable<ojson> {
        auto request = call.get<GenerateRequest>("request");
        fs::path home = home_folder(call.app().places());
        // The request is moved into the job, passphrase included, instead of being copied.
        auto job = [home, request = std::move(request)] { ssh_key_generate(home, request); };
        co_await run_blocking(std::move(job));
        // A null answer means success; failures leave the job as exceptions.
        co_return nullptr;
      }));
  registry.add(task_command("ssh_key_delete", takes(arg<std::string>("name")),
                            [](Invocation& call) -> asio::awaitable<ojson> {
                              auto name = call.get<std::string>("name");
                              fs::path home = home_folder(call.app().places());
                              auto job = [home, name] { ssh_key_delete(home, name); };
                              co_await run_blocking(std::move(job));
                              co_return nullptr;
                            }));
}

}  // namespace pel::ssh
