// What key files and key blobs are made of besides the SSH wire encoding: a wire writer that
// wipes what it wrote, for anything that holds key secrets (their buffers are the wiping ones
// of util/secret_bytes.h), the one failure of malformed key data, and standard Base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/ssh_wire.h"
#include "util/app_error.h"
#include "util/base64.h"
#include "util/secret_bytes.h"

namespace pel::ssh {

using pel::SecretBytes;
using pel::wipe_text;

// A wire writer for key secrets: what it wrote is overwritten with zeros when it goes.
class SecretWireWriter : public WireWriter {
 public:
  SecretWireWriter() = default;
  SecretWireWriter(const SecretWireWriter&) = delete;
  SecretWireWriter& operator=(const SecretWireWriter&) = delete;
  ~SecretWireWriter() { wipe_text(bytes_); }

  SecretBytes secret() const {
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size());
  }
};

// Runs `read` over the wire data of a key: data that ends early or is malformed is the key
// failure other "key: invalid format"; the failures `read` names itself pass.
template <class Read>
auto read_key_wire(Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const WireError&) {
    throw AppError::other("key: invalid format");
  }
}

using pel::base64_encode;
inline std::string base64_encode(const Bytes& bytes) {
  return pel::base64_encode(as_text(bytes));
}
// Standard Base64 with padding; white space is not allowed. Nothing when the text is not valid.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace pel::ssh
