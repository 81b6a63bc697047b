#include "host/ipc_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>

#include "host/host_operations.h"
#include "support/process.h"
#include "util/json_write.h"
#include "util/text_checks.h"

namespace pel {
namespace {

const std::string key = "rA9(/.vL$3zQ{k]x&B2+";

// The read wipes the text it is given: the cases keep their own.
IpcCall read_copy(std::string message, std::string_view run_key, std::uint64_t generation) {
  return read_ipc_call(message, run_key, generation);
}

TEST(IpcMessage, CallsWithoutTheRunsKeyAreRefused) {
  const char* messages[] = {
      R"({"command":"get_app_info","args":{}})",
      R"({"key":null,"command":"get_app_info"})",
      R"({"key":"","command":"get_app_info"})",
      R"({"key":"rA9(/.vL$3zQ{k]x&B2","command":"get_app_info"})",    // one short
      R"({"key":"rA9(/.vL$3zQ{k]x&B2++","command":"get_app_info"})",  // one long
      R"({"key":"RA9(/.vL$3zQ{k]x&B2+","command":"get_app_info"})",   // letter case
      R"({"key":["rA9(/.vL$3zQ{k]x&B2+"],"command":"get_app_info"})",
      R"(not json)",
      R"("rA9(/.vL$3zQ{k]x&B2+")",
      // Two keys, either way round, and a key nested where the envelope's own is not.
      R"({"key":"rA9(/.vL$3zQ{k]x&B2+","command":"get_app_info","key":"x"})",
      R"({"key":"x","key":"rA9(/.vL$3zQ{k]x&B2+","command":"get_app_info"})",
      R"({"args":{"key":"rA9(/.vL$3zQ{k]x&B2+"},"command":"get_app_info"})",
  };
  for (const char* message : messages) {
    try {
      read_copy(message, key, 1);
      ADD_FAILURE() << "accepted " << message;
    } catch (const IpcRefusal& refusal) {
      EXPECT_EQ(std::string(refusal.what()), wrong_ipc_key_text) << message;
    }
  }
  // An empty run key never matches an empty presented one.
  EXPECT_THROW(read_copy(R"({"key":"","command":"x"})", "", 1), IpcRefusal);
}

TEST(IpcMessage, AKeyedCallCarriesItsArgumentsAndTagsChannelsWithThePage) {
  auto call = read_copy(
      R"({"key":"rA9(/.vL$3zQ{k]x&B2+","command":"fs_watch","args":{"path":"/tmp","onEvent":{"__channel__":7},"forged":{"__channel__":2,"__generation__":99}}})",
      key, 5);
  EXPECT_EQ(call.command, "fs_watch");
  EXPECT_FALSE(call.payload.is_bytes);
  EXPECT_EQ(call.payload.json["path"], "/tmp");
  auto reference = channel_reference(call.payload.json["onEvent"]);
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->page_id, 7u);
  EXPECT_EQ(reference->generation, 5u);
  // Only the host decides which page a channel belongs to.
  EXPECT_EQ(channel_reference(call.payload.json["forged"])->generation, 5u);
  // An untagged reference is not a channel on the core's side.
  EXPECT_FALSE(channel_reference(nlohmann::json{{"__channel__", 7}}));

  auto no_args = read_copy(R"({"key":"rA9(/.vL$3zQ{k]x&B2+","command":"get_app_info"})", key, 1);
  EXPECT_EQ(no_args.payload.json, nlohmann::json::object());
  // The key as the page's own JSON writer may escape it.
  auto escaped =
      read_copy(R"({"key":"r\u0041\u0039(\/.vL$3zQ{k]x&B2+","command":"get_app_info"})", key, 1);
  EXPECT_EQ(escaped.command, "get_app_info");
}

TEST(IpcMessage, ALoneSurrogateInTheArgumentsReadsAsTheReplacementCharacter) {
  // The texts as JSON.stringify writes JavaScript strings: a surrogate without its partner is
  // written as an escape, which has no UTF-8 form.
  struct Case {
    const char* written;
    const char* read;
  };
  const Case cases[] = {
      {R"(a\udc80b)", "a\uFFFDb"},
      {R"(\ud800)", "\uFFFD"},
      {R"(\uD800\uD800\uDC00)", "\uFFFD\U00010000"},  // a high one, then a pair
      {R"(\ud83d\ude00)", "\U0001F600"},
      {R"(\udc80\ud800)", "\uFFFD\uFFFD"},  // reversed: two lone ones
      {R"(\\udc80)", R"(\udc80)"},          // an escaped backslash, not an escape
      {R"(\"\udc80)", "\"\uFFFD"},
      {R"(\u00e9)", "\u00E9"},
  };
  for (const auto& [written, read] : cases) {
    const std::string message =
        std::string(R"({"key":"rA9(/.vL$3zQ{k]x&B2+","command":"c","args":{)") + R"("name":")" +
        written + R"(","list":[")" + written + R"("]}})";
    auto call = read_copy(message, key, 1);
    EXPECT_EQ(call.payload.json["name"], read) << written;
    EXPECT_EQ(call.payload.json["list"][0], read) << written;
  }
  // The key check is unaffected: a key with a lone surrogate is no key of this run.
  for (const char* presented : {R"(rA9(/.vL$3zQ{k]x&B2+\udc80)", R"(rA9(/.vL$3zQ{k]x&B2\ud800)"}) {
    const std::string message =
        std::string(R"({"key":")") + presented + R"(","command":"c","args":{"a":"\udc80"}})";
    try {
      read_copy(message, key, 1);
      ADD_FAILURE() << "accepted " << message;
    } catch (const IpcRefusal& refusal) {
      EXPECT_EQ(std::string(refusal.what()), wrong_ipc_key_text) << message;
    }
  }
}

TEST(IpcMessage, BytesPayloadsArriveDecoded) {
  auto call =
      read_copy(R"({"key":"rA9(/.vL$3zQ{k]x&B2+","command":"w","bytes":"AAEC/w=="})", key, 1);
  EXPECT_TRUE(call.payload.is_bytes);
  EXPECT_EQ(call.payload.json.get_binary(), (std::vector<std::uint8_t>{0, 1, 2, 255}));
  EXPECT_THROW(read_copy(R"({"key":"rA9(/.vL$3zQ{k]x&B2+","command":"w","bytes":"@@"})", key, 1),
               IpcRefusal);
}

TEST(IpcMessage, TheMessageTextIsWipedOnceReadWhetherAcceptedOrRefused) {
  const std::string messages[] = {
      R"({"key":"rA9(/.vL$3zQ{k]x&B2+","command":"account_sign_in","args":{"password":"hunter2 \udc80"}})",
      R"({"key":"rA9(/.vL$3zQ{k]x&B2+","command":"w","bytes":"AAEC/w=="})",
      R"({"key":"wrong","command":"account_sign_in","args":{"password":"hunter2"}})",
      R"({"key":"rA9(/.vL$3zQ{k]x&B2+","args":{"password":"hunter2"}})",
      R"({"key":"rA9(/.vL$3zQ{k]x&B2+","command":"w","bytes":"@@hunter2"})",
      R"({"password":"hunter2")",
  };
  for (const auto& message : messages) {
    std::string text = message;
    try {
      auto call = read_ipc_call(text, key, 1);
      if (!call.payload.is_bytes) EXPECT_EQ(call.payload.json["password"], "hunter2 \uFFFD");
    } catch (const IpcRefusal&) {
    }
    EXPECT_EQ(text, std::string(message.size(), '\0')) << message;
  }
}

constexpr std::size_t kMiB = 1024 * 1024;

std::string copies(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// An array of copies of `element`, as long as `bytes` allows.
std::string array_filling(std::string_view element, std::size_t bytes) {
  std::string out = "[";
  out.reserve(bytes + element.size() + 2);
  while (out.size() + element.size() + 2 <= bytes) {
    if (out.size() > 1) out += ',';
    out += element;
  }
  return out + "]";
}

// How reading a message went in a child process of its own: "read", or the refusal's text, and
// how far the child's peak resident size grew while it read.
struct ChildReading {
  std::string outcome;
  std::size_t grown_mib = 0;
};

ChildReading read_in_child(std::string& message, std::string_view run_key) {
  const std::string report = test::run_in_child([&] {
#if !defined(__SANITIZE_ADDRESS__)
    // A reading that would take the machine's memory fails a gigabyte above what the child holds.
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t guard = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 1024 * kMiB;
    const rlimit limit{guard, guard};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    std::string outcome = "read";
    try {
      read_ipc_call(message, run_key, 1);
    } catch (const IpcRefusal& refusal) {
      outcome = refusal.what();
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    return std::to_string((after.ru_maxrss - before.ru_maxrss) / 1024) + "\n" + outcome;
  });
  const auto line_end = report.find('\n');
  if (line_end == std::string::npos) return {report};
  return {report.substr(line_end + 1), std::stoul(report.substr(0, line_end))};
}

// A page's message may be of any shape, however deep or large, with a wrong key, none or the
// right one: it is read or refused with a short text, and its reading stays within the bound of a
// page's call. A wrong or missing key is refused as such; the right one learns why its call was
// not read. The shapes include those of the service answers' memory benchmark, at 63 MiB; each
// shape is a test of its own, as each reads three messages of its size.
struct MessageShape {
  const char* label;
  std::function<std::string()> data;
  // What the refusal of the right key says (a part of it), or "read".
  std::string keyed_outcome;
};

constexpr std::size_t kRoom = 63 * kMiB;
const std::string kTooDeep =
    "recursion limit exceeded: arrays and objects nest deeper than 64 levels";
const std::string kTooLarge = "too large: the value would take more than 128 MiB in memory";

std::string open_string_of_half_the_room() {
  return "\"" + std::string(kRoom / 2, 'x');
}

std::string one_letter_keys_object() {
  std::string object = "{";
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    for (char c : {letter, static_cast<char>(letter - 'a' + 'A')})
      object += std::string(object.size() > 1 ? "," : "") + "\"" + c + "\":0";
  }
  return object + "}";
}

class IpcMessageShapes : public ::testing::TestWithParam<MessageShape> {};

TEST_P(IpcMessageShapes, AreReadOrRefusedWithinTheBound) {
  const MessageShape& shape = GetParam();
  std::string data = shape.data();
  const std::string keys[] = {"\"key\":\"AAAAAAAAAAAAAAAAAAAA\",", "", "\"key\":\"" + key + "\","};
  for (const auto& key_member : keys) {
    const bool keyed = key_member.find(key) != std::string::npos;
    SCOPED_TRACE(keyed ? "the right key" : key_member.empty() ? "no key" : "a wrong key");
    std::string message =
        "{" + key_member + R"("command":"ssh_terminal_write","args":{"id":1,"data":)" + data + "}}";
    const auto reading = read_in_child(message, key);
    if (!keyed) {
      EXPECT_EQ(reading.outcome, wrong_ipc_key_text);
    } else if (shape.keyed_outcome == "read") {
      EXPECT_EQ(reading.outcome, "read");
    } else {
      EXPECT_THAT(reading.outcome, ::testing::StartsWith("invalid IPC message: "));
      EXPECT_THAT(reading.outcome, ::testing::HasSubstr(shape.keyed_outcome));
      EXPECT_LT(reading.outcome.size(), 300u);
      EXPECT_TRUE(is_valid_utf8(reading.outcome));
    }
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(reading.grown_mib, kPageCallMemoryLimit / kMiB);
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(
    IpcMessage, IpcMessageShapes,
    ::testing::Values(
        MessageShape{"levels_100000_of_arrays",
                     [] { return std::string(100'000, '[') + std::string(100'000, ']'); },
                     kTooDeep},
        MessageShape{"levels_1000000_of_arrays",
                     [] { return std::string(1'000'000, '[') + std::string(1'000'000, ']'); },
                     kTooDeep},
        MessageShape{
            "levels_1000000_of_objects",
            [] { return copies("{\"a\":", 1'000'000) + "0" + std::string(1'000'000, '}'); },
            kTooDeep},
        MessageShape{"empty_arrays_24_MiB", [] { return array_filling("[]", 24 * kMiB); },
                     kTooLarge},
        MessageShape{"empty_arrays_63_MiB", [] { return array_filling("[]", kRoom); }, kTooLarge},
        MessageShape{"objects_of_one_letter_keys_63_MiB",
                     [] { return array_filling(one_letter_keys_object(), kRoom); }, kTooLarge},
        MessageShape{"small_numbers_63_MiB", [] { return array_filling("0", kRoom); }, kTooLarge},
        // Sixty-three texts of 1 MiB take about as much as their bytes: within the bound.
        MessageShape{"strings_of_1_MiB_63_MiB",
                     [] { return array_filling("\"" + std::string(kMiB, 'x') + "\"", kRoom); },
                     "read"},
        MessageShape{"a_number_of_63_MiB", [] { return std::string(kRoom, '7'); },
                     "too large: a number longer than 128 characters"},
        MessageShape{"a_string_of_63_MiB", [] { return "\"" + std::string(kRoom, 'x') + "\""; },
                     kTooLarge},
        MessageShape{"a_string_of_31_MiB_that_ends_in_a_control_byte",
                     [] { return open_string_of_half_the_room() + "\x01\""; },
                     "syntax error while parsing value - invalid string: control character U+0001 "
                     "(SOH) must be escaped to \\u0001; last read: '\u2026" +
                         std::string(72, 'x') + "<U+0001>'"},
        MessageShape{"a_string_of_31_MiB_left_open", [] { return open_string_of_half_the_room(); },
                     "syntax error while parsing value - invalid string: missing closing quote; "
                     "last read: '\u2026" +
                         std::string(78, 'x') + "}}'"},
        MessageShape{"line_breaks_63_MiB", [] { return std::string(kRoom, '\n') + "0"; },
                     "too large: a run of white space longer than 4096 characters"}),
    [](const ::testing::TestParamInfo<MessageShape>& info) {
      return std::string(info.param.label);
    });

TEST(IpcMessage, RepliesAreEnvelopesTheBridgeCanTellApart) {
  EXPECT_EQ(ipc_reply_ok(ojson{{"b", 1}, {"a", 2}}), R"({"ok":{"b":1,"a":2}})");
  EXPECT_EQ(ipc_reply_ok(nullptr), R"({"ok":null})");
  EXPECT_EQ(ipc_reply_error({{"kind", "other"}, {"message", "m"}}),
            R"({"error":{"kind":"other","message":"m"}})");
  EXPECT_EQ(ipc_reply_rejected("Command x not found"), R"({"rejected":"Command x not found"})");
  // Text that is not UTF-8 still gives a reply the page can parse.
  EXPECT_EQ(ipc_reply_ok(std::string("a\xff")), "{\"ok\":\"a\xEF\xBF\xBD\"}");
  // An answer written as text gets the same envelope as its value would.
  for (const ojson& value :
       {ojson{{"b", 1}, {"a", ojson::array({"x\n", nullptr})}}, ojson(nullptr), ojson("text")}) {
    EXPECT_EQ(ipc_reply_ok_text(to_compact_json(value)), ipc_reply_ok(value)) << value.dump();
  }
}

TEST(HostOperations, OnlyTheMainWindowsOwnPageGetsTheGrantedOperations) {
  auto capability = main_window_capability();
  for (const char* name :
       {"host:window.minimize", "host:window.toggle_maximize", "host:window.close",
        "host:window.start_dragging", "host:window.is_maximized", "host:event.listen",
        "host:event.unlisten", "host:channel.ack"}) {
    EXPECT_EQ(host_operation_refusal(capability, "main", true, name), std::nullopt) << name;
    EXPECT_EQ(host_operation_refusal(capability, "main", false, name),
              std::string(name) + " not allowed");
    EXPECT_EQ(host_operation_refusal(capability, "panel", true, name),
              std::string(name) + " not allowed");
  }
  for (const char* name : {"host:window.set_size", "host:window.maximize", "host:window.hide",
                           "host:window.set_decorations", "host:webview.create",
                           "host:notification.notify", "host:"}) {
    EXPECT_EQ(host_operation_refusal(capability, "main", true, name),
              std::string(name) + " not allowed");
  }
  // A name the page makes up is quoted by an excerpt that is text.
  EXPECT_EQ(host_operation_refusal(capability, "main", true, "host:" + std::string(1'000'000, 'x')),
            "host:" + std::string(75, 'x') + "\u2026 not allowed");
  EXPECT_EQ(host_operation_refusal(capability, "main", true, "host:\xff"),
            "host:\uFFFD not allowed");
  EXPECT_TRUE(is_host_operation_name("host:anything"));
  EXPECT_FALSE(is_host_operation_name("get_app_info"));
  EXPECT_FALSE(is_host_operation_name("Host:window.close"));
}

}  // namespace
}  // namespace pel
