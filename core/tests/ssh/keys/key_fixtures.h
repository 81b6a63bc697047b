// Key files made at test time by OpenSSH's ssh-keygen and PuTTY's puttygen, the two references
// our readers and writers are checked against.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pel::test {

// Runs the command and fails the test (with its output) when it does not exit 0.
std::string run_tool(const std::vector<std::string>& argv);

struct KeyParams {
  std::string type;        // ssh-keygen -t
  std::string bits;        // ssh-keygen -b, or ""
  std::string passphrase;  // "" = none
  std::string format;      // "" (OpenSSH), "PEM" or "PKCS8"
  std::string comment = "fixture@test";
};

// Makes `dir/name` and `dir/name.pub` with ssh-keygen.
std::filesystem::path make_openssh_fixture(const std::filesystem::path& dir,
                                           const std::string& name, const KeyParams& params);

// Converts an unencrypted ssh-keygen key into a PuTTY key file of the given version, encrypted
// when `passphrase` is not empty (with cheap Argon2 settings for version 3).
std::filesystem::path make_putty_fixture(const std::filesystem::path& source,
                                         const std::filesystem::path& out, int version,
                                         const std::string& passphrase);

// A private key as tools write it or users keep it where its first line is no key boundary,
// made on the spot: each shape's text is first read back by the tool that consumes it (OpenSSH's
// ssh-keygen; puttygen for PuTTY's own file), which fails the test when it cannot.
struct KeyShape {
  std::string label;
  std::string text;
};
// ec_parameters_first, pkcs12_bag_attributes, rsa_text_dump_first, byte_order_mark,
// comment_line_and_crlf, encrypted_pkcs8_after_comment, ssh2_private_key, putty_after_comment.
std::vector<KeyShape> make_key_shapes(const std::filesystem::path& dir);

// A private key body under an armour label that names no private key. OpenSSL's PEM reader
// tries a block's body as a key whatever its label, and ssh loads keys through it.
struct RelabelledKey {
  std::string body;   // rsa_pkcs1, rsa_pkcs8, ec_sec1, ec_pkcs8, ed25519_pkcs8, ec_pkcs8_encrypted,
                      // rsa_pkcs1_encrypted (legacy Proc-Type header), openssh
  std::string label;  // the label it is under
  std::string text;
  // Whether `ssh-keygen -y` and `openssl pkey` (given the passphrase "pw") load the file.
  bool ssh_loads = false;
  bool openssl_loads = false;
};
// Every body under each of the labels EC PARAMETERS, RSA PUBLIC KEY, PUBLIC KEY, DSA PARAMETERS,
// DH PARAMETERS, CERTIFICATE and NOTES. Each body is checked under its own label first: both
// readers load it where they read its kind (ssh-keygen reads no Ed25519 PKCS#8 key, openssl no
// OpenSSH key), or the test fails. The readers are run once for all files.
std::vector<RelabelledKey> make_relabelled_keys(const std::filesystem::path& dir);

// One private key of each body RelabelledKey names, made in `dir`, with its text.
struct KeyBody {
  std::string name;
  std::string text;
};
std::vector<KeyBody> make_key_bodies(const std::filesystem::path& dir);

// Whether "ssh-keygen -y" and "openssl pkey" (each given the passphrase "pw") load each file,
// the readers run once per file from one shell.
struct ReadersLoad {
  bool ssh = false;
  bool openssl = false;
  bool either() const { return ssh || openssl; }
};
std::vector<ReadersLoad> readers_load(const std::vector<std::filesystem::path>& files);
// The same for texts, each written to a file of its own in `dir`.
std::vector<ReadersLoad> readers_load_texts(const std::filesystem::path& dir,
                                            const std::vector<std::string>& texts);

// Where a key's block stands when a begin line that OpenSSL passes into its body stands inside
// it, before its END line:
// - strayBegin: the block alone, its begin line at a line's start;
// - beginAtPiece: the block after a comment line whose 254th byte ends OpenSSL's first piece of
//   that line, so that the begin line starts its second piece;
// - oneCommentLine: the whole block inside one comment line of a config that ssh reads, each of
//   its lines padded with spaces to a piece of its own.
enum class BlockLayout { strayBegin, beginAtPiece, oneCommentLine };
std::string_view block_layout_name(BlockLayout layout);
// The key text's block laid out so, under `label`.
std::string laid_out_block(const std::string& key_text, const std::string& label,
                           BlockLayout layout);

// A private key laid out so, which ssh-keygen -y or openssl pkey loads (readers_load_texts;
// the test that uses it checks).
struct HiddenBlockKey {
  std::string body;  // as in RelabelledKey
  std::string label;
  BlockLayout layout{};
  std::string text;
  std::string name() const;  // "<body> under <label>, <layout>"
};
// Every body under every label that the readers load it under with a stray begin line inside
// its block, in each layout.
std::vector<HiddenBlockKey> make_hidden_block_keys(const std::filesystem::path& dir);

// "ssh-keygen -l" of a key file: "{bits} SHA256:... {comment} ({TYPE})".
std::string keygen_fingerprint_line(const std::filesystem::path& key,
                                    const std::string& passphrase = "");

}  // namespace pel::test
