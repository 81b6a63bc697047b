/*
 * Tests how a connecting session puts a question to the page and waits for the answer. The
 * registry gives the question an id, sends it over the channel and blocks the asking thread until
 * an answer with that id arrives or the channel closes. The asker therefore runs on a second
 * thread while the test plays the page. Either way out must leave no pending prompt behind.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/memory_host.h"
#include "ssh/session/prompts.h"
#include "util/json_read.h"

namespace pel {
namespace {

using namespace std::chrono_literals;

// The message the asker sent, once it has arrived.
ojson wait_for_message(MemoryChannel& channel) {
  EXPECT_TRUE(channel.wait_until([](const auto& messages, bool) { return !messages.empty(); }, 5s));
  return channel.messages().back().json;
}

// The result is optional because an answer with an empty list of values differs from one with no
// values.
std::optional<std::vector<SecretText>> typed_values(std::initializer_list<const char*> texts) {
  std::vector<SecretText> values;
  for (const char* text : texts) values.emplace_back(text);
  return values;
}

TEST(SessionPrompts, EventsCarryTheirKeysInOrderWithThePromptIdSecond) {
  struct Case {
    const char* label;
    SessionEvent event;
    std::vector<std::string> keys;
  } cases[] = {
      {"host key",
       SessionEvent::host_key("h", 2222, "ssh-ed25519", "SHA256:x"),
       {"type", "promptId", "host", "port", "algorithm", "fingerprint"}},
      {"passphrase",
       SessionEvent::passphrase("/k", true),
       {"type", "promptId", "keyPath", "retry"}},
      {"password",
       SessionEvent::password("u", "h", false),
       {"type", "promptId", "user", "host", "retry"}},
      {"keyboard",
       SessionEvent::keyboard_interactive("n", "i", {{"Code:", false}}),
       {"type", "promptId", "name", "instructions", "prompts"}},
  };
  for (const auto& c : cases) {
    // The id is added when the event is sent, since the event is built before the registry has
    // given it one. It has to land right after "type".
    auto message = c.event.with_prompt_id(7);
    std::vector<std::string> keys;
    for (auto it = message.begin(); it != message.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, c.keys) << c.label;
    EXPECT_EQ(message["promptId"], 7) << c.label;
  }
  // A stage event asks nothing, so it carries no prompt id.
  EXPECT_EQ(SessionEvent::stage("connecting").body.dump(),
            R"({"type":"stage","stage":"connecting"})");
}

TEST(SessionPrompts, AnswerReachesTheAskerOnceAndUnknownIdsAnswerFalse) {
  auto registry = std::make_shared<PromptRegistry>();
  auto channel = std::make_shared<MemoryChannel>(0);
  // Id 0 is refused here although it is the first one to be given out below: what counts is
  // whether a prompt is pending.
  EXPECT_FALSE(registry->answer(0, {}));  // never issued

  // `launch::async` forces a second thread. A deferred call would not start before `get`, and the
  // wait for its message would run out first.
  auto asked = std::async(std::launch::async, [&] {
    return registry->ask_prompt(channel, SessionEvent::host_key("h", 22, "ssh-ed25519", "f"));
  });
  auto message = wait_for_message(*channel);
  const std::uint32_t id = message["promptId"];
  EXPECT_EQ(id, 0u);
  EXPECT_TRUE(registry->answer(id, {true, typed_values({"first"})}));
  // The first answer uses up the id, so a second click on the page cannot replace it.
  EXPECT_FALSE(registry->answer(id, {true, typed_values({"second"})}));
  auto answer = asked.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->accept);
  EXPECT_EQ(answer->values, typed_values({"first"}));
  EXPECT_EQ(registry->pending_count(), 0u);
}

TEST(SessionPrompts, APageThatGoesAwayMeansNoAnswer) {
  struct Case {
    const char* label;
    bool close_before_asking;
  } cases[] = {{"the question cannot be delivered", true},
               {"the page went away after seeing it", false}};
  for (const auto& c : cases) {
    auto registry = std::make_shared<PromptRegistry>();
    auto channel = std::make_shared<MemoryChannel>(0);
    // Closing first makes the sending itself fail; in the other case the asker is already waiting
    // and has to be woken by the close.
    if (c.close_before_asking) channel->close();
    auto asked = std::async(std::launch::async, [&] {
      return registry->ask_prompt(channel, SessionEvent::password("u", "h", false));
    });
    if (!c.close_before_asking) {
      wait_for_message(*channel);
      channel->close();
    }
    // The wait is bounded so that an asker left hanging is reported under the label of its case.
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready)
        << c.label << ": the asker must not wait for ever";
    EXPECT_FALSE(asked.get().has_value()) << c.label;
    EXPECT_EQ(registry->pending_count(), 0u) << c.label;
    // The registry is new for each case, so 0 is the id this prompt had. A late answer to it must
    // find nothing.
    EXPECT_FALSE(registry->answer(0, {true, std::nullopt})) << c.label;
  }
}

TEST(SessionPrompts, PromptAnswerReading) {
  struct Case {
    const char* json;
    bool accept;
    std::optional<std::vector<SecretText>> values;
  } cases[] = {
      {"{}", false, std::nullopt},
      {R"({"accept":true})", true, std::nullopt},
      {R"({"accept":false,"values":["a","b"]})", false, typed_values({"a", "b"})},
      {R"({"values":null,"other":1})", false, std::nullopt},
      {R"({"values":[]})", false, typed_values({})},
  };
  for (const auto& c : cases) {
    auto document = parse_json_document(c.json);
    auto answer = read_json<PromptAnswer>(JsonValue(document.value));
    EXPECT_EQ(answer.accept, c.accept) << c.json;
    EXPECT_EQ(answer.values, c.values) << c.json;
  }
  auto wrong = parse_json_document(R"({"accept":"yes"})");
  // The text "yes" is not taken for true: a wrong type is an error, so a malformed answer cannot
  // accept a host key.
  EXPECT_THROW(read_json<PromptAnswer>(JsonValue(wrong.value)), JsonError);
}

}  // namespace
}  // namespace pel
