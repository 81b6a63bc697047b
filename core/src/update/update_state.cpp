#include "update/update_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "util/app_error.h"

namespace pel {

namespace {

// The public half of the project's own signing key pair, as the Base64 text of its minisign
// public key file; the private half never enters the repository.
constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjYwRDcwQzMyNTM5RjdBRApSV1N0OXpr"
    "bHczQU50cjdwVEt1RUE0dXpkRGMvUjBVNDBrOG5NZGc2Q01WTWhwNkJkY01sZlN4QQo=";

// Runs this executable again with the arguments it was started with.
void restart_program() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (words.empty()) words.emplace_back("pellmora");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  throw AppError::update_failed(std::string("the program could not restart: ") +
                                std::strerror(errno));
}

}  // namespace

UpdaterSettings default_updater_settings() {
  UpdaterSettings settings;
  settings.public_key = kUpdaterPublicKey;
  settings.current_version = PELLMORA_VERSION;
  settings.exit_process = [](int code) { ::_exit(code); };
  settings.restart = restart_program;
  return settings;
}

}  // namespace pel
