// The one SSH wire encoding that key blobs, agent messages and SFTP packets share.
#include "ssh/ssh_wire.h"

#include <gtest/gtest.h>

#include <functional>

namespace pel::ssh {
namespace {

// Values go back out in the order they went in, since the bytes carry no type tags. rest() leaves
// its bytes unread: raw(4) after it still gets "tail", and the reader is at its end after that.
TEST(SshWire, WhatIsWrittenReadsBackInOrder) {
  WireWriter writer;
  writer.u8(0xFE).u32(0xDEADBEEF).u64(0x0102030405060708ULL).string(std::string("a\0b", 3));
  writer.mpint(std::string("\0\0\x80\x01", 4)).mpint("").raw("tail");
  // The explicit length keeps the NUL bytes: 1+4+8+7+7+4+4 = 35. The mpint 00 00 80 01 loses its
  // leading zeros and gets one back, as the top bit of 0x80 would otherwise make it negative. The
  // literal is split because a hex escape would swallow the "a" after \x03.
  EXPECT_EQ(writer.bytes(), std::string("\xFE"
                                        "\xDE\xAD\xBE\xEF"
                                        "\x01\x02\x03\x04\x05\x06\x07\x08"
                                        "\0\0\0\x03"
                                        "a\0b"
                                        "\0\0\0\x03\0\x80\x01"
                                        "\0\0\0\0"
                                        "tail",
                                        35));
  // 0x23 is 35: the frame length does not count its own four bytes.
  EXPECT_EQ(writer.framed(), std::string("\0\0\0\x23", 4) + writer.bytes());
  EXPECT_EQ(as_text(writer.byte_vector()), writer.bytes());

  WireReader reader(writer.bytes());
  EXPECT_EQ(reader.u8(), 0xFE);
  EXPECT_EQ(reader.u32(), 0xDEADBEEFu);
  EXPECT_EQ(reader.u64(), 0x0102030405060708ULL);
  EXPECT_EQ(reader.string(), std::string_view("a\0b", 3));
  EXPECT_EQ(reader.mpint(), std::string_view("\x80\x01", 2));
  EXPECT_EQ(reader.mpint(), "");
  EXPECT_EQ(reader.rest(), "tail");
  EXPECT_EQ(reader.raw(4), "tail");
  EXPECT_TRUE(reader.at_end());
}

TEST(SshWire, DataThatEndsEarlyOrIsMalformedIsAWireError) {
  struct Case {
    const char* label;
    std::string data;
    std::function<void(WireReader&)> read;
  };
  // The truncated inputs are each one byte short. For the length FF FF FF FF, offset plus length
  // in 32 bits would wrap from 4 to 3 and seem to fit.
  const Case cases[] = {
      {"no byte", "", [](WireReader& r) { r.u8(); }},
      {"three bytes of a uint32", std::string("\0\0\0", 3), [](WireReader& r) { r.u32(); }},
      {"seven bytes of a uint64", std::string(7, '\0'), [](WireReader& r) { r.u64(); }},
      {"a string longer than the rest",
       std::string("\0\0\0\x05"
                   "abcd",
                   8),
       [](WireReader& r) { r.string(); }},
      {"a length near 4 GiB", "\xFF\xFF\xFF\xFF", [](WireReader& r) { r.string(); }},
      {"a negative mpint", std::string("\0\0\0\x01\x80", 5), [](WireReader& r) { r.mpint(); }},
      {"more raw bytes than there are", "ab", [](WireReader& r) { r.raw(3); }},
  };
  for (const auto& c : cases) {
    WireReader reader(c.data);
    EXPECT_THROW(c.read(reader), WireError) << c.label;
  }
}

}  // namespace
}  // namespace pel::ssh
