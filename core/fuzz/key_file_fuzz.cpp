// Key files (OpenSSH, PEM, PuTTY private keys and public key lines): any text is told apart,
// inspected and loaded, or refused, and searched for key material, without a crash. Without a
// passphrase nothing is decrypted, so the key derivations (costly by design) stay out of the loop.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/keys/key_file.h"
#include "ssh/keys/key_material.h"
#include "ssh/keys/public_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto format = pel::ssh::detect_key_format(text)) {
    auto inspection = pel::ssh::inspect_private_key(text, *format);
    if (inspection.public_key) (void)pel::ssh::public_key_facts(*inspection.public_key);
  }
  (void)pel::ssh::holds_private_key_material(text);
  auto load = pel::ssh::load_private_key(text, std::nullopt);
  (void)load;
  if (auto key = pel::ssh::parse_public_key_line(text)) {
    (void)pel::ssh::public_key_facts(*key);
    (void)pel::ssh::public_key_line(*key);
  }
  return 0;
}
