#include "util/json_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>

#include "support/process.h"

namespace pel {
namespace {

using ::testing::HasSubstr;

// A record shaped like the stores' reading records: every field has a default.
struct Sample {
  std::string name = "default";
  std::uint16_t port = 22;
  std::vector<std::string> tags;
  std::map<std::string, std::int64_t> counts;

  static Sample from_json(const JsonValue& value) {
    Sample out;
    out.name = read_member_or<std::string>(value, "name", out.name);
    out.port = read_member_or<std::uint16_t>(value, "port", out.port);
    out.tags = read_member_or<std::vector<std::string>>(value, "tags", out.tags);
    out.counts = read_member_or<std::map<std::string, std::int64_t>>(value, "counts", out.counts);
    return out;
  }
};

JsonValue root_of(const JsonDocument& document) {
  return JsonValue(document.value, "",
                   std::make_shared<const std::set<std::string>>(document.repeated));
}

Sample read_sample(std::string_view text) {
  auto document = parse_json_document(text);
  return read_json<Sample>(root_of(document));
}

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const JsonError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(StrictJson, DocumentsThatAreNotOneCompleteValueAreRefused) {
  struct Case {
    const char* label;
    std::string text;
    const char* message_part;
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"empty", "", "empty"},
      {"blank", " \r\n\t ", "empty"},
      {"trailing text", "{} x", "expected end of input"},
      {"second value", "{}{}", "expected end of input"},
      {"unclosed", "{\"a\": 1", "line 1"},
      {"invalid UTF-8 in a string", "\"\xFF\"", "UTF-8"},
      {"comment", "{} // x", "expected end of input"},
      // The library stops at a NUL byte as though the text ended there.
      {"text after a NUL byte", std::string("{\"a\":[1]}\0 anything", 19),
       "parse error at line 1, column 10: syntax error while parsing value - unexpected NUL "
       "byte; expected end of input"},
      {"a NUL byte after the value", std::string("[1]\0", 4), "unexpected NUL byte"},
      {"a NUL byte between tokens", std::string("[1\0]", 4), "expected ']'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT(error_of([&] { parse_json_document(c.text); }), HasSubstr(c.message_part));
  }
  // White space around the value is fine.
  EXPECT_TRUE(parse_json_document(" \n{ }\r\n\t").value.is_object());
}

TEST(StrictJson, RepeatedKeysRefuseAFieldButLetAMapKeepTheLaterEntry) {
  EXPECT_EQ(error_of([] { read_sample(R"({"name": "a", "name": "b"})"); }),
            "duplicate field `name`");
  // A repeated field nobody reads does not matter.
  EXPECT_EQ(read_sample(R"({"extra": 1, "extra": 2, "name": "n"})").name, "n");

  Sample sample = read_sample(R"({"counts": {"web": 1, "db": 2, "web": 3}})");
  EXPECT_EQ(sample.counts, (std::map<std::string, std::int64_t>{{"db", 2}, {"web", 3}}));

  // Repeats are told apart by where they sit: inside an array element, and across keys that
  // hold a slash or a tilde.
  auto document = parse_json_document(R"([{"a": 1}, {"a": 1, "a": 2}])");
  auto elements = root_of(document).elements();
  EXPECT_EQ(elements[0].required("a").as_int<int>(), 1);
  EXPECT_EQ(error_of([&] { elements[1].member("a"); }), "duplicate field `a`");

  auto tricky = parse_json_document(R"({"a/b": 1, "a": {"b": 1, "b": 2}, "~1": 3, "/": 4})");
  auto root = root_of(tricky);
  EXPECT_EQ(root.required("a/b").as_int<int>(), 1);
  EXPECT_EQ(root.required("~1").as_int<int>(), 3);
  EXPECT_EQ(root.required("/").as_int<int>(), 4);
  EXPECT_EQ(error_of([&] { root.required("a").member("b"); }), "duplicate field `b`");
}

TEST(StrictJson, DocumentsNestedDeeperThanSixtyFourLevelsAreRefused) {
  auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  EXPECT_NO_THROW(parse_json_document(nested(64)));
  for (std::size_t levels : {65, 40000}) {
    try {
      parse_json_document(nested(levels));
      ADD_FAILURE() << levels << " levels were read";
    } catch (const JsonError& e) {
      EXPECT_STREQ(e.what(),
                   "recursion limit exceeded: arrays and objects nest deeper than 64 levels");
    }
  }
}

TEST(StrictJson, DeepDocumentsCostTheSameAtEveryLevel) {
  // 40,000 levels: each level's pointer once spelled out the whole path above it, so memory
  // grew with the square of the depth (gigabytes here). The growth of the peak resident size is
  // measured in a child, whose peak starts at this process's size.
  constexpr std::size_t kLevels = 40000;
  std::string text;
  for (std::size_t i = 0; i < kLevels; ++i) text += "{\"a\":";
  text += "{\"k\":1,\"k\":2}" + std::string(kLevels, '}');
  std::string deepest;
  for (std::size_t i = 0; i < kLevels; ++i) deepest += "/a";
  const std::string report = test::run_in_child([&] {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    auto document = parse_json_document(text, kLevels + 1);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const bool pointer_right = document.repeated == std::set<std::string>{deepest + "/k"};
    return std::to_string((after.ru_maxrss - before.ru_maxrss) / 1024) + " MB" +
           (pointer_right ? "" : ", wrong repeated pointer");
  });
  ASSERT_TRUE(report.ends_with(" MB")) << report;
  EXPECT_LT(std::stol(report), 50) << report;
}

// Texts from outside (read under a memory bound) may put only so much white space between two
// tokens; our own files, and documents indented as any writer indents them, read as before.
TEST(StrictJson, WhiteSpaceBetweenTokensIsBoundedInTextsFromOutside) {
  constexpr std::size_t kBound = 1024 * 1024;
  // Nested near the depth limit, indented by four spaces, by tabs, and with CRLF line ends.
  nlohmann::json nested = {{"name", "web"}, {"ports", {22, 2222}}};
  for (int level = 0; level < 30; ++level) nested = {{"level", level}, {"inner", {nested, true}}};
  std::string crlf;
  for (char c : nested.dump(4)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const auto& text : {nested.dump(4), nested.dump(1, '\t'), crlf}) {
    EXPECT_EQ(parse_json_document(text, kMaxJsonDepth, kBound).value, nested);
  }
  const std::string at_bound = "[1," + std::string(kMaxJsonWhiteSpace, '\n') + "2]";
  EXPECT_EQ(parse_json_document(at_bound, kMaxJsonDepth, kBound).value, nlohmann::json({1, 2}));

  const std::string too_much = "too large: a run of white space longer than 4096 characters";
  struct Case {
    const char* label;
    std::string text;
    std::size_t bound;
    std::string message;
  };
  // Null after null, each after 1,000 line breaks: the run an error would quote never ends.
  std::string nulls = "[null";
  for (int i = 0; i < 100; ++i) nulls += ",null" + std::string(1000, '\n');
  const Case cases[] = {
      {"spaces before a value", "[" + std::string(kMaxJsonWhiteSpace + 1, ' ') + "1]", kBound,
       too_much},
      {"line breaks after the document", "{}" + std::string(100'000, '\n'), kBound, too_much},
      {"tabs and CRLF between a key and its value",
       "{\"a\":" + std::string(kMaxJsonWhiteSpace - 3, '\t') + "\r\n\r\n1}", kBound, too_much},
      // Refused for the byte, quoting what was read before it by an excerpt.
      {"line breaks between values, before a bad byte", nulls + "!", 256 * 1024,
       "parse error at line 100001, column 1: syntax error while parsing array - invalid "
       "literal; last read: '\u2026<U+000A><U+000A><U+000A><U+000A><U+000A><U+000A><U+000A>"
       "<U+000A><U+000A>!'; expected ']'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_of([&] { parse_json_document(c.text, kMaxJsonDepth, c.bound); }), c.message);
  }
  // Our own files are read as their writer made them.
  EXPECT_TRUE(parse_json_document(cases[1].text).value.is_object());
}

// A syntax error quotes the text the parser read since the latest string or number began,
// each control byte spelled "<U+000A>": a long run is quoted by its last characters, where the
// fault lies, in texts from outside and in our own files alike. The whole text is checked
// before any of it is read into a value: even under a bound smaller than a string, the refusal
// is the fault. A fault the parser finds between tokens names the token and quotes nothing.
TEST(StrictJson, SyntaxErrorsQuoteTheEndOfALongRun) {
  const auto repeated = [](const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
  };
  const std::string long_string = "[\"" + std::string(100'000, 'x');
  struct Case {
    const char* label;
    std::string text;
    const char* position;
    // The end of the excerpt, with the quote's closing mark; nothing where the message names
    // an unexpected token instead.
    const char* quote_end;
    bool in_a_string = true;
  };
  const Case cases[] = {
      {"line breaks before a bad byte", std::string(4000, '\n') + "!", "line 4001, column 1",
       "<U+000A><U+000A>!'", false},
      {"spaces before a bad byte", "[" + std::string(4000, ' ') + "!]", "line 1, column 4002",
       "    !'", false},
      {"a long string with a control byte", long_string + "\x01\"]", "line 1, column 100003",
       "xxx<U+0001>'"},
      {"a long string cut short by the end", long_string, "line 1, column 100003", "xxx'"},
      {"a long string with a bad escape", long_string + "\\q\"]", "line 1, column 100004",
       "xxx\\q'"},
      {"a long string with a byte that is not UTF-8", long_string + "\xC3(\"]",
       "line 1, column 100004", "xxx\uFFFD('"},
      {"a long string before a bad byte", long_string + "\" !]", "line 1, column 100005",
       "xxx\" !'"},
      {"a long string, a comma and a bad byte", long_string + "\", !]", "line 1, column 100006",
       "xxx\", !'"},
      {"a long string left open by the end", long_string + "\"", "line 1, column 100004", nullptr},
      {"a long text of two-byte characters", "[\"" + repeated("\u00e9", 50'000) + "\x02\"]",
       "line 1, column 100003", "\u00e9\u00e9<U+0002>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::size_t> bounds = {kNoJsonMemoryLimit, std::size_t{64} * 1024 * 1024};
    if (c.in_a_string) bounds.push_back(16 * 1024);
    for (std::size_t bound : bounds) {
      const std::string message =
          error_of([&] { parse_json_document(c.text, kMaxJsonDepth, bound); });
      EXPECT_LT(message.size(), 1000u) << message.substr(0, 1000);
      EXPECT_THAT(message, HasSubstr(c.position));
      if (c.quote_end) {
        EXPECT_THAT(message, HasSubstr("last read: '\u2026"));
        EXPECT_THAT(message, HasSubstr(c.quote_end));
      } else {
        EXPECT_THAT(message, ::testing::EndsWith("unexpected end of input; expected ']'"));
      }
      EXPECT_NO_THROW(nlohmann::json(message).dump()) << "the excerpt is cut between characters";
    }
  }
  // Our own files bound no number's length: one too large for a double is quoted by its end.
  const std::string overflow =
      error_of([] { parse_json_document("[1" + std::string(100'000, '0') + "]"); });
  EXPECT_LT(overflow.size(), 1000u) << overflow.substr(0, 1000);
  EXPECT_EQ(overflow, "number overflow parsing '\u2026" + std::string(80, '0') + "'");
  // A short run is quoted whole.
  EXPECT_EQ(error_of([] { parse_json_document("[1,\n x]"); }),
            "parse error at line 2, column 2: syntax error while parsing value - invalid literal; "
            "last read: '1,<U+000A> x'");
}

// How a text reads: nothing when it reads, else the category, line and column of its refusal.
using Refusal = std::optional<std::tuple<JsonErrorCategory, std::size_t, std::size_t>>;

// nlohmann's own parser, which the reader must follow exactly: it refuses a text at a byte (one
// past the end when the text ends too soon), placed as the reader places its syntax errors.
Refusal parser_refusal(const std::string& text) {
  // Told of the error rather than thrown it: the cases are many.
  struct ErrorAt : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
      byte = position;
      return false;
    }
    std::optional<std::size_t> byte;
  } sax;
  nlohmann::json::sax_parse(text, &sax);
  // The parser takes a NUL byte after the value as the end of the text; the reader refuses
  // the byte.
  if (!sax.byte && text.find('\0') != std::string::npos) sax.byte = text.find('\0') + 1;
  if (!sax.byte) return std::nullopt;
  const std::string_view read(text.data(), std::min(*sax.byte, text.size()));
  const auto line_start = read.rfind('\n');
  return std::tuple{
      *sax.byte > text.size() ? JsonErrorCategory::eof : JsonErrorCategory::syntax,
      1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n')),
      line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1};
}

// Strings and the tokens after them are read by the parser's own rules: a text it reads is read
// the same, every escape, surrogate pair and UTF-8 character included, and a text it refuses is
// refused at the same place and in the parser's words. The whole text is checked before any of
// it is read into a value: so under a bound far smaller than the string, the refusal is still
// that fault, with a short message.
TEST(StrictJson, StringsAreReadByTheParsersRulesAndRefusedBeforeTheyAreCopied) {
  constexpr std::size_t kBound = 64 * 1024;
  const std::string read[] = {
      R"(["\" \\ \/ \b \f \n \r \t"])",
      R"(["\u0000 \u001F \u00e9 \uFFFF \uD83D\uDE00 \udbff\udfff \uE000"])",
      // The first and last characters of each UTF-8 length, and on each side of the surrogates.
      "[\"\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF "
      "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"]",
      "{\"a\" : \"b\" ,\n\"c\":[\"d\",{\"e\":\"f\"},\"\",null] , \"g\":\"h\"}\n",
      "\"a string alone\"",
  };
  for (const auto& text : read) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_json_document(text, kMaxJsonDepth, kBound).value, nlohmann::json::parse(text));
  }

  const auto reader_refusal = [](const std::string& text) -> Refusal {
    try {
      parse_json_document(text, kMaxJsonDepth, kBound);
      return std::nullopt;
    } catch (const JsonError& e) {
      return std::tuple{e.category(), e.line(), e.column()};
    }
  };
  // Every byte in a string, every byte after a backslash, every byte that may begin a character
  // followed by the edges of the ranges a following byte may lie in, and every three tokens after
  // a string wherever it stands: the reader and the parser agree on every one. The strings are
  // longer than an excerpt, which a fault's message quotes of them.
  const std::string chars(100, 'x');
  const auto in_string = [&](std::initializer_list<int> bytes) {
    std::string text = "[\"" + chars;
    for (int byte : bytes) text += static_cast<char>(byte);
    return text + "\"]";
  };
  const int edges[] = {0x00, 0x1F, 0x20, '"',  '\\', 0x7F, 0x80,
                       0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::vector<std::string> texts;
  for (int first = 0; first < 256; ++first) {
    texts.push_back(in_string({first}));
    texts.push_back(in_string({'\\', first}));
  }
  for (int first = 0x80; first < 0x100; ++first) {
    for (int second : edges) {
      texts.push_back(in_string({first, second}));
      for (int third : edges) {
        if (first >= 0xE0 && second >= 0x80 && second <= 0xBF)
          texts.push_back(in_string({first, second, third}));
        for (int fourth : edges) {
          if (first >= 0xF0 && second >= 0x80 && second <= 0xBF && (third == 0x80 || third == 0xBF))
            texts.push_back(in_string({first, second, third, fourth}));
        }
      }
    }
  }
  const std::string tokens[] = {
      ",", ":", "]", "}", "[", "{", "true", "tru", "x", " ", "\"b\"", "1", std::string(1, '\0'),
      ""};
  for (const char* before : {"", "[", "{", "{\"k\":", "[1,", "[1 "}) {
    for (const auto& one : tokens) {
      for (const auto& two : tokens) {
        for (const auto& three : tokens)
          texts.push_back(before + ("\"" + chars + "\"" + one + two + three));
      }
    }
  }
  std::vector<std::string> disagreements;
  for (const auto& text : texts) {
    if (reader_refusal(text) != parser_refusal(text) && disagreements.size() < 10)
      disagreements.push_back(nlohmann::json(text).dump());
  }
  EXPECT_THAT(disagreements, ::testing::IsEmpty());

  // Each fault after a megabyte of string; the parser is asked about the same text with a short
  // string, whose refusal lies as many bytes earlier on the first line.
  constexpr std::size_t kLong = 1024 * 1024, kShort = 8;
  struct Case {
    std::string before, after;  // around the string's characters
    // What the parser was reading, and what it found there.
    std::string fault;
  };
  const Case refused[] = {
      {"[\"", "\x01\"]",
       "value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last "
       "read: '\u2026"},
      {"[\"", "\n\"]",
       "value - invalid string: control character U+000A (LF) must be escaped to \\u000A or "
       "\\n; last read: '\u2026"},
      {"[\"", "", "value - invalid string: missing closing quote; last read: '\u2026"},
      {"[\"", "\\", "value - invalid string: forbidden character after backslash; last read: '"},
      {"[\"", "\\q\"]", "value - invalid string: forbidden character after backslash; last read"},
      {"[\"", "\\u12g4\"]", "value - invalid string: '\\u' must be followed by 4 hex digits"},
      {"[\"", "\\uDC00\"]",
       "value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
      {"[\"", "\\uD800x\"]",
       "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"[\"", "\\uD800\\u0041\"]",
       "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"[\"", "\xFF\"]", "value - invalid string: ill-formed UTF-8 byte; last read: '\u2026"},
      {"[\"", "\xC0\x80\"]", "value - invalid string: ill-formed UTF-8 byte"},      // overlong
      {"[\"", "\xE0\x80\x80\"]", "value - invalid string: ill-formed UTF-8 byte"},  // overlong
      {"[\"", "\xED\xA0\x80\"]", "value - invalid string: ill-formed UTF-8 byte"},  // a surrogate
      {"[\"", "\xF4\x90\x80\x80\"]",
       "value - invalid string: ill-formed UTF-8 byte"},  // past U+10FFFF
      {"[\"", "\xC3\"]", "value - invalid string: ill-formed UTF-8 byte"},
      {"[\"", "\" !]",
       "array - invalid literal; last read: '\u2026" + std::string(77, 'x') +
           "\" !'; expected ']'"},
      {"[\"", "\", tru!]",
       "value - invalid literal; last read: '\u2026" + std::string(73, 'x') + "\", tru!'"},
      {"[\"", "\"", "array - unexpected end of input; expected ']'"},
      {"[\"", "\"" + std::string(1, '\0') + "]", "array - unexpected end of input; expected ']'"},
      {"[\"", "\",]", "value - unexpected ']'; expected '[', '{', or a literal"},
      {"[\"", "\" true]", "array - unexpected true literal; expected ']'"},
      {"{\"", "\"}", "object separator - unexpected '}'; expected ':'"},
      {"[1 \"", "\"]", "array - unexpected string literal; expected ']'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.fault);
    auto expected = parser_refusal(c.before + std::string(kShort, 'x') + c.after);
    ASSERT_TRUE(expected);
    if (std::get<1>(*expected) == 1) std::get<2>(*expected) += kLong - kShort;
    std::string message;
    try {
      parse_json_document(c.before + std::string(kLong, 'x') + c.after, kMaxJsonDepth, kBound);
      ADD_FAILURE() << "read";
    } catch (const JsonError& e) {
      message = e.what();
      EXPECT_EQ(Refusal(std::tuple{e.category(), e.line(), e.column()}), expected);
    }
    EXPECT_THAT(message, HasSubstr(": syntax error while parsing " + c.fault));
    EXPECT_LT(message.size(), 1000u) << message.substr(0, 1000);
    EXPECT_NO_THROW(nlohmann::json(message).dump()) << "the quote is not text";
  }
}

TEST(StrictJson, UnknownKeysAreIgnoredAndMissingOnesTakeDefaults) {
  Sample sample = read_sample(R"({"version": 1, "colour": "red", "port": 2222})");
  EXPECT_EQ(sample.name, "default");
  EXPECT_EQ(sample.port, 2222);
  EXPECT_TRUE(sample.tags.empty());
  EXPECT_EQ(read_sample("{}").port, 22);
  EXPECT_EQ(error_of([] { root_of(parse_json_document("{}")).required("host"); }),
            "missing field `host`");
}

TEST(StrictJson, IntegersMustFitTheirTypeExactly) {
  struct Case {
    const char* text;
    std::function<void(const JsonValue&)> read;
    const char* error;  // empty when the value must be accepted
  };
  auto u8 = [](const JsonValue& v) { v.as_int<std::uint8_t>(); };
  auto u16 = [](const JsonValue& v) { v.as_int<std::uint16_t>(); };
  auto u32 = [](const JsonValue& v) { v.as_int<std::uint32_t>(); };
  auto u64 = [](const JsonValue& v) { v.as_int<std::uint64_t>(); };
  auto i32 = [](const JsonValue& v) { v.as_int<std::int32_t>(); };
  auto i64 = [](const JsonValue& v) { v.as_int<std::int64_t>(); };
  const Case cases[] = {
      {"255", u8, ""},
      {"256", u8, "invalid value: integer `256`, expected u8"},
      {"-1", u8, "invalid value: integer `-1`, expected u8"},
      {"65535", u16, ""},
      {"65536", u16, "invalid value: integer `65536`, expected u16"},
      {"4294967295", u32, ""},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"-4294967296", u32, "invalid value: integer `-4294967296`, expected u32"},
      {"18446744073709551615", u64, ""},
      {"-1", u64, "invalid value: integer `-1`, expected u64"},
      {"18446744073709551616", u64, "invalid type: floating point"},
      {"-2147483648", i32, ""},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32"},
      {"9223372036854775808", i32, "invalid value: integer `9223372036854775808`, expected i32"},
      {"-9223372036854775808", i64, ""},
      {"9223372036854775807", i64, ""},
      {"9223372036854775808", i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.5", u32, "invalid type: floating point `1.5`, expected an integer"},
      {"1.0", i64, "invalid type: floating point `1.0`, expected an integer"},
      {"1e2", u8, "invalid type: floating point"},
      {"\"5\"", u32, "invalid type: string \"5\", expected an integer"},
      {"true", i64, "invalid type: boolean `true`, expected an integer"},
      {"null", u16, "invalid type: null, expected an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = parse_json_document(c.text);
    std::string error = error_of([&] { c.read(root_of(document)); });
    if (*c.error == '\0') {
      EXPECT_EQ(error, "(no error)");
    } else {
      EXPECT_THAT(error, HasSubstr(c.error));
    }
  }
  EXPECT_EQ(JsonValue(nlohmann::json::parse("18446744073709551615")).as_int<std::uint64_t>(),
            18446744073709551615ull);
  EXPECT_EQ(JsonValue(nlohmann::json::parse("-9223372036854775808")).as_int<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
}

TEST(StrictJson, WrongTypesNameWhatWasFoundAndWhatWasExpected) {
  struct Case {
    const char* text;
    std::function<void(const JsonValue&)> read;
    const char* error;
  };
  const Case cases[] = {
      {"5", [](const JsonValue& v) { v.as_string(); },
       "invalid type: integer `5`, expected a string"},
      {"\"x\"", [](const JsonValue& v) { v.as_bool(); },
       "invalid type: string \"x\", expected a boolean"},
      {"{}", [](const JsonValue& v) { v.elements(); }, "invalid type: map, expected a sequence"},
      {"[]", [](const JsonValue& v) { v.member("a"); }, "invalid type: sequence, expected a map"},
      {"null", [](const JsonValue& v) { v.as_string(); }, "invalid type: null, expected a string"},
      {"\"1\"", [](const JsonValue& v) { v.as_double(); },
       "invalid type: string \"1\", expected f64"},
      {R"({"tags": "a"})", [](const JsonValue& v) { read_json<Sample>(v); },
       "invalid type: string \"a\", expected a sequence"},
      {R"({"tags": [1]})", [](const JsonValue& v) { read_json<Sample>(v); },
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = parse_json_document(c.text);
    EXPECT_EQ(error_of([&] { c.read(root_of(document)); }), c.error);
  }
  // Optionals read null as absent; a double takes an integer.
  auto document = parse_json_document(R"({"a": null, "b": 3})");
  EXPECT_FALSE(read_member<std::optional<std::string>>(root_of(document), "a").has_value());
  EXPECT_EQ(read_member<double>(root_of(document), "b"), 3.0);
}

TEST(StrictJson, EnumerationsTakeTheNameOrTheOneKeyForm) {
  const std::initializer_list<std::string_view> names = {"ed25519", "ecdsa", "rsa"};
  struct Case {
    const char* text;
    const char* result_or_error;
    bool ok;
  };
  const Case cases[] = {
      {R"("ed25519")", "ed25519", true},
      {R"({"rsa": null})", "rsa", true},
      {R"("dsa")", "unknown variant `dsa`, expected one of `ed25519`, `ecdsa`, `rsa`", false},
      {R"({"dsa": null})", "unknown variant `dsa`", false},
      {R"({"rsa": 1})", "invalid type: map", false},
      {R"({"rsa": null, "ecdsa": null})", "invalid type: map", false},
      {R"({})", "invalid type: map", false},
      {"7", "invalid type: integer `7`", false},
      {R"("RSA")", "unknown variant `RSA`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = parse_json_document(c.text);
    if (c.ok) {
      EXPECT_EQ(root_of(document).as_enum(names), c.result_or_error);
    } else {
      EXPECT_THAT(error_of([&] { root_of(document).as_enum(names); }),
                  HasSubstr(c.result_or_error));
    }
  }
}

TEST(StrictJson, ByteStringsAreStandardPaddedBase64AndNullIsEmpty) {
  struct Case {
    const char* text;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"null", "", true},           {R"("")", "", true},
      {R"("aGk=")", "hi", true},    {R"("AP8/+w==")", std::string("\x00\xff\x3f\xfb", 4), true},
      {R"("aGk")", "", false},       // padding missing
      {R"("aGk==")", "", false},     // too much padding
      {R"("AP8_-w==")", "", false},  // URL-safe alphabet
      {R"("aG k=")", "", false},    {R"("aGk=\n")", "", false},
      {R"("QQ==")", "A", true},     {R"("QR==")", "", false},  // non-zero trailing bits
      {"[104]", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = parse_json_document(c.text);
    if (c.ok) {
      auto bytes = root_of(document).as_base64();
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    } else {
      EXPECT_NE(error_of([&] { root_of(document).as_base64(); }), "(no error)");
    }
  }
  EXPECT_EQ(error_of([] { JsonValue(nlohmann::json("a*k=")).as_base64(); }),
            "invalid value: string \"a*k=\", expected standard base64");
}

TEST(StrictJson, ReaderFaultsAreLocatedInTheTextTheyCameFrom) {
  // Each fault is placed at the last byte of its token: the value, the repeated key, or the
  // closing brace of the object that lacks a member.
  struct Case {
    const char* label;
    std::string text;
    std::function<void(const JsonValue&)> read;
    std::string located;
  };
  const Case cases[] = {
      {"wrong type on the second line", "{\n  \"name\": 5\n}",
       [](const JsonValue& root) { read_member<std::string>(root, "name"); },
       "invalid type: integer `5`, expected a string at line 2 column 11"},
      {"number right before a brace", "{\"port\":70000}",
       [](const JsonValue& root) { read_member<std::uint16_t>(root, "port"); },
       "invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {"a number as the whole document", "-1", [](const JsonValue& root) { root.as_u64(); },
       "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"repeated key: its second occurrence", "{\"a\": 1,\n \"a\": 2}",
       [](const JsonValue& root) { root.member("a"); }, "duplicate field `a` at line 2 column 4"},
      {"missing member: the object's end", "[{}, {\"x\": [1, 2]\n  }]",
       [](const JsonValue& root) { root.elements()[1].required("id"); },
       "missing field `id` at line 2 column 3"},
      {"a container of the wrong type: its opening", "{\"tags\": {\"a\": 1}}",
       [](const JsonValue& root) { read_member<std::vector<std::string>>(root, "tags"); },
       "invalid type: map, expected a sequence at line 1 column 10"},
      {"a key with a slash and a tilde", "{\"a/~b\": true}",
       [](const JsonValue& root) { read_member<std::string>(root, "a/~b"); },
       "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {"an element of an array", "[\"a\", null]",
       [](const JsonValue& root) { read_json<std::vector<std::string>>(root); },
       "invalid type: null, expected a string at line 1 column 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto document = parse_json_document(c.text);
    try {
      c.read(root_of(document));
      ADD_FAILURE() << "no error";
    } catch (const JsonError& e) {
      EXPECT_EQ(json_error_located(c.text, e), c.located);
    }
  }
  // A syntax error carries its position in its own message and is left as it is.
  try {
    parse_json_document("{} x");
    ADD_FAILURE() << "no error";
  } catch (const JsonError& e) {
    EXPECT_EQ(json_error_located("{} x", e), e.what());
  }
}

// Where and how a text fails to read: the category tells a broken text (Syntax), a text cut
// short (Eof) and JSON of the wrong shape (Data) apart; line and column point at the fault.
TEST(StrictJson, FailuresCarryTheirCategoryLineAndColumn) {
  struct Case {
    const char* label;
    std::string text;
    JsonErrorCategory category;
    std::size_t line, column;
  };
  const Case cases[] = {
      {"cut short inside an object", R"({"a":)", JsonErrorCategory::eof, 1, 5},
      {"cut short on a later line", "{\n  \"name\": \"x\",\n", JsonErrorCategory::eof, 3, 0},
      {"empty", "", JsonErrorCategory::eof, 1, 0},
      {"wrong closing bracket", "{]", JsonErrorCategory::syntax, 1, 2},
      {"trailing text", "{}\n x", JsonErrorCategory::syntax, 2, 2},
      {"byte-order mark", "\xEF\xBB\xBF{}", JsonErrorCategory::syntax, 1, 1},
      {"repeated field", "{\"name\": \"a\",\n \"name\": \"b\"}", JsonErrorCategory::data, 2, 7},
      {"wrong type", "{\n  \"port\": \"22\"\n}", JsonErrorCategory::data, 2, 14},
      {"number out of range", "{\"port\": 70000}", JsonErrorCategory::data, 1, 14},
      {"wrong type in an array", "{\"tags\": [\"a\",\n 5]}", JsonErrorCategory::data, 2, 2},
      {"missing field", "{\"port\": 1,\n \"tags\": []\n}", JsonErrorCategory::data, 3, 1},
      {"not an object", "[1, 2]", JsonErrorCategory::data, 1, 1},
  };
  struct Required {
    std::uint16_t port;
    static Required from_json(const JsonValue& value) {
      Sample::from_json(value);
      return {read_member<std::uint16_t>(value, "port")};
    }
  };
  struct Named {
    static Named from_json(const JsonValue& value) {
      Sample::from_json(value);
      read_member<std::string>(value, "name");
      return {};
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      if (std::string_view(c.label) == "missing field") {
        read_json_text<Named>(c.text);
      } else {
        read_json_text<Required>(c.text);
      }
      ADD_FAILURE() << "read without an error";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.category(), c.category) << e.what();
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.column(), c.column) << e.what();
    }
  }
  EXPECT_EQ(JsonError("x", JsonErrorCategory::eof, 1, 1).category_name(), "Eof");
  EXPECT_EQ(JsonError("x", JsonErrorCategory::syntax, 1, 1).category_name(), "Syntax");
  EXPECT_EQ(JsonError("x").category_name(), "Data");
}

// A record may come as an object or as an array of its fields in their declared order.
TEST(StrictJson, RecordsReadFromAnObjectOrAnArrayOfTheirFields) {
  struct Pair {
    std::string access;
    std::optional<std::string> refresh;
    static Pair from_json(const JsonValue& value) {
      RecordFields fields(value, {"access", "refresh"});
      return {fields.required<std::string>("access"),
              fields.get_or<std::optional<std::string>>("refresh", std::nullopt)};
    }
  };
  struct Case {
    const char* text;
    std::optional<std::string> access, refresh;  // access absent: refused
    const char* error;
  };
  const Case cases[] = {
      {R"({"refresh": "r", "access": "a", "other": 1})", "a", "r", ""},
      {R"(["a", "r"])", "a", "r", ""},
      {R"(["a"])", "a", std::nullopt, ""},
      {R"(["a", null])", "a", std::nullopt, ""},
      {R"([])", std::nullopt, std::nullopt, "invalid length 0, expected 2 elements"},
      {R"(["a", "r", "x"])", std::nullopt, std::nullopt, "invalid length 3, expected 2 elements"},
      {R"([5, "r"])", std::nullopt, std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"refresh": "r"})", std::nullopt, std::nullopt, "missing field `access`"},
      {R"({"access": "a", "access": "b"})", std::nullopt, std::nullopt, "duplicate field `access`"},
      {R"("a")", std::nullopt, std::nullopt, "invalid type: string \"a\", expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.access) {
      auto pair = read_json_text<Pair>(c.text);
      EXPECT_EQ(pair.access, *c.access);
      EXPECT_EQ(pair.refresh, c.refresh);
    } else {
      EXPECT_EQ(error_of([&] { read_json_text<Pair>(c.text); }), c.error);
    }
  }
}

}  // namespace
}  // namespace pel
