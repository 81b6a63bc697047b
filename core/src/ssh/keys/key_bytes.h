// What key files and key blobs are made of besides the SSH wire encoding: a byte buffer that
// wipes itself and a wire writer that does the same, for anything that holds key secrets, the
// one failure of malformed key data, and standard Base64.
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

namespace pel::ssh {

// Bytes that are overwritten with zeros when released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return as_text(bytes_); }
  void wipe();

 private:
  Bytes bytes_;
};

// Overwrites a text's characters with zeros (the text keeps its length).
void wipe_text(std::string& text);

// A wire writer for key secrets: what it wrote is overwritten with zeros when it goes.
class SecretWireWriter : public WireWriter {
 public:
  SecretWireWriter() = default;
  SecretWireWriter(const SecretWireWriter&) = delete;
  SecretWireWriter& operator=(const SecretWireWriter&) = delete;
  ~SecretWireWriter() { wipe_text(bytes_); }

  SecretBytes secret() const { return SecretBytes(std::string_view(bytes_)); }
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
