// The SSH binary encoding (RFC 4251: byte, uint32, uint64, string, mpint) that key blobs, key
// files, agent messages and SFTP packets are all made of: one reader and one writer for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pel::ssh {

using Bytes = std::vector<std::uint8_t>;

inline std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes to_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Wire data that ends early or holds a value the encoding forbids. Each reader's user turns it
// into its own failure (a key file's, an SFTP reply's).
class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads values in order from bytes it does not own; every read throws WireError when the data
// ends early.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  explicit WireReader(const Bytes& data) : data_(as_text(data)) {}

  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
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

// Appends values in order; each call gives the writer back, so a packet reads as one line.
class WireWriter {
 public:
  WireWriter& u8(std::uint8_t value);
  WireWriter& u32(std::uint32_t value);
  WireWriter& u64(std::uint64_t value);
  WireWriter& string(std::string_view value);
  WireWriter& string(const Bytes& value) { return string(as_text(value)); }
  // An mpint from a big-endian unsigned magnitude (leading zeros dropped, a 0 byte added when
  // the top bit is set).
  WireWriter& mpint(std::string_view magnitude);
  WireWriter& raw(std::string_view value);
  WireWriter& raw(const Bytes& value) { return raw(as_text(value)); }

  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  // The bytes behind a 4-byte length prefix.
  std::string framed() const;
  // A copy of the bytes as a byte vector.
  Bytes byte_vector() const { return to_bytes(bytes_); }

 protected:
  std::string bytes_;
};

}  // namespace pel::ssh
