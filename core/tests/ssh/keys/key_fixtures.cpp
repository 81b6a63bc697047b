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

namespace {

// The text with its first begin and end lines' label replaced.
std::string relabelled(const std::string& text, const std::string& label) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const auto line = text.substr(start, end - start);
    if (line.starts_with("-----BEGIN "))
      out += "-----BEGIN " + label + "-----";
    else if (line.starts_with("-----END "))
      out += "-----END " + label + "-----";
    else
      out += line;
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// Every body from one shell: PKCS#1 and PKCS#8 RSA, SEC1 and PKCS#8 EC, PKCS#8 Ed25519, an
// encrypted PKCS#8 EC key, a PKCS#1 key under the legacy encryption header, an OpenSSH key; each
// file named after its body.
const std::vector<std::string>& make_body_files(const std::filesystem::path& made) {
  static const std::vector<std::string> bodies = {
      "rsa_pkcs1",          "rsa_pkcs8",           "ec_sec1", "ec_pkcs8", "ed25519_pkcs8",
      "ec_pkcs8_encrypted", "rsa_pkcs1_encrypted", "openssh"};
  std::filesystem::create_directories(made);
  const auto script =
      "set -e; cd \"$1\"; o=/usr/bin/openssl; "
      "$o genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa_pkcs8 2>/dev/null; "
      "$o pkey -in rsa_pkcs8 -traditional -out rsa_pkcs1; "
      "$o ecparam -name prime256v1 -genkey -noout -out ec_sec1; "
      "$o pkey -in ec_sec1 -out ec_pkcs8; "
      "$o genpkey -algorithm ED25519 -out ed25519_pkcs8; "
      "$o pkcs8 -topk8 -in ec_pkcs8 -passout pass:pw -out ec_pkcs8_encrypted; "
      "$o rsa -in rsa_pkcs8 -traditional -aes128 -passout pass:pw -out rsa_pkcs1_encrypted "
      "2>/dev/null; "
      "/usr/bin/ssh-keygen -q -t ed25519 -N '' -C relabelled -f openssh; rm openssh.pub";
  run_tool({"/bin/sh", "-c", script, "bodies", made.string()});
  return bodies;
}

}  // namespace

std::vector<RelabelledKey> make_relabelled_keys(const std::filesystem::path& dir) {
  const auto made = dir / "relabelled";
  const auto& bodies = make_body_files(made);
  const std::vector<std::string> labels = {"EC PARAMETERS",  "RSA PUBLIC KEY", "PUBLIC KEY",
                                           "DSA PARAMETERS", "DH PARAMETERS",  "CERTIFICATE",
                                           "NOTES"};
  std::vector<RelabelledKey> keys;
  std::vector<std::filesystem::path> files;
  for (const auto& body : bodies) {
    const auto text = read_text(made / body);
    files.push_back(made / body);
    for (const auto& label : labels) {
      keys.push_back({body, label, relabelled(text, label)});
      auto file = made / (body + "." + std::to_string(keys.size()));
      write_text(file, keys.back().text);
      files.push_back(std::move(file));
    }
  }
  const auto loads = readers_load(files);
  std::size_t answer = 0;
  std::size_t key = 0;
  for (const auto& body : bodies) {
    // Under its own label each body loads in every reader that reads its kind.
    const auto own = loads[answer++];
    EXPECT_EQ(own.ssh, body != "ed25519_pkcs8") << body << ": ssh-keygen -y";
    EXPECT_EQ(own.openssl, body != "openssh") << body << ": openssl pkey";
    for (std::size_t i = 0; i < labels.size(); ++i, ++key) {
      keys[key].ssh_loads = loads[answer].ssh;
      keys[key].openssl_loads = loads[answer].openssl;
      ++answer;
    }
  }
  return keys;
}

std::vector<KeyBody> make_key_bodies(const std::filesystem::path& dir) {
  std::vector<KeyBody> bodies;
  for (const auto& name : make_body_files(dir)) bodies.push_back({name, read_text(dir / name)});
  return bodies;
}

std::vector<ReadersLoad> readers_load(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> argv = {
      "/bin/sh", "-c",
      "for f; do chmod 600 \"$f\"; "
      "if /usr/bin/ssh-keygen -y -P pw -f \"$f\" >/dev/null 2>&1; then s=1; else s=0; fi; "
      "if /usr/bin/openssl pkey -in \"$f\" -passin pass:pw -noout >/dev/null 2>&1; then o=1; "
      "else o=0; fi; echo \"$s$o\"; done",
      "readers"};
  for (const auto& file : files) argv.push_back(file.string());
  const auto result = run_process(argv, {}, "", std::chrono::seconds(300));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<ReadersLoad> loads;
  std::size_t at = 0;
  for (std::size_t i = 0; i < files.size(); ++i, at += 3) {
    if (at + 2 > result.out.size()) {
      ADD_FAILURE() << "no answer for " << files[i];
      loads.push_back({});
      continue;
    }
    loads.push_back({result.out[at] == '1', result.out[at + 1] == '1'});
  }
  return loads;
}

std::vector<ReadersLoad> readers_load_texts(const std::filesystem::path& dir,
                                            const std::vector<std::string>& texts) {
  std::filesystem::create_directories(dir);
  std::vector<std::filesystem::path> files;
  for (const auto& text : texts) {
    files.push_back(dir / ("text_" + std::to_string(files.size())));
    write_text(files.back(), text);
  }
  return readers_load(files);
}

std::string_view block_layout_name(BlockLayout layout) {
  switch (layout) {
    case BlockLayout::strayBegin:
      return "stray begin line inside the block";
    case BlockLayout::beginAtPiece:
      return "begin line at a 254-byte piece start";
    case BlockLayout::oneCommentLine:
      return "inside one long comment line";
  }
  return "";
}

std::string laid_out_block(const std::string& key_text, const std::string& label,
                           BlockLayout layout) {
  std::vector<std::string> body;
  for (std::size_t start = 0; start < key_text.size();) {
    auto end = key_text.find('\n', start);
    if (end == std::string::npos) end = key_text.size();
    auto line = key_text.substr(start, end - start);
    if (!line.starts_with("-----BEGIN ") && !line.starts_with("-----END "))
      body.push_back(std::move(line));
    start = end + 1;
  }
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string stray = "-----BEGIN X-----";
  const std::string end = "-----END " + label + "-----";
  const std::string config = "Host build\n  User deploy\n";
  // "# " and 252 more bytes fill OpenSSL's first piece of the line.
  const std::string first_piece = "# " + std::string(252, 'x');
  std::string text;
  switch (layout) {
    case BlockLayout::strayBegin:
    case BlockLayout::beginAtPiece:
      if (layout == BlockLayout::beginAtPiece) text = config + first_piece;
      text += begin + "\n";
      for (const auto& line : body) text += line + "\n";
      text += stray + "\n" + end + "\n";
      break;
    case BlockLayout::oneCommentLine: {
      const auto piece = [](std::string line) {
        line.resize(254, ' ');
        return line;
      };
      text = config + first_piece + piece(begin);
      for (const auto& line : body) text += piece(line);
      text += piece(stray) + end + "\n";
      break;
    }
  }
  return text;
}

std::string HiddenBlockKey::name() const {
  return body + " under " + label + ", " + std::string(block_layout_name(layout));
}

std::vector<HiddenBlockKey> make_hidden_block_keys(const std::filesystem::path& dir) {
  const auto made = dir / "hidden";
  make_body_files(made);
  // The labels each body loads under with a stray begin line inside its block (its own label
  // last): OpenSSL's decoders try a body whatever its label, but not under CERTIFICATE or an
  // unknown label, nor with ssh-keygen for a body they do not read. No layout with a stray begin
  // line loads an OpenSSH key: ssh reads that format only from a file that is nothing else.
  const std::vector<std::string> most = {"EC PARAMETERS", "RSA PUBLIC KEY", "PUBLIC KEY",
                                         "DSA PARAMETERS", "DH PARAMETERS"};
  const auto with = [](std::vector<std::string> labels, const char* own) {
    labels.emplace_back(own);
    return labels;
  };
  const struct {
    const char* body;
    std::vector<std::string> labels;
  } rows[] = {
      {"rsa_pkcs1", {"RSA PUBLIC KEY", "PUBLIC KEY", "RSA PRIVATE KEY"}},
      {"rsa_pkcs8", with(most, "PRIVATE KEY")},
      {"ec_sec1", {"EC PARAMETERS", "PUBLIC KEY", "EC PRIVATE KEY"}},
      {"ec_pkcs8", with(most, "PRIVATE KEY")},
      {"ed25519_pkcs8", with(most, "PRIVATE KEY")},
      {"ec_pkcs8_encrypted", with(most, "ENCRYPTED PRIVATE KEY")},
      {"rsa_pkcs1_encrypted", {"RSA PUBLIC KEY", "PUBLIC KEY", "RSA PRIVATE KEY"}},
  };
  std::vector<HiddenBlockKey> keys;
  for (const auto layout :
       {BlockLayout::strayBegin, BlockLayout::beginAtPiece, BlockLayout::oneCommentLine}) {
    for (const auto& row : rows) {
      const std::string body = row.body;
      // The legacy encryption's header ends at a blank line, which one line cannot hold.
      if (layout == BlockLayout::oneCommentLine && body == "rsa_pkcs1_encrypted") continue;
      const auto text = read_text(made / body);
      for (std::size_t i = 0; i < row.labels.size(); ++i) {
        // A private key's own label at a line's start makes the file a key by itself.
        if (layout == BlockLayout::strayBegin && i + 1 == row.labels.size()) continue;
        keys.push_back({body, row.labels[i], layout, laid_out_block(text, row.labels[i], layout)});
      }
    }
  }
  return keys;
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
