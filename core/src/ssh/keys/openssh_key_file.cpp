#include "ssh/keys/openssh_key_file.h"

#include <openssl/evp.h>
#include <sodium.h>

#include "ssh/keys/bcrypt_pbkdf.h"
#include "ssh/keys/evp_key.h"
#include "ssh/keys/key_cost.h"
#include "ssh/keys/key_text.h"
#include "util/app_error.h"

namespace pel::ssh {

namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kKeyFileMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kLineLength = 70;

[[noreturn]] void invalid(std::string_view what) {
  throw AppError::other("key: " + std::string(what));
}

struct CipherInfo {
  const EVP_CIPHER* cipher;
  std::size_t key_size;
  std::size_t iv_size;
  std::size_t block_size;
};

std::optional<CipherInfo> cipher_info(std::string_view name) {
  if (name == "none") return CipherInfo{nullptr, 0, 0, 8};
  if (name == "aes128-ctr") return CipherInfo{EVP_aes_128_ctr(), 16, 16, 16};
  if (name == "aes192-ctr") return CipherInfo{EVP_aes_192_ctr(), 24, 16, 16};
  if (name == "aes256-ctr") return CipherInfo{EVP_aes_256_ctr(), 32, 16, 16};
  if (name == "aes128-cbc") return CipherInfo{EVP_aes_128_cbc(), 16, 16, 16};
  if (name == "aes192-cbc") return CipherInfo{EVP_aes_192_cbc(), 24, 16, 16};
  if (name == "aes256-cbc") return CipherInfo{EVP_aes_256_cbc(), 32, 16, 16};
  return std::nullopt;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Runs the cipher over `data` in place (no padding: the section is a whole number of blocks).
void apply_cipher(const CipherInfo& info, const SecretBytes& key_and_iv, Bytes& data,
                  bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  int produced = 0;
  int final_size = 0;
  if (!context ||
      EVP_CipherInit_ex(context.get(), info.cipher, nullptr, key_and_iv.data(),
                        key_and_iv.data() + info.key_size, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_CipherUpdate(context.get(), data.data(), &produced, data.data(),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), data.data() + produced, &final_size) != 1) {
    invalid(openssl_error_text("cipher failed"));
  }
}

// Skips the fields of one key in the private section, after its type name.
void skip_private_fields(WireReader& reader, std::string_view algorithm) {
  auto strings = [&reader](int count) {
    for (int i = 0; i < count; ++i) reader.string();
  };
  if (algorithm == "ssh-ed25519") {
    strings(2);
  } else if (algorithm == "ssh-rsa") {
    strings(6);
  } else if (algorithm == "ssh-dss") {
    strings(5);
  } else if (algorithm.starts_with("ecdsa-sha2-nistp")) {
    strings(3);
  } else if (algorithm == kSkEd25519) {
    strings(2);
    reader.raw(1);
    strings(2);
  } else if (algorithm == kSkEcdsaP256) {
    strings(3);
    reader.raw(1);
    strings(2);
  } else {
    invalid("unsupported key type " + std::string(algorithm));
  }
}

struct BcryptOptions {
  std::string salt;
  std::uint32_t rounds;
};

BcryptOptions bcrypt_options(const OpenSshKeyFile& file) {
  if (file.kdf != "bcrypt") invalid("unsupported key derivation " + file.kdf);
  WireReader options(file.kdf_options);
  auto salt = read_key_wire([&] { return options.string(); });
  std::uint32_t rounds = read_key_wire([&] { return options.u32(); });
  if (rounds < 1) invalid("unsupported bcrypt rounds");
  refuse_costly(rounds, "bcrypt rounds", kMaxBcryptRounds);
  return {std::string(salt), rounds};
}

SecretBytes derive_cipher_key(const OpenSshKeyFile& file, const CipherInfo& info,
                              std::string_view passphrase) {
  const auto options = bcrypt_options(file);
  return bcrypt_pbkdf(passphrase, options.salt, options.rounds, info.key_size + info.iv_size);
}

std::uint32_t random_u32() {
  return randombytes_random();
}

}  // namespace

OpenSshKeyFile parse_openssh_key_file(std::string_view text) {
  auto begin = text.find(kBegin);
  if (begin == std::string_view::npos) invalid("not an OpenSSH private key");
  auto body_start = begin + kBegin.size();
  auto end = text.find(kEnd, body_start);
  if (end == std::string_view::npos) invalid("not an OpenSSH private key");
  std::string encoded;
  for (char c : text.substr(body_start, end - body_start)) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') encoded.push_back(c);
  }
  auto decoded = base64_decode(encoded);
  if (!decoded) invalid("invalid base64");
  OpenSshKeyFile file = read_key_wire([&] {
    WireReader reader(*decoded);
    if (reader.raw(kKeyFileMagic.size()) != kKeyFileMagic) invalid("not an OpenSSH private key");
    OpenSshKeyFile read;
    read.cipher = reader.string();
    read.kdf = reader.string();
    read.kdf_options = to_bytes(reader.string());
    if (reader.u32() != 1) invalid("only files with one key are supported");
    read.public_blob = to_bytes(reader.string());
    read.private_section = to_bytes(reader.string());
    if (!reader.at_end()) invalid("trailing data");
    return read;
  });
  if (!parse_public_key_blob(file.public_blob)) invalid("invalid public key");
  return file;
}

std::optional<std::string> whole_openssh_key_type(std::string_view text) {
  const auto all_lines = key_text_lines(text);
  if (!all_lines) return std::nullopt;
  const auto lines = without_blank_ends(*all_lines);
  if (lines.size() < 3 || lines.front() != kBegin || lines.back() != kEnd ||
      !is_canonical_base64(lines.subspan(1, lines.size() - 2))) {
    return std::nullopt;
  }
  try {
    const auto file = parse_openssh_key_file(text);
    if (file.encrypted()) {
      const auto info = cipher_info(file.cipher);
      if (!info || file.private_section.size() % info->block_size != 0) return std::nullopt;
      bcrypt_options(file);
    } else {
      open_openssh_key(file, std::nullopt);
    }
    // An encrypted file of a type we cannot read is no key to use, and its type would be the
    // first word of the public half's line.
    auto type = parse_public_key_blob(file.public_blob);
    if (!type || !is_known_key_type(*type)) return std::nullopt;
    return type;
  } catch (const AppError&) {
    return std::nullopt;
  }
}

void refuse_costly_openssh_key(const OpenSshKeyFile& file) {
  if (file.encrypted() && file.kdf == "bcrypt") bcrypt_options(file);
}

PrivateKey open_openssh_key(const OpenSshKeyFile& file,
                            std::optional<std::string_view> passphrase) {
  auto info = cipher_info(file.cipher);
  if (!info) invalid("unsupported cipher " + file.cipher);
  SecretBytes section(file.private_section);
  if (section.size() % info->block_size != 0) invalid("invalid private section");
  if (file.encrypted()) {
    if (!passphrase) invalid("the key is encrypted");
    auto key_and_iv = derive_cipher_key(file, *info, *passphrase);
    apply_cipher(*info, key_and_iv, section.bytes(), false);
  }
  std::string algorithm;
  std::string comment;
  std::size_t fields_start = 0;
  std::size_t fields_end = 0;
  read_key_wire([&] {
    WireReader reader(section.bytes());
    if (reader.u32() != reader.u32())
      invalid(file.encrypted() ? "wrong passphrase" : "invalid private section");
    fields_start = section.size() - reader.remaining();
    algorithm = reader.string();
    skip_private_fields(reader, algorithm);
    fields_end = section.size() - reader.remaining();
    comment = reader.string();
    for (std::uint8_t expected = 1; !reader.at_end(); ++expected) {
      if (reader.u8() != expected) invalid("invalid padding");
    }
  });
  auto public_type = parse_public_key_blob(file.public_blob);
  if (!public_type || *public_type != algorithm) invalid("public and private key differ");

  PrivateKey key;
  key.algorithm = std::move(algorithm);
  key.public_blob = file.public_blob;
  key.private_fields = SecretBytes(section.data() + fields_start, fields_end - fields_start);
  key.comment = std::move(comment);
  return key;
}

SecretBytes encode_openssh_key(const PrivateKey& key, std::optional<std::string_view> passphrase) {
  const bool encrypt = passphrase && !passphrase->empty();
  const auto info = *cipher_info(encrypt ? "aes256-ctr" : "none");

  SecretWireWriter plain_section;
  std::uint32_t check = random_u32();
  plain_section.u32(check).u32(check).raw(key.private_fields.view()).string(key.comment);
  for (std::uint8_t pad = 1; plain_section.size() % info.block_size != 0; ++pad) {
    plain_section.u8(pad);
  }
  SecretBytes section = plain_section.secret();

  Bytes kdf_options;
  if (encrypt) {
    Bytes salt(kNewKeySaltSize);
    randombytes_buf(salt.data(), salt.size());
    kdf_options = WireWriter().string(salt).u32(kNewKeyBcryptRounds).byte_vector();
    OpenSshKeyFile settings{"aes256-ctr", "bcrypt", kdf_options, {}, {}};
    auto key_and_iv = derive_cipher_key(settings, info, *passphrase);
    apply_cipher(info, key_and_iv, section.bytes(), true);
  }

  SecretWireWriter whole;
  whole.raw(kKeyFileMagic);
  whole.string(encrypt ? "aes256-ctr" : "none");
  whole.string(encrypt ? "bcrypt" : "none");
  whole.string(kdf_options);
  whole.u32(1);
  whole.string(key.public_blob);
  whole.string(section.view());

  std::string encoded = base64_encode(whole.bytes());
  SecretBytes text;
  auto append = [&text](std::string_view part) {
    text.bytes().insert(text.bytes().end(), part.begin(), part.end());
  };
  append(kBegin);
  append("\n");
  for (std::size_t offset = 0; offset < encoded.size(); offset += kLineLength) {
    append(std::string_view(encoded).substr(offset, kLineLength));
    append("\n");
  }
  append(kEnd);
  append("\n");
  wipe_text(encoded);
  return text;
}

}  // namespace pel::ssh
