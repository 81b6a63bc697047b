#include "ssh/keys/key_fixtures.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace pel::test {

std::string run_tool(const std::vector<std::string>& argv) {
  auto result = run_process(argv);
  std::string shown;
  for (const auto& arg : argv) shown += arg + " ";
  EXPECT_EQ(result.exit_code, 0) << shown << "\n" << result.out << result.err;
  return result.out;
}

std::filesystem::path make_openssh_fixture(const std::filesystem::path& dir,
                                           const std::string& name, const KeyParams& params) {
  auto path = dir / name;
  std::vector<std::string> argv = {
      "/usr/bin/ssh-keygen", "-q", "-t",          params.type, "-N", params.passphrase, "-C",
      params.comment,        "-f", path.string(), "-a",        "4"};
  if (!params.bits.empty()) argv.insert(argv.end(), {"-b", params.bits});
  if (!params.format.empty()) argv.insert(argv.end(), {"-m", params.format});
  run_tool(argv);
  return path;
}

std::filesystem::path make_putty_fixture(const std::filesystem::path& source,
                                         const std::filesystem::path& out, int version,
                                         const std::string& passphrase) {
  std::vector<std::string> argv = {"/usr/bin/puttygen",
                                   source.string(),
                                   "-O",
                                   "private",
                                   "-o",
                                   out.string(),
                                   "--ppk-param",
                                   "version=" + std::to_string(version) + ",memory=1024,passes=2"};
  auto passphrase_file = out.string() + ".passphrase";
  write_text(passphrase_file, passphrase + "\n");
  argv.insert(argv.end(), {"--new-passphrase", passphrase_file});
  run_tool(argv);
  std::filesystem::remove(passphrase_file);
  return out;
}

std::string keygen_fingerprint_line(const std::filesystem::path& key,
                                    const std::string& passphrase) {
  std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", key.string()};
  if (!passphrase.empty()) argv.insert(argv.end(), {"-P", passphrase});
  auto out = run_tool(argv);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace pel::test
