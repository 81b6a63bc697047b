/*
 * Pins the exact text that to_stored_document and to_compact_json write, by comparing whole
 * strings instead of parsing the output back. The stored form is indented by two spaces and ends
 * in a line feed; the compact form has neither. Because the expected bytes are literals, a change
 * in key order, spacing, escaping or number format shows up here as a failure.
 */
#include "util/json_write.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pel {
namespace {

// Keys are expected in the order they were inserted, from "version" to "updatedAt", not sorted.
// Empty containers stay on one line as [] and {}, while a filled array puts each element on a line
// of its own.
TEST(StoredDocument, GoldenBytesOfAStoreShapedDocument) {
  ojson document;
  document["version"] = 1;
  document["theme"] = "pel-dark";
  document["fontSize"] = 13.0;
  document["lineHeight"] = 1.2;
  document["scrollback"] = 10000;
  document["cursorBlink"] = true;
  document["group"] = nullptr;
  document["tags"] = ojson::array();
  document["hosts"] = ojson::object();
  // In nlohmann::json a braced list of pairs that each start with a string becomes an object, so
  // the inner ojson is {"id": ..., "names": ...}. The explicit ojson::array around it makes a
  // one-element list of that object.
  document["groups"] = ojson::array({ojson{{"id", "g1"}, {"names", ojson::array({"a", "b"})}}});
  document["updatedAt"] = 1700000000123;

  EXPECT_EQ(to_stored_document(document),
            "{\n"
            "  \"version\": 1,\n"
            "  \"theme\": \"pel-dark\",\n"
            "  \"fontSize\": 13.0,\n"
            "  \"lineHeight\": 1.2,\n"
            "  \"scrollback\": 10000,\n"
            "  \"cursorBlink\": true,\n"
            "  \"group\": null,\n"
            "  \"tags\": [],\n"
            "  \"hosts\": {},\n"
            "  \"groups\": [\n"
            "    {\n"
            "      \"id\": \"g1\",\n"
            "      \"names\": [\n"
            "        \"a\",\n"
            "        \"b\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"updatedAt\": 1700000000123\n"
            "}\n");
}

TEST(StoredDocument, StringsUseShortEscapesLowerCaseHexAndRawUtf8) {
  struct Case {
    const char* label;
    std::string text;
    const char* written;
  };
  // The written text includes the quotes but not the final line feed. The control-character case
  // passes a length of 4 because its text starts with a NUL. The literal after \xFF is split
  // because "b" is a hex digit and would join the escape. ED A0 80 gives three U+FFFD, one for
  // each byte.
  const Case cases[] = {
      {"short forms", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"quote and reverse solidus", "a\"b\\c/d", R"("a\"b\\c/d")"},
      {"other controls in lower-case hex", std::string("\x00\x01\x1b\x1f", 4),
       R"("\u0000\u0001\u001b\u001f")"},
      {"DEL and C1 controls are not escaped", "\x7f\xC2\x85", "\"\x7f\xC2\x85\""},
      {"non-ASCII as UTF-8", "Привет ✓ \xF0\x9F\x98\x80", "\"Привет ✓ \xF0\x9F\x98\x80\""},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xFF"
       "b\xC3",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
      {"a lone surrogate encoding becomes U+FFFD", "\xED\xA0\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(to_stored_document(ojson(c.text)), std::string(c.written) + "\n");
    EXPECT_EQ(to_compact_json(ojson::array({c.text})), "[" + std::string(c.written) + "]");
  }
  // Keys are written by the same rules, also when they are not valid UTF-8.
  ojson keyed;
  keyed["p\xFFth\t"] = 1;
  EXPECT_EQ(to_stored_document(keyed), "{\n  \"p\xEF\xBF\xBDth\\t\": 1\n}\n");
}

TEST(StoredDocument, NumbersKeepTheirKind) {
  struct Case {
    ojson value;
    const char* written;
  };
  // 13.0 and 13 differ only in type, and the fraction must survive so that a floating-point value
  // does not read back as an integer. The two extremes would lose digits if they passed through a
  // double. The smallest int64 is spelled as a subtraction because 9223372036854775808 does not
  // fit a signed 64-bit literal.
  const Case cases[] = {
      {13.0, "13.0"},
      {1.2, "1.2"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {13, "13"},
      {-1, "-1"},
      {18446744073709551615ull, "18446744073709551615"},
      {std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact_json(c.value), c.written);
  }
}

}  // namespace
}  // namespace pel
