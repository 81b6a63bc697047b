#include "host/ipc_message.h"

#include <gtest/gtest.h>

#include "host/host_operations.h"
#include "util/json_write.h"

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
  EXPECT_TRUE(is_host_operation_name("host:anything"));
  EXPECT_FALSE(is_host_operation_name("get_app_info"));
  EXPECT_FALSE(is_host_operation_name("Host:window.close"));
}

}  // namespace
}  // namespace pel
