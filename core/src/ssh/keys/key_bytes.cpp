/*
 * Decodes standard Base64 through libsodium and accepts a text only when it is valid to its last
 * character.
 */
#include "ssh/keys/key_bytes.h"

#include <sodium.h>

namespace pel::ssh {

std::optional<Bytes> base64_decode(std::string_view text) {
  // Three bytes per four characters, rounded up for an incomplete last group.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium may stop at a foreign character and still succeed, so the end
  // is compared as well.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace pel::ssh
