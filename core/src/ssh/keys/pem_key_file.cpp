#include "ssh/keys/pem_key_file.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <array>
#include <cstring>

#include "ssh/keys/evp_key.h"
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

}  // namespace

bool pem_is_encrypted(std::string_view text) {
  auto label = label_of(text);
  if (label && *label == "ENCRYPTED PRIVATE KEY") return true;
  auto header_end = text.find("\n\n");
  auto header_end_crlf = text.find("\r\n\r\n");
  auto head = text.substr(0, std::min(header_end, header_end_crlf));
  return head.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

PrivateKey read_pem_key(std::string_view text, std::optional<std::string_view> passphrase) {
  auto label = label_of(text);
  bool known = false;
  for (auto candidate : kLabels) known = known || (label && *label == candidate);
  if (!known) throw AppError::other("key: unsupported PEM block");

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
