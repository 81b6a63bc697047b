// The SSH binary encodings that key files and key blobs are made of (uint32, string, mpint),
// standard Base64; key secrets live in the wiping buffers of util/secret_bytes.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/base64.h"
#include "util/secret_bytes.h"

namespace pel::ssh {

using Bytes = std::vector<std::uint8_t>;

using pel::SecretBytes;
using pel::wipe_text;

// Reads the SSH wire encoding; every read throws AppError other("key: ...") when the data ends
// early, so a truncated or corrupt blob is one failure.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  explicit WireReader(const Bytes& data)
      : data_(reinterpret_cast<const char*>(data.data()), data.size()) {}

  std::uint32_t u32();
  std::string_view string();
  std::string_view raw(std::size_t count);
  // An mpint's magnitude without leading zero bytes; a negative value is refused.
  std::string_view mpint();
  bool at_end() const { return offset_ == data_.size(); }
  std::size_t remaining() const { return data_.size() - offset_; }
  std::string_view rest() const { return data_.substr(offset_); }

 private:
  std::string_view data_;
  std::size_t offset_ = 0;
};

class WireWriter {
 public:
  void u32(std::uint32_t value);
  void string(std::string_view value);
  void string(const Bytes& value) {
    string(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  }
  // An mpint from a big-endian unsigned magnitude (leading zeros dropped, a 0 byte added when
  // the top bit is set).
  void mpint(std::string_view magnitude);
  void raw(std::string_view value);
  void raw(const Bytes& value) {
    raw(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  }
  SecretBytes& buffer() { return buffer_; }
  Bytes take() { return std::move(buffer_.bytes()); }

 private:
  SecretBytes buffer_;
};

inline std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes to_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

using pel::base64_encode;
inline std::string base64_encode(const Bytes& bytes) {
  return pel::base64_encode(as_text(bytes));
}
// Standard Base64 with padding; white space is not allowed. Nothing when the text is not valid.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace pel::ssh
