// The strict reader at its bounds, beside the library it reads through: every valid text within
// the bounds reads as the library reads it, a text whose reading fits the memory bound is read
// and one whose reading would pass it is refused, and hostile texts are refused with a short
// message that is text. What a reading takes is counted here by the test's own operator new.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "api/api_client.h"
#include "util/json_read.h"

// The count is kept apart from the sanitizers' own allocator, which this would replace. A block
// counts as the allocator holds it: what it can hold, and its header of 8 bytes.
#if !defined(__SANITIZE_ADDRESS__)
#define PELLMORA_COUNTS_HEAP 1
namespace {
thread_local bool heap_counting = false;
thread_local std::ptrdiff_t heap_held = 0;
thread_local std::ptrdiff_t heap_most = 0;

std::ptrdiff_t held_by(void* block) {
  return static_cast<std::ptrdiff_t>(malloc_usable_size(block) + 8);
}
}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  if (heap_counting) {
    heap_held += held_by(block);
    heap_most = std::max(heap_most, heap_held);
  }
  return block;
}

void operator delete(void* block) noexcept {
  if (block && heap_counting) heap_held -= held_by(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  operator delete(block);
}
#endif

namespace pel {
namespace {

using ::testing::HasSubstr;

// What an answer of the service may take to read: twice its size limit.
constexpr std::size_t kServiceBound = service_answer_memory_limit(kServiceAnswerLimit);

// The most this thread held at once through operator new while `work` ran (0 when the count is
// not kept).
std::size_t heap_peak_of(const std::function<void()>& work) {
#ifdef PELLMORA_COUNTS_HEAP
  heap_held = 0;
  heap_most = 0;
  heap_counting = true;
  try {
    work();
  } catch (...) {
    heap_counting = false;
    throw;
  }
  heap_counting = false;
  return static_cast<std::size_t>(heap_most);
#else
  work();
  return 0;
#endif
}

std::string copies_of(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// `count` copies of `element` in an array, written compactly or as a writer indents them.
std::string array_of(std::string_view element, std::size_t count, bool indented = false) {
  const std::string separator = indented ? ",\n    " : ",";
  std::string out = indented ? "[\n    " : "[";
  out.reserve(count * (element.size() + separator.size()) + 8);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += element;
  }
  return out + (indented ? "\n]" : "]");
}

// `levels` arrays or objects nested, each level indented by `indent` more.
std::string nested_levels(std::size_t levels, const std::string& indent, bool objects) {
  std::string open, close;
  for (std::size_t level = 0; level < levels; ++level) {
    const std::string margin = copies_of(indent, level);
    open += objects ? "{\n" + margin + indent + "\"k\": " : "[\n" + margin + indent;
    close = "\n" + margin + (objects ? "}" : "]") + close;
  }
  return open + "true" + close;
}

std::string message_of(std::string_view text, std::size_t bound) {
  try {
    parse_json_document(text, kMaxJsonDepth, bound);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "(read)";
}

// Valid texts of every shape, each at or near one of the reader's bounds: each reads to the
// library's own value for it.
TEST(JsonBounds, ValidTextsNearEachBoundReadAsTheLibraryReadsThem) {
  const std::string number_digits(kMaxJsonNumberLength - 1, '7');
  struct Case {
    const char* label;
    std::string text;
    std::size_t bound = kServiceBound;
  };
  const Case cases[] = {
      // An answer of the service read under its bound: the previous reader read these.
      {"booleans, compact, 550 KB", array_of("true", 110'000)},
      {"booleans, indented, 550 KB", array_of("false", 55'000, true)},
      {"nulls and booleans, 600 KB", array_of("null,true,false", 40'000)},
      {"small numbers, 240 KB", array_of("0", 120'000)},
      {"strings of two letters, 300 KB", array_of("\"ab\"", 60'000)},
      {"objects of one key, 210 KB", array_of("{\"a\":1}", 30'000)},
      {"empty arrays and objects, 120 KB", array_of("[],{}", 20'000)},
      {"a string of 1 MiB", "[\"" + std::string(1 << 20, 's') + "\"]"},
      // The depth bound.
      {"64 levels of arrays", copies_of("[", 64) + copies_of("]", 64)},
      {"64 levels of objects, indented by 4", nested_levels(64, "    ", true)},
      {"64 levels of arrays, indented by tabs", nested_levels(64, "\t", false)},
      // The white-space bound.
      {"as much white space as may stand between tokens",
       std::string(kMaxJsonWhiteSpace, ' ') + "[1," + std::string(kMaxJsonWhiteSpace, '\n') + "2," +
           std::string(kMaxJsonWhiteSpace - 2, '\t') + "\r\n" + "3]" +
           std::string(kMaxJsonWhiteSpace, '\r')},
      // The number bound, and numbers at the edges of what the library reads.
      {"numbers as long as may be", "[1" + number_digits + ",-" + number_digits + ",0." +
                                        number_digits.substr(1) + ",1e" +
                                        std::string(kMaxJsonNumberLength - 5, '0') + "300,-0.0" +
                                        std::string(kMaxJsonNumberLength - 6, '0') + "1]"},
      {"numbers at the edges of their types",
       "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,"
       "-0,0e0,0.0E+0,1E-0]"},
      {"doubles at the edges of their range",
       "[1.7976931348623157e308,1.7976931348623158e308,-1.7976931348623157E+308,4.9e-324,"
       "2.4e-324,1e-400,-1e-99999]"},
      {"whole numbers of 309 digits, in our own files",
       "[1" + std::string(308, '0') + ",17976931348623157" + std::string(292, '0') + "]",
       kNoJsonMemoryLimit},
      // Strings as the library reads them.
      {"every escape", R"(["\" \\ \/ \b \f \n \r \t \u0000 \u001f \u00E9 \uFFFF \uD83D\uDE00"])"},
      {"characters of every length",
       "[\"\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF "
       "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    JsonDocument document;
    try {
      document = parse_json_document(c.text, kMaxJsonDepth, c.bound);
    } catch (const JsonError& e) {
      ADD_FAILURE() << "refused: " << e.what();
      continue;
    }
    const auto expected = nlohmann::json::parse(c.text);
    // Written out, so that an integer read as a double differs.
    EXPECT_TRUE(document.value.dump() == expected.dump());
    EXPECT_TRUE(document.repeated.empty());
  }
}

#ifdef PELLMORA_COUNTS_HEAP
// A text whose reading takes no more than the bound is read, and one whose reading would take
// more is refused without passing it. Each shape is read at sizes from a third of the bound to
// three times it, with the memory each reading takes counted, the reader of the document's root
// included. The reader's account of a reading errs on the high side, by at most a quarter.
TEST(JsonBounds, ATextIsReadWhenItsReadingFitsTheBoundAndRefusedBeforeItPassesIt) {
  // The accounting is the same at any size; a smaller bound keeps the texts small.
  constexpr std::size_t kBound = 2 << 20;
  const auto one_letter_keys = [] {
    std::string object = "{";
    for (char letter = 'a'; letter <= 'z'; ++letter)
      object += std::string(object.size() > 1 ? "," : "") + "\"" + letter + "\":0";
    return object + "}";
  };
  struct Shape {
    const char* label;
    // The text at a size: a count of its parts.
    std::function<std::string(std::size_t)> text;
    // The count whose reading takes about the bound.
    std::size_t count;
  };
  const Shape shapes[] = {
      {"booleans, compact", [](std::size_t n) { return array_of("true", n); }, 75'000},
      {"booleans, indented", [](std::size_t n) { return array_of("true", n, true); }, 75'000},
      {"small numbers", [](std::size_t n) { return array_of("7", n); }, 75'000},
      {"strings of two letters", [](std::size_t n) { return array_of("\"ab\"", n); }, 25'000},
      {"strings of forty letters",
       [](std::size_t n) { return array_of("\"" + std::string(40, 'w') + "\"", n); }, 15'000},
      {"long numbers, each before a short string",
       [](std::size_t n) { return array_of("12345678901234567890123456789012,\"a\"", n); }, 12'500},
      {"empty arrays", [](std::size_t n) { return array_of("[]", n); }, 25'000},
      {"objects of one-letter keys", [&](std::size_t n) { return array_of(one_letter_keys(), n); },
       750},
      {"keys of forty letters",
       [](std::size_t n) {
         std::string object = "{";
         for (std::size_t i = 0; i < n; ++i) {
           object +=
               (i ? ",\"" : "\"") + std::string(32, 'k') + std::to_string(100'000 + i) + "\":null";
         }
         return object + "}";
       },
       10'000},
      {"one long string", [](std::size_t n) { return "\"" + std::string(n * 8, 'z') + "\""; },
       75'000},
      {"arrays nested 64 deep",
       [](std::size_t n) { return array_of(copies_of("[", 63) + copies_of("]", 63), n); }, 375},
      {"repeated keys",
       [](std::size_t n) {
         return array_of("{\"" + std::string(20, 'r') + "\":1,\"" + std::string(20, 'r') + "\":2}",
                         n);
       },
       5'000},
  };
  for (const auto& shape : shapes) {
    for (double scale : {0.33, 0.8, 1.1, 3.0}) {
      const auto count = static_cast<std::size_t>(static_cast<double>(shape.count) * scale);
      const std::string text = shape.text(count);
      SCOPED_TRACE(std::string(shape.label) + ", " + std::to_string(count));
      // As the record readers read it: the document, and the reader of its root.
      const std::size_t takes = heap_peak_of([&] { parse_json_document(text).root(); });
      bool read = true;
      const std::size_t bounded = heap_peak_of([&] {
        try {
          parse_json_document(text, kMaxJsonDepth, kBound).root();
        } catch (const JsonError& e) {
          EXPECT_THAT(e.what(), HasSubstr("too large")) << takes;
          read = false;
        }
      });
      EXPECT_LE(bounded, kBound) << (read ? "read" : "refused") << " past the bound";
      if (!read) EXPECT_GT(takes * 5 / 4, kBound) << "refused a reading of " << takes << " bytes";
    }
  }
}
#endif

// A key repeated in one object makes no new member: the later value takes the earlier one's
// place, and the repeat is recorded once. So a text of a few keys repeated for pages costs what
// its few members cost, and is read under a bound far below its size times the cost of a member.
TEST(JsonBounds, AKeyRepeatedInOneObjectIsChargedOnce) {
  constexpr std::size_t kBound = 48 * 1024;
  constexpr std::size_t kText = 57 * 1000;
  const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
  // One object in which seven keys come round again and again, each with `value`.
  const auto seven_keys = [&](const std::string& value, std::size_t bytes) {
    std::string object = "{";
    for (std::size_t i = 0; object.size() < bytes; ++i) {
      object += std::string(i ? "," : "") + "\"" + names[i % 7] + "\":" + value;
    }
    return object + "}";
  };
  struct Case {
    const char* label;
    std::string text;
    // The members of the object read, and the pointers of its repeated keys.
    std::set<std::string> repeated;
  };
  std::set<std::string> at_root, in_element;
  for (const char* name : names) {
    at_root.insert(std::string("/") + name);
    in_element.insert(std::string("/1/inner/") + name);
  }
  const Case cases[] = {
      {"numbers", seven_keys("1", kText), at_root},
      {"strings of forty letters", seven_keys("\"" + std::string(40, 's') + "\"", kText), at_root},
      // Each replaced string is let go of: the seven held at the end fit the bound, the
      // twenty-eight read do not.
      {"strings of 2,000 letters", seven_keys("\"" + std::string(2000, 's') + "\"", kText),
       at_root},
      {"arrays of numbers", seven_keys("[1,2,3,4,5,6,7,8]", kText), at_root},
      {"objects of one member", seven_keys("{\"m\":[true,null]}", kText), at_root},
      {"inside an element of an array",
       "[0,{\"inner\":" + seven_keys("1", kText) + ",\"after\":[]}]", in_element},
      {"spelled with escapes",
       [] {
         std::string object = "{\"a\":0";
         while (object.size() < kText) object += ",\"\\u0061\":1,\"a\":2,\"\\u0061\":[3]";
         return object + "}";
       }(),
       {"/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    JsonDocument document;
    const std::size_t took = heap_peak_of([&] {
      try {
        document = parse_json_document(c.text, kMaxJsonDepth, kBound);
      } catch (const JsonError& e) {
        ADD_FAILURE() << "refused: " << e.what();
      }
    });
    EXPECT_LE(took, kBound);
    EXPECT_EQ(document.value, nlohmann::json::parse(c.text));
    EXPECT_EQ(document.repeated, c.repeated);
  }
}

// The shapes of the answer-memory benchmark, made smaller, and texts that are not UTF-8: each is
// refused under the service's bound, within it, with a message that is short and is text.
TEST(JsonBounds, HostileTextsAreRefusedWithinTheBoundWithAShortMessage) {
  constexpr std::size_t kPage = 4 << 20;
  const std::string long_string = "{\"items\":[],\"extra\":\"" + std::string(kPage / 2, 'x');
  struct Case {
    const char* label;
    std::string text;
    const char* message_part;
  };
  const Case cases[] = {
      {"empty arrays", array_of("[]", kPage / 3),
       "too large: the value would take more than 8 MiB"},
      {"one-character keys", array_of("{\"a\":0,\"b\":0,\"c\":0,\"d\":0}", kPage / 26),
       "too large: the value would take more than 8 MiB"},
      {"small numbers", array_of("0", kPage / 2), "too large: the value would take"},
      {"one huge number", "[" + std::string(kPage, '7') + "]",
       "too large: a number longer than 128 characters"},
      {"one huge string", "[\"" + std::string(kPage * 3, 'x') + "\"]",
       "too large: the value would take"},
      {"string, control byte", long_string + "\x01\"}", "must be escaped to \\u0001"},
      {"string, cut short", long_string, "missing closing quote"},
      {"string, bad escape", long_string + "\\q\"}", "forbidden character after backslash"},
      {"string, not UTF-8", long_string + "\xC3(\"}", "ill-formed UTF-8 byte"},
      {"string, comma, bad byte", long_string + "\", !}", "invalid literal"},
      {"string, left open", long_string + "\"", "unexpected end of input"},
      {"line breaks, bad byte", std::string(kPage, '\n') + "!",
       "too large: a run of white space longer than 4096 characters"},
      {"nulls among line breaks, bad byte",
       "[null," + array_of(std::string(kMaxJsonWhiteSpace, '\n') + "null", 1000) + "!",
       "invalid literal; last read: '\u2026<U+000A>"},
      {"a number too long", "[" + std::string(kMaxJsonNumberLength + 1, '1') + "]",
       "too large: a number longer than 128 characters"},
      {"white space too long", "[1," + std::string(kMaxJsonWhiteSpace + 1, '\r') + "2]",
       "too large: a run of white space longer than 4096 characters"},
      {"nested too deep", copies_of("[", kMaxJsonDepth + 1) + copies_of("]", kMaxJsonDepth + 1),
       "recursion limit exceeded"},
      {"repeated keys at depth",
       copies_of("{\"" + std::string(30'000, 'k') + "\":", 60) +
           array_of("{\"a\":0,\"a\":0}", 20'000) + copies_of("}", 60),
       "too large: the value would take"},
      // Bytes that are not UTF-8 outside a string: the message shows U+FFFD for them.
      {"a byte that is not UTF-8 after a bracket", "[\xFF", "last read: '[\uFFFD'"},
      {"half a character after a string", "[\"a\"\xC3", "last read: '\"a\"\uFFFD'"},
      {"what only begins like a byte-order mark", "\xEF\xBB{}", "invalid BOM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string message = "(read)";
    const std::size_t took = heap_peak_of([&] { message = message_of(c.text, kServiceBound); });
    EXPECT_THAT(message, HasSubstr(c.message_part));
    EXPECT_LT(message.size(), 300u) << message.substr(0, 300);
    EXPECT_NO_THROW(nlohmann::json(message).dump()) << "the message is not text";
    EXPECT_LT(took, kServiceBound);
  }
}

}  // namespace
}  // namespace pel
