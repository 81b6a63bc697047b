#include "ssh/keys/pem_key_file.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "ssh/keys/evp_key.h"
#include "ssh/keys/key_cost.h"
#include "ssh/keys/key_text.h"
#include "util/app_error.h"

namespace pel::ssh {

namespace {

constexpr std::array<std::string_view, 4> kLabels = {"RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY",
                                                     "PRIVATE KEY", "EC PRIVATE KEY"};

std::string_view first_line(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::string_view> label_of(std::string_view text) {
  auto line = first_line(text);
  constexpr std::string_view kOpen = "-----BEGIN ";
  constexpr std::string_view kClose = "-----";
  if (!line.starts_with(kOpen) || !line.ends_with(kClose) ||
      line.size() < kOpen.size() + kClose.size()) {
    return std::nullopt;
  }
  return line.substr(kOpen.size(), line.size() - kOpen.size() - kClose.size());
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

struct PassphraseSource {
  std::optional<std::string_view> passphrase;
};

// OpenSSL asks here instead of prompting on the terminal; no passphrase makes it fail.
int passphrase_callback(char* buffer, int size, int, void* user) {
  const auto* source = static_cast<const PassphraseSource*>(user);
  if (!source->passphrase || source->passphrase->size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, source->passphrase->data(), source->passphrase->size());
  return static_cast<int>(source->passphrase->size());
}

struct X509SigFree {
  void operator()(X509_SIG* sig) const { X509_SIG_free(sig); }
};
struct Pbe2ParamFree {
  void operator()(PBE2PARAM* param) const { PBE2PARAM_free(param); }
};
struct Pbkdf2ParamFree {
  void operator()(PBKDF2PARAM* param) const { PBKDF2PARAM_free(param); }
};
struct PbeParamFree {
  void operator()(PBEPARAM* param) const { PBEPARAM_free(param); }
};

// The DER sequence an algorithm identifier carries as its parameter, decoded as `Item`.
template <class Item, class Free>
std::unique_ptr<Item, Free> algorithm_parameter(const X509_ALGOR* algorithm,
                                                const ASN1_ITEM* item) {
  const ASN1_OBJECT* object = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&object, &type, &value, algorithm);
  if (type != V_ASN1_SEQUENCE || value == nullptr) return nullptr;
  return std::unique_ptr<Item, Free>(
      static_cast<Item*>(ASN1_item_unpack(static_cast<const ASN1_STRING*>(value), item)));
}

void refuse_costly_iterations(const ASN1_INTEGER* iterations) {
  std::uint64_t count = 0;
  // A count that does not fit 64 bits is refused as costly too.
  if (iterations != nullptr && ASN1_INTEGER_get_uint64(&count, iterations) != 1)
    count = std::numeric_limits<std::uint64_t>::max();
  refuse_costly(count, "PBKDF2 iterations", kMaxPbkdf2Iterations);
}

constexpr std::string_view kProcTypeEncrypted = "Proc-Type: 4,ENCRYPTED";
constexpr std::string_view kDekInfo = "DEK-Info: ";

// The label of an armour line "-----{word} {label}-----" written exactly so.
std::optional<std::string_view> armour_label(std::string_view line, std::string_view word) {
  constexpr std::string_view kDashes = "-----";
  if (line.size() < 2 * kDashes.size() || !line.starts_with(kDashes) || !line.ends_with(kDashes))
    return std::nullopt;
  line = line.substr(kDashes.size(), line.size() - 2 * kDashes.size());
  if (line.size() <= word.size() + 1 || !line.starts_with(word) || line[word.size()] != ' ')
    return std::nullopt;
  return line.substr(word.size() + 1);
}

// "DEK-Info: {cipher},{IV in hex}": a cipher OpenSSL knows by a name its header reader takes
// (upper case letters, digits and '-'), and an IV of exactly that cipher's length.
bool is_dek_info_line(std::string_view line) {
  if (!line.starts_with(kDekInfo)) return false;
  line.remove_prefix(kDekInfo.size());
  const auto comma = line.find(',');
  if (comma == std::string_view::npos || comma == 0) return false;
  const std::string cipher_name(line.substr(0, comma));
  if (!std::all_of(cipher_name.begin(), cipher_name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      })) {
    return false;
  }
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(cipher_name.c_str());
  ERR_clear_error();
  if (cipher == nullptr) return false;
  const auto iv = line.substr(comma + 1);
  const int iv_length = EVP_CIPHER_get_iv_length(cipher);
  return iv_length > 0 && iv.size() == 2 * static_cast<std::size_t>(iv_length) && is_hex_text(iv);
}

// One PEM private key block in the form its writers give it, blank lines around it only: the
// begin line of a label we read; for a legacy encrypted RSA or EC key its two header lines and
// an empty line, nothing else; Base64 lines; the matching end line. OpenSSL's reader would skip
// text before the block, take more header lines and white space inside the Base64, each a
// place for a line that ssh's config reader acts on.
bool is_canonical_pem_text(std::string_view text) {
  const auto all_lines = key_text_lines(text);
  if (!all_lines) return false;
  auto lines = without_blank_ends(*all_lines);
  if (lines.size() < 3) return false;
  const auto label = armour_label(lines.front(), "BEGIN");
  if (!label || std::find(kLabels.begin(), kLabels.end(), *label) == kLabels.end() ||
      armour_label(lines.back(), "END") != label) {
    return false;
  }
  lines = lines.subspan(1, lines.size() - 2);
  if (lines.front() == kProcTypeEncrypted) {
    if (*label != "RSA PRIVATE KEY" && *label != "EC PRIVATE KEY") return false;
    if (lines.size() < 4 || !is_dek_info_line(lines[1]) || !lines[2].empty()) return false;
    lines = lines.subspan(3);
  }
  return is_canonical_base64(lines);
}

}  // namespace

void refuse_costly_pem_key(std::string_view text) {
  auto label = label_of(text);
  if (!label || *label != "ENCRYPTED PRIVATE KEY") return;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw AppError::other("key: out of memory");
  // Only the container is read here; what is wrong with a damaged one the reader reports.
  std::unique_ptr<X509_SIG, X509SigFree> sig(
      PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!sig) return;
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* data = nullptr;
  X509_SIG_get0(sig.get(), &algorithm, &data);
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  if (OBJ_obj2nid(object) == NID_pbes2) {
    auto pbe2 = algorithm_parameter<PBE2PARAM, Pbe2ParamFree>(algorithm, ASN1_ITEM_rptr(PBE2PARAM));
    if (!pbe2) return;
    X509_ALGOR_get0(&object, nullptr, nullptr, pbe2->keyfunc);
    if (OBJ_obj2nid(object) != NID_id_pbkdf2) return;
    auto pbkdf2 = algorithm_parameter<PBKDF2PARAM, Pbkdf2ParamFree>(pbe2->keyfunc,
                                                                    ASN1_ITEM_rptr(PBKDF2PARAM));
    if (pbkdf2) refuse_costly_iterations(pbkdf2->iter);
    return;
  }
  // The older schemes (PKCS#5 v1, PKCS#12) carry a salt and an iteration count.
  auto pbe = algorithm_parameter<PBEPARAM, PbeParamFree>(algorithm, ASN1_ITEM_rptr(PBEPARAM));
  if (pbe) refuse_costly_iterations(pbe->iter);
}

bool pem_is_encrypted(std::string_view text) {
  auto label = label_of(text);
  if (label && *label == "ENCRYPTED PRIVATE KEY") return true;
  auto header_end = text.find("\n\n");
  auto header_end_crlf = text.find("\r\n\r\n");
  auto head = text.substr(0, std::min(header_end, header_end_crlf));
  return head.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

std::optional<std::string> whole_pem_key_type(std::string_view text) {
  if (!is_canonical_pem_text(text)) return std::nullopt;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  const int read = PEM_read_bio(bio.get(), &name, &header, &data, &length);
  ERR_clear_error();
  const auto release = [](void* held) { OPENSSL_free(held); };
  std::unique_ptr<char, decltype(release)> held_name(name, release);
  std::unique_ptr<char, decltype(release)> held_header(header, release);
  std::unique_ptr<unsigned char, decltype(release)> held_data(data, release);
  if (read != 1 || length <= 0) return std::nullopt;
  const std::string_view label = name;
  if (std::find(kLabels.begin(), kLabels.end(), label) == kLabels.end()) return std::nullopt;
  if (label == "ENCRYPTED PRIVATE KEY") {
    if (*header != '\0') return std::nullopt;
    const unsigned char* at = data;
    std::unique_ptr<X509_SIG, X509SigFree> sig(d2i_X509_SIG(nullptr, &at, length));
    ERR_clear_error();
    if (!sig || at != data + length) return std::nullopt;
    return "";
  }
  if (*header != '\0') {
    if (label != "RSA PRIVATE KEY" && label != "EC PRIVATE KEY") return std::nullopt;
    EVP_CIPHER_INFO cipher{};
    const int known = PEM_get_EVP_CIPHER_INFO(header, &cipher);
    ERR_clear_error();
    if (known != 1 || cipher.cipher == nullptr) return std::nullopt;
    const int block = EVP_CIPHER_get_block_size(cipher.cipher);
    if (block <= 0 || length % block != 0) return std::nullopt;
    return label == "RSA PRIVATE KEY" ? "ssh-rsa" : "ecdsa-sha2-";
  }
  try {
    return read_pem_key(text, std::nullopt).public_key().algorithm;
  } catch (const AppError&) {
    return std::nullopt;
  }
}

PrivateKey read_pem_key(std::string_view text, std::optional<std::string_view> passphrase) {
  auto label = label_of(text);
  bool known = false;
  for (auto candidate : kLabels) known = known || (label && *label == candidate);
  if (!known) throw AppError::other("key: unsupported PEM block");
  refuse_costly_pem_key(text);

  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw AppError::other("key: out of memory");
  PassphraseSource source{passphrase};
  ERR_clear_error();
  EvpKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, passphrase_callback, &source));
  if (!key) {
    std::string reason = openssl_error_text("cannot decode the key");
    throw AppError::other(pem_is_encrypted(text) ? "key: wrong passphrase" : "key: " + reason);
  }
  return private_key_from_evp(key.get());
}

}  // namespace pel::ssh
