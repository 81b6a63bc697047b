#include "ssh/keys/key_fixtures.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_edits.h"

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

namespace {

// Writes the shape's text owner-only (ssh-keygen refuses a key others can read) and reads it
// back with the consumer's command, the file's path last.
KeyShape checked_shape(const std::filesystem::path& dir, const std::string& label,
                       const std::string& text, std::vector<std::string> reader) {
  const auto path = dir / label;
  write_text(path, text);
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  reader.push_back(path.string());
  run_tool(reader);
  return {label, text};
}

}  // namespace

std::vector<KeyShape> make_key_shapes(const std::filesystem::path& dir) {
  const auto made = dir / "made";
  std::filesystem::create_directories(made);
  const auto file = [&made](const std::string& name) { return (made / name).string(); };
  const std::vector<std::string> load = {"/usr/bin/ssh-keygen", "-y", "-f"};
  std::vector<KeyShape> shapes;

  // openssl ecparam -genkey writes the curve's parameters as a block of their own first.
  run_tool(
      {"/usr/bin/openssl", "ecparam", "-name", "prime256v1", "-genkey", "-out", file("ec_params")});
  shapes.push_back(checked_shape(dir, "ec_parameters_first", read_text(file("ec_params")), load));

  // openssl pkcs12 -nodes prints the bags' attributes and the certificate before the key.
  run_tool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", file("bag_key"), "-out",
            file("bag_cert"), "-subj", "/CN=pellmora-test", "-days", "1"});
  run_tool({"/usr/bin/openssl", "pkcs12", "-export", "-inkey", file("bag_key"), "-in",
            file("bag_cert"), "-out", file("bag.p12"), "-passout", "pass:bag"});
  run_tool({"/usr/bin/openssl", "pkcs12", "-in", file("bag.p12"), "-nodes", "-passin", "pass:bag",
            "-out", file("bag")});
  shapes.push_back(checked_shape(dir, "pkcs12_bag_attributes", read_text(file("bag")), load));

  // openssl rsa -text prints the key's numbers before its PEM block.
  run_tool({"/usr/bin/openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
            "-out", file("rsa")});
  run_tool({"/usr/bin/openssl", "rsa", "-in", file("rsa"), "-text", "-out", file("rsa_text")});
  shapes.push_back(checked_shape(dir, "rsa_text_dump_first", read_text(file("rsa_text")), load));

  make_openssh_fixture(made, "pem_bom", {.type = "ecdsa", .format = "PEM"});
  shapes.push_back(
      checked_shape(dir, "byte_order_mark", "\xEF\xBB\xBF" + read_text(made / "pem_bom"), load));
  make_openssh_fixture(made, "pem_crlf", {.type = "ecdsa", .format = "PEM"});
  shapes.push_back(checked_shape(
      dir, "comment_line_and_crlf",
      with_crlf("# deploy key for the build hosts\n" + read_text(made / "pem_crlf")), load));

  run_tool({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
            "ec_paramgen_curve:P-256", "-aes256", "-pass", "pass:s3cret", "-out", file("p8")});
  shapes.push_back(checked_shape(dir, "encrypted_pkcs8_after_comment",
                                 "# the old laptop's key\n" + read_text(file("p8")),
                                 {"/usr/bin/ssh-keygen", "-y", "-P", "s3cret", "-f"}));

  // The SSH2 format's header says ENCRYPTED whether or not it is; ssh-keygen -i imports the
  // private key from it.
  make_openssh_fixture(made, "rsa_for_ssh2", {.type = "rsa", .bits = "2048"});
  run_tool({"/usr/bin/puttygen", file("rsa_for_ssh2"), "-O", "private-sshcom", "-o", file("ssh2")});
  shapes.push_back(checked_shape(dir, "ssh2_private_key", read_text(file("ssh2")),
                                 {"/usr/bin/ssh-keygen", "-i", "-f"}));

  // A PuTTY key that puttygen reads, kept below a note of the user's.
  make_openssh_fixture(made, "for_putty", {.type = "ed25519"});
  make_putty_fixture(made / "for_putty", made / "putty.ppk", 3, "");
  run_tool({"/usr/bin/puttygen", "-L", file("putty.ppk")});
  shapes.push_back({"putty_after_comment", "# work laptop\n" + read_text(made / "putty.ppk")});
  return shapes;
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
