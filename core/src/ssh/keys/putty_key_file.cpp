/*
 * Reads PuTTY private key files of versions 2 and 3 and converts them to the common PrivateKey
 * shape. parse_file splits the text into headers and Base64 blocks; read_putty_key then derives
 * the keys, decrypts the private blob, checks the MAC over the decrypted bytes and only then
 * reorders the fields for OpenSSH. Argon2 settings pass through argon2_settings, both for the
 * derivation and for the checks that have no passphrase. whole_putty_key_type tests the text's
 * exact form before it parses, and reports a failure as nothing where the other readers throw.
 */
#include "ssh/keys/putty_key_file.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "ssh/keys/evp_key.h"
#include "ssh/keys/key_cost.h"
#include "ssh/keys/key_text.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel::ssh {

namespace {

constexpr std::string_view kPrefix = "PuTTY-User-Key-File-";
// Argon2's own limit on lanes is 2^24 - 1; a file's threads beyond this are not honest.
constexpr std::uint32_t kMaxArgon2Lanes = 64;

[[noreturn]] void invalid(std::string_view what) {
  throw AppError::other("key: " + std::string(what));
}

// The Argon2 entries exist in headers only when has_argon2_settings is true. Looking them up with
// at() for another file would throw std::out_of_range, which handlers for AppError do not catch.
struct PuttyFile {
  int version = 0;
  std::string algorithm;
  std::map<std::string, std::string, std::less<>> headers;
  std::string public_base64;
  std::string private_base64;
  // Something other than blank lines after the MAC line.
  bool trailing_text = false;
};

// CRLF, a lone CR and a lone LF each end one line, and a final line end adds no empty line:
// "a\r\nb\n" gives "a" and "b". The views point into text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
    // The pair is tested first; taken singly, each CRLF would add an empty line and upset the
    // announced line counts.
    if (text.starts_with("\r\n")) {
      text.remove_prefix(2);
    } else {
      text.remove_prefix(1);
    }
  }
  return lines;
}

std::uint32_t parse_number(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12x" fails, as do an empty value, a sign and a number that
  // does not fit 32 bits.
  if (error != std::errc() || end != text.data() + text.size()) invalid("invalid PuTTY key file");
  return value;
}

Bytes parse_hex(std::string_view text) {
  if (text.size() % 2 != 0) invalid("invalid PuTTY key file");
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t value = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // The end check catches a pair such as "1g", where the conversion succeeds after a single
    // digit.
    if (error != std::errc() || end != text.data() + i + 2) invalid("invalid PuTTY key file");
    out.push_back(value);
  }
  return out;
}

// Encryption must already be in headers when this is called; parse_file stores it well before it
// asks.
bool has_argon2_settings(const PuttyFile& file) {
  return file.version == 3 && file.headers.at("Encryption") != "none";
}

PuttyFile parse_file(std::string_view text) {
  auto lines = split_lines(text);
  PuttyFile file;
  std::size_t index = 0;
  // Takes the next line and insists on its name, so the order of the calls below is the order the
  // file must have. The split is at the first ": ", which lets "Comment: a: b" keep the value "a:
  // b".
  auto next_header = [&](std::string_view expected_name) -> std::string {
    if (index >= lines.size()) invalid("invalid PuTTY key file");
    auto line = lines[index++];
    auto colon = line.find(": ");
    if (colon == std::string_view::npos || line.substr(0, colon) != expected_name) {
      invalid("invalid PuTTY key file");
    }
    return std::string(line.substr(colon + 2));
  };
  auto read_lines = [&](std::string_view count_header) {
    std::uint32_t count = parse_number(next_header(count_header));
    // index is never past the end here, so the subtraction cannot wrap, and an excessive count is
    // refused before the loop reads a line.
    if (count > lines.size() - index) invalid("invalid PuTTY key file");
    std::string joined;
    for (std::uint32_t i = 0; i < count; ++i) joined += lines[index++];
    return joined;
  };

  if (lines.empty() || !lines[0].starts_with(kPrefix)) invalid("not a PuTTY key file");
  auto first = lines[index++];
  auto colon = first.find(": ");
  if (colon == std::string_view::npos) invalid("invalid PuTTY key file");
  // The version lies between the prefix and the colon: "PuTTY-User-Key-File-3: ssh-rsa" gives "3".
  // The prefix holds no colon, so the length cannot be negative.
  auto version = first.substr(kPrefix.size(), colon - kPrefix.size());
  if (version == "2") {
    file.version = 2;
  } else if (version == "3") {
    file.version = 3;
  } else {
    invalid("unsupported PuTTY key file version");
  }
  file.algorithm = first.substr(colon + 2);
  file.headers["Encryption"] = next_header("Encryption");
  file.headers["Comment"] = next_header("Comment");
  file.public_base64 = read_lines("Public-Lines");
  // These lines stand between the public and the private block, and only in an encrypted version 3
  // file.
  if (has_argon2_settings(file)) {
    for (auto name : {"Key-Derivation", "Argon2-Memory", "Argon2-Passes", "Argon2-Parallelism",
                      "Argon2-Salt"}) {
      file.headers[name] = next_header(name);
    }
  }
  file.private_base64 = read_lines("Private-Lines");
  file.headers["Private-MAC"] = next_header("Private-MAC");
  // Extra text is recorded, not refused: read_putty_key ignores it while whole_putty_key_type
  // turns the file down.
  for (; index < lines.size(); ++index)
    file.trailing_text = file.trailing_text || !lines[index].empty();
  return file;
}

// Cipher key, IV and MAC key, in that order.
struct DerivedKeys {
  // A clear version 2 file fills only mac_key, and a clear version 3 file leaves all three empty.
  // derive_v3 fills the members by position, so their order matters.
  SecretBytes cipher_key;
  SecretBytes iv;
  SecretBytes mac_key;
};

DerivedKeys derive_v2(std::string_view passphrase, bool encrypted) {
  DerivedKeys keys;
  if (encrypted) {
    SecretBytes both;
    // One SHA-1 digest has 20 bytes and the cipher key needs 32, so the counters 0 and 1, each
    // hashed ahead of the passphrase, give 40 bytes of which the first 32 are used.
    for (std::uint32_t counter = 0; counter < 2; ++counter) {
      SecretWireWriter input;
      input.u32(counter).raw(passphrase);
      unsigned char digest[SHA_DIGEST_LENGTH];
      SHA1(reinterpret_cast<const unsigned char*>(input.bytes().data()), input.size(), digest);
      both.bytes().insert(both.bytes().end(), digest, digest + SHA_DIGEST_LENGTH);
      // The digest is key material, so its stack copy is wiped on each turn.
      OPENSSL_cleanse(digest, sizeof digest);
    }
    keys.cipher_key = SecretBytes(both.data(), 32);
    keys.iv = SecretBytes(Bytes(16, 0));
  }
  // The MAC key is made for clear files too, from the fixed text and an empty passphrase.
  SecretWireWriter mac_input;
  mac_input.raw("putty-private-key-file-mac-key").raw(passphrase);
  keys.mac_key = SecretBytes(Bytes(SHA_DIGEST_LENGTH));
  SHA1(reinterpret_cast<const unsigned char*>(mac_input.bytes().data()), mac_input.size(),
       keys.mac_key.data());
  return keys;
}

struct Argon2Settings {
  argon2_type type;
  std::uint32_t memory;
  std::uint32_t passes;
  std::uint32_t lanes;
  Bytes salt;
};

// The file's Argon2 settings, refused when they cost more than key_cost.h allows.
Argon2Settings argon2_settings(const PuttyFile& file) {
  const auto& kdf = file.headers.at("Key-Derivation");
  Argon2Settings settings{};
  if (kdf == "Argon2id") {
    settings.type = Argon2_id;
  } else if (kdf == "Argon2i") {
    settings.type = Argon2_i;
  } else if (kdf == "Argon2d") {
    settings.type = Argon2_d;
  } else {
    invalid("unsupported key derivation " + kdf);
  }
  settings.memory = parse_number(file.headers.at("Argon2-Memory"));
  settings.passes = parse_number(file.headers.at("Argon2-Passes"));
  settings.lanes = parse_number(file.headers.at("Argon2-Parallelism"));
  settings.salt = parse_hex(file.headers.at("Argon2-Salt"));
  // The limits are applied before any Argon2 work starts and need no passphrase, which is why
  // callers can use this function just for its refusal.
  refuse_costly(settings.memory, "KiB of Argon2 memory", kMaxArgon2MemoryKiB);
  refuse_costly(settings.passes, "Argon2 passes", kMaxArgon2Passes);
  if (settings.lanes > kMaxArgon2Lanes) invalid("Argon2 parameters out of range");
  return settings;
}

// One Argon2 run yields 80 bytes, cut into the cipher key (0 to 31), the IV (32 to 47) and the MAC
// key (48 to 79). Argon2 takes the passes before the memory, the reverse of the order in the file.
DerivedKeys derive_v3(const PuttyFile& file, std::string_view passphrase) {
  const auto settings = argon2_settings(file);
  SecretBytes output(Bytes(32 + 16 + 32));
  int status =
      argon2_hash(settings.passes, settings.memory, settings.lanes, passphrase.data(),
                  passphrase.size(), settings.salt.data(), settings.salt.size(), output.data(),
                  output.size(), nullptr, 0, settings.type, ARGON2_VERSION_13);
  if (status != ARGON2_OK) invalid(std::string("Argon2: ") + argon2_error_message(status));
  return {SecretBytes(output.data(), 32), SecretBytes(output.data() + 32, 16),
          SecretBytes(output.data() + 48, 32)};
}

// Decrypts in place, so the plain text replaces the cipher text in the caller's buffer and keeps
// its size.
void decrypt_aes256_cbc(const DerivedKeys& keys, Bytes& data) {
  if (data.size() % 16 != 0) invalid("invalid private key data");
  EVP_CIPHER_CTX* raw = EVP_CIPHER_CTX_new();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(raw, EVP_CIPHER_CTX_free);
  int produced = 0;
  int final_size = 0;
  // Padding removal is off because the MAC covers the decrypted blob with its padding. A wrong key
  // therefore goes unnoticed here and shows up only when the MAC is compared.
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keys.cipher_key.data(),
                         keys.iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_DecryptUpdate(context.get(), data.data(), &produced, data.data(),
                        static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(context.get(), data.data() + produced, &final_size) != 1) {
    invalid(openssl_error_text("decryption failed"));
  }
}

// Builds the OpenSSH private fields from PuTTY's public and private blobs.
SecretBytes private_fields(std::string_view algorithm, const Bytes& public_blob,
                           const Bytes& private_blob) {
  WireReader pub(public_blob);
  // Bytes left over in the private blob are not refused, since a decrypted blob may end in padding
  // up to the cipher's block size.
  WireReader priv(private_blob);
  SecretWireWriter out;
  if (pub.string() != algorithm) invalid("public key type differs from the file's");
  out.string(algorithm);
  if (algorithm == "ssh-rsa") {
    auto e = pub.mpint();
    auto n = pub.mpint();
    auto d = priv.mpint();
    auto p = priv.mpint();
    auto q = priv.mpint();
    auto iqmp = priv.mpint();
    // PuTTY stores e, n in the public blob and d, p, q, iqmp in the private one; OpenSSH wants n,
    // e, d, iqmp, p, q.
    for (auto part : {n, e, d, iqmp, p, q}) out.mpint(part);
  } else if (algorithm == "ssh-dss") {
    // The four public numbers keep their order, and the private one follows them.
    for (int i = 0; i < 4; ++i) out.mpint(pub.mpint());
    out.mpint(priv.mpint());
  } else if (algorithm.starts_with("ecdsa-sha2-nistp")) {
    // The curve name and the public point are copied as they are, then the private scalar is
    // added.
    out.string(pub.string());
    out.string(pub.string());
    out.mpint(priv.mpint());
  } else if (algorithm == "ssh-ed25519") {
    auto public_part = pub.string();
    auto seed = priv.string();
    if (public_part.size() != 32 || seed.size() != 32) invalid("invalid Ed25519 key");
    out.string(public_part);
    std::string both;
    // Reserving all 64 bytes keeps the appends from reallocating, which would leave a copy of the
    // seed in freed memory that the wipe below does not reach.
    both.reserve(64);
    both.append(seed);
    both.append(public_part);
    // OpenSSH's private field is the 32-byte seed followed by the 32-byte public key, where PuTTY
    // stores the seed alone.
    out.string(both);
    OPENSSL_cleanse(both.data(), both.size());
  } else {
    invalid("unsupported key type " + std::string(algorithm));
  }
  return out.secret();
}

bool is_decimal(std::string_view text) {
  // Nine digits reach at most 999999999, which fits 32 bits, so neither std::stoul nor
  // parse_number can overflow on an accepted value.
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file as PuTTY writes it: its header lines in their fixed order, each "{name}: {value}"
// with the value in its one form, the Base64 lines the two counts announce, and blank lines
// after the MAC only. Any other line could be one that ssh's config reader acts on.
bool is_canonical_putty_text(std::string_view text) {
  const auto all_lines = key_text_lines(text);
  if (!all_lines) return false;
  std::span<const std::string_view> lines = *all_lines;
  while (!lines.empty() && is_blank_key_line(lines.back())) lines = lines.first(lines.size() - 1);
  std::size_t at = 0;
  // Steps past the line even when its name is wrong; that does no harm because every caller gives
  // up on a missing value.
  const auto value = [&](std::string_view name) -> std::optional<std::string_view> {
    if (at >= lines.size()) return std::nullopt;
    const auto line = lines[at++];
    if (!line.starts_with(name) || line.substr(name.size(), 2) != ": ") return std::nullopt;
    return line.substr(name.size() + 2);
  };
  const auto base64_lines = [&](std::string_view count_name) {
    const auto count = value(count_name);
    if (!count || !is_decimal(*count)) return false;
    const std::size_t wanted = std::stoul(std::string(*count));
    // at never exceeds the line count, so the subtraction cannot wrap. A block of zero lines is
    // refused, though parse_file would take it.
    if (wanted == 0 || wanted > lines.size() - at) return false;
    at += wanted;
    return is_canonical_base64(lines.subspan(at - wanted, wanted));
  };
  if (lines.empty()) return false;
  int version = 0;
  std::string_view algorithm;
  // version stays 0 unless the first line has the exact prefix, digit and separator of version 2
  // or 3.
  for (const char digit : {'2', '3'}) {
    const std::string first = std::string(kPrefix) + digit + ": ";
    if (lines[0].starts_with(first)) {
      version = digit - '0';
      algorithm = lines[0].substr(first.size());
    }
  }
  if (version == 0 || !is_known_key_type(algorithm)) return false;
  at = 1;
  const auto encryption = value("Encryption");
  // An absent header compares unequal to both names, so it is refused here as well.
  if (encryption != "none" && encryption != "aes256-cbc") return false;
  const auto comment = value("Comment");
  if (!comment || has_any_control_char(*comment)) return false;
  if (!base64_lines("Public-Lines")) return false;
  // This must stay the same condition as has_argon2_settings, or the lines expected here would
  // differ from those parse_file reads.
  if (version == 3 && encryption != "none") {
    const auto kdf = value("Key-Derivation");
    if (kdf != "Argon2id" && kdf != "Argon2i" && kdf != "Argon2d") return false;
    for (const auto* name : {"Argon2-Memory", "Argon2-Passes", "Argon2-Parallelism"}) {
      const auto number = value(name);
      if (!number || !is_decimal(*number)) return false;
    }
    const auto salt = value("Argon2-Salt");
    if (!salt || !is_hex_text(*salt)) return false;
  }
  if (!base64_lines("Private-Lines")) return false;
  const auto mac = value("Private-MAC");
  // A version 3 MAC is SHA-256, 32 bytes or 64 hex digits; version 2 uses SHA-1, 20 bytes or 40
  // digits. The last test makes the MAC the final line that is not blank.
  return mac && is_hex_text(*mac) && mac->size() == (version == 3 ? 64u : 40u) &&
         at == lines.size();
}

}  // namespace

// Looks only at the second line, so a damaged file can still be reported as encrypted; text with
// fewer than two lines is not.
bool putty_is_encrypted(std::string_view text) {
  try {
    auto lines = split_lines(text);
    return lines.size() > 1 && lines[1].starts_with("Encryption: ") &&
           lines[1] != "Encryption: none";
  } catch (const AppError&) {
    return false;
  }
}

std::optional<std::string> whole_putty_key_type(std::string_view text) {
  if (!is_canonical_putty_text(text)) return std::nullopt;
  try {
    const PuttyFile file = parse_file(text);
    if (file.trailing_text) return std::nullopt;
    const auto public_blob = base64_decode(file.public_base64);
    const auto private_data = base64_decode(file.private_base64);
    if (!public_blob || !private_data) return std::nullopt;
    // An invalid blob gives an empty optional, which equals no algorithm name, so it is refused
    // together with a differing type.
    if (parse_public_key_blob(*public_blob) != file.algorithm) return std::nullopt;
    const std::string& encryption = file.headers.at("Encryption");
    if (encryption == "none") {
      // Called for its exceptions alone: a clear key can be checked through to its MAC and private
      // fields.
      read_putty_key(text, std::nullopt);
    } else {
      // Without a passphrase only the outside of an encrypted key can be checked: the cipher name,
      // whole 16-byte blocks and the Argon2 settings.
      if (encryption != "aes256-cbc" || private_data->size() % 16 != 0) return std::nullopt;
      if (has_argon2_settings(file)) argon2_settings(file);
    }
    return file.algorithm;
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// Throws for a malformed file too, since it has to parse the text first. Version 2 and clear files
// have no settings to refuse.
void refuse_costly_putty_key(std::string_view text) {
  PuttyFile file = parse_file(text);
  if (has_argon2_settings(file)) argon2_settings(file);
}

PrivateKey read_putty_key(std::string_view text, std::optional<std::string_view> passphrase) {
  PuttyFile file = parse_file(text);
  const std::string& encryption = file.headers["Encryption"];
  const bool encrypted = encryption != "none";
  if (encrypted && encryption != "aes256-cbc") invalid("unsupported encryption " + encryption);
  if (encrypted && !passphrase) invalid("the key is encrypted");

  auto public_blob = base64_decode(file.public_base64);
  auto private_data = base64_decode(file.private_base64);
  if (!public_blob || !private_data) invalid("invalid base64");
  // The decoded bytes move into SecretBytes before decryption, so the plain text is only ever
  // written to that buffer.
  SecretBytes private_blob(std::move(*private_data));

  std::string_view secret = encrypted ? *passphrase : std::string_view();
  DerivedKeys keys;
  if (file.version == 2) {
    keys = derive_v2(secret, encrypted);
  } else if (encrypted) {
    // A clear version 3 file derives nothing, and its MAC is computed with an empty key.
    keys = derive_v3(file, secret);
  }
  if (encrypted) decrypt_aes256_cbc(keys, private_blob.bytes());

  // The MAC covers the type, cipher name, comment, public blob and decrypted private blob, so it
  // must follow decryption, and a changed comment fails it too.
  SecretWireWriter mac_input;
  mac_input.string(file.algorithm);
  mac_input.string(encryption);
  mac_input.string(file.headers["Comment"]);
  mac_input.string(*public_blob);
  mac_input.string(private_blob.view());
  const EVP_MD* digest = file.version == 2 ? EVP_sha1() : EVP_sha256();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  // Gives HMAC a valid address to go with a key length of zero, as an empty buffer's data() may be
  // null.
  static const unsigned char kNoKey = 0;
  if (HMAC(digest, keys.mac_key.empty() ? &kNoKey : keys.mac_key.data(),
           static_cast<int>(keys.mac_key.size()),
           reinterpret_cast<const unsigned char*>(mac_input.bytes().data()), mac_input.size(), mac,
           &mac_size) == nullptr) {
    invalid("MAC failed");
  }
  Bytes expected = parse_hex(file.headers["Private-MAC"]);
  // The sizes are compared first so that CRYPTO_memcmp, which takes the same time wherever the
  // bytes differ, stays within both buffers. For an encrypted file an altered field and a wrong
  // passphrase look alike, and both are reported as the latter.
  if (expected.size() != mac_size || CRYPTO_memcmp(expected.data(), mac, mac_size) != 0) {
    invalid(encrypted ? "wrong passphrase" : "MAC mismatch");
  }

  PrivateKey key;
  key.algorithm = file.algorithm;
  key.public_blob = std::move(*public_blob);
  auto public_type = parse_public_key_blob(key.public_blob);
  if (!public_type || *public_type != key.algorithm) invalid("invalid public key");
  // The private fields are taken apart only after the MAC has matched, so a wrong passphrase is
  // reported as such and not as a broken key.
  key.private_fields = read_key_wire(
      [&] { return private_fields(key.algorithm, key.public_blob, private_blob.bytes()); });
  key.comment = file.headers["Comment"];
  return key;
}

}  // namespace pel::ssh
