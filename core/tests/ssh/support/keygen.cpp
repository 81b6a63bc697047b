/*
 * Drives the ssh-keygen program through the shell, so keys and hashed host files come from OpenSSH
 * itself. The commands go through run(), which returns their output and throws when one cannot
 * start or fails. generate_key() reads its result from the .pub file, not from that output.
 */
#include "ssh/support/keygen.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "ssh/known_hosts/known_hosts_file.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace pel::test {

namespace {

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    output.append(buffer.data(), n);
  // Closed by hand because the deleter would drop the exit status; release() prevents a second
  // close.
  if (::pclose(pipe.release()) != 0) throw std::runtime_error("failed: " + command + "\n" + output);
  return output;
}

}  // namespace

bool have_ssh_keygen() {
  return std::system("command -v ssh-keygen >/dev/null 2>&1") == 0;
}

PublicKey generate_key(const std::filesystem::path& folder, const std::string& type, int bits) {
  // Numbers the key files across the whole process, so ssh-keygen never meets a name it made
  // earlier and asks about overwriting it.
  static std::atomic<int> counter{0};
  const auto file = folder / ("key" + std::to_string(counter++));
  std::string command = "ssh-keygen -q -N '' -C '' -t " + type;
  // Zero leaves the key size to ssh-keygen's default.
  if (bits != 0) command += " -b " + std::to_string(bits);
  run(command + " -f '" + file.string() + "' </dev/null 2>&1");
  std::string line = read_text(file.string() + ".pub");
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  PublicKey key;
  const auto space = line.find(' ');
  key.type = line.substr(0, space);
  // Takes everything after the first space, which is pure base64 only because the key was made
  // with an empty comment and the line's end was trimmed.
  key.base64 = line.substr(space + 1);
  key.blob = base64_decode(key.base64).value();
  return key;
}

void hash_known_hosts(const std::filesystem::path& file) {
  run("ssh-keygen -q -H -f '" + file.string() + "' 2>&1");
  // ssh-keygen -H keeps the unhashed original as a .old file beside the new one.
  std::filesystem::remove(file.string() + ".old");
}

std::string ssh_keygen_find(const std::filesystem::path& file, const std::string& pattern) {
  // ssh-keygen -F exits 1 when nothing matches; the output is what counts.
  std::string command =
      "ssh-keygen -F '" + pattern + "' -f '" + file.string() + "' 2>/dev/null; true";
  return run(command);
}

}  // namespace pel::test
