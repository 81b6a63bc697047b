#include <gtest/gtest.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include "support/held_call.h"
#include "support/test_app.h"
#include "util/app_error.h"

namespace pel {
namespace {

TEST(Dispatcher, GetAppInfoAnswersEightKeysInOrder) {
  test::TestApp app;
  auto answer = app.call("get_app_info");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  std::vector<std::string> keys;
  for (auto& [key, value] : answer.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "commit", "commitShort", "dirty",
                                            "buildDate", "os", "arch"}));
  EXPECT_EQ(answer.value["name"], "Pellmora");
  EXPECT_EQ(answer.value["os"], "linux");
  const std::string commit = answer.value["commit"];
  if (commit != "unknown") {
    EXPECT_EQ(commit.size(), 40u);
    EXPECT_EQ(answer.value["commitShort"], commit.substr(0, 12));
  } else {
    EXPECT_EQ(answer.value["commitShort"], "unknown");
  }
}

TEST(Dispatcher, UnknownNamesAreRejectedWithTheNameAsSent) {
  test::TestApp app;
  for (std::string name : {"ssh_Connect", "get_app_info ", "", "nope"}) {
    auto answer = app.call(name);
    ASSERT_EQ(answer.kind, CallAnswer::Kind::rejectedText);
    EXPECT_EQ(answer.text, "Command " + name + " not found");
  }
}

// A name is quoted by its first 80 characters, whole characters only, so a page cannot make the
// refusal as large as its call; the refusal is text even for a name that is not.
TEST(Dispatcher, LongOrBrokenUnknownNamesAreQuotedByAnExcerptThatIsText) {
  test::TestApp app;
  const auto copies_of = [](std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
  };
  struct Case {
    const char* label;
    std::string name;
    std::string quoted;
  };
  const Case cases[] = {
      {"a million letters", std::string(1'000'000, 'x'), std::string(80, 'x') + "\u2026"},
      {"cut after a character of three bytes",
       std::string(79, 'x') + "\u20AC\u20AC" + std::string(1000, 'x'),
       std::string(79, 'x') + "\u20AC\u2026"},
      {"eighty characters of two bytes", copies_of("\u00E9", 80), copies_of("\u00E9", 80)},
      {"bytes that are not UTF-8", "no_such_\xff\xfe", "no_such_\uFFFD\uFFFD"},
      {"half a character at the end", std::string(79, 'x') + "\xC3",
       std::string(79, 'x') + "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = app.call(c.name);
    ASSERT_EQ(answer.kind, CallAnswer::Kind::rejectedText);
    EXPECT_EQ(answer.text, "Command " + c.quoted + " not found");
  }
}

// A registry of probe commands, to pin argument taking and threads independently of any module.
struct ProbeApp {
  test::TestApp base{false};
  std::thread::id at_once_thread, task_thread;
  std::unique_ptr<Dispatcher> dispatcher;

  ProbeApp() {
    CommandRegistry registry;
    registry.add(at_once_command("probe_now", {}, [this](Invocation&) {
      at_once_thread = std::this_thread::get_id();
      return ojson(nullptr);
    }));
    registry.add(task_command(
        "probe_task", takes(arg<std::string>("path"), arg<std::uint32_t>("count").maybe()),
        [this](Invocation& call) -> asio::awaitable<ojson> {
          task_thread = std::this_thread::get_id();
          auto path = call.get<std::string>("path");
          auto count = call.get<std::optional<std::uint32_t>>("count");
          co_return ojson{{"path", path}, {"count", count ? ojson(*count) : ojson(nullptr)}};
        }));
    registry.add(task_command("probe_fail", {}, [](Invocation&) -> asio::awaitable<ojson> {
      throw AppError::not_connected(4294967295u);
      co_return nullptr;
    }));
    registry.add(task_command("probe_foreign_task", {}, [](Invocation&) -> asio::awaitable<ojson> {
      throw std::runtime_error("disk on fire");
      co_return nullptr;
    }));
    registry.add(at_once_command("probe_foreign_now", {}, [](Invocation&) -> ojson { throw 42; }));
    registry.add(written_task_command("probe_written", takes(arg<std::string>("path")),
                                      [](Invocation& call) -> asio::awaitable<WrittenJson> {
                                        if (call.get<std::string>("path") == "/fail")
                                          throw AppError::not_connected(7);
                                        co_return WrittenJson{R"({"b":1,"a":["x\n",null]})"};
                                      }));
    dispatcher = std::make_unique<Dispatcher>(base.app(), std::move(registry));
  }
  CallAnswer call(const std::string& name, nlohmann::json args) {
    return call_and_wait(*dispatcher, name, std::move(args));
  }
};

TEST(Dispatcher, AtOnceCommandsRunOnTheCallingThreadAndTasksDoNot) {
  ProbeApp probe;
  ASSERT_TRUE(probe.call("probe_now", nlohmann::json::object()).ok());
  EXPECT_EQ(probe.at_once_thread, std::this_thread::get_id());
  ASSERT_TRUE(probe.call("probe_task", {{"path", "/x"}}).ok());
  EXPECT_NE(probe.task_thread, std::this_thread::get_id());
}

TEST(Dispatcher, ArgumentRejectionsUseTheHostTexts) {
  ProbeApp probe;
  struct Case {
    const char* label;
    nlohmann::json args;
    std::string text;
  } cases[] = {
      {"empty object", nlohmann::json::object(), "command probe_task missing required key path"},
      {"not an object", nlohmann::json::array(), "command probe_task missing required key path"},
      {"wrong type",
       {{"path", 5}},
       "invalid args `path` for command `probe_task`: invalid type: integer `5`, expected a "
       "string"},
      {"optional of wrong type",
       {{"path", "/"}, {"count", -1}},
       "invalid args `count` for command `probe_task`: invalid value: integer `-1`, expected u32"},
      {"fraction",
       {{"path", "/"}, {"count", 1.5}},
       "invalid args `count` for command `probe_task`: invalid type: floating point `1.5`, "
       "expected an integer"},
  };
  for (const auto& c : cases) {
    auto answer = probe.call("probe_task", c.args);
    ASSERT_EQ(answer.kind, CallAnswer::Kind::rejectedText) << c.label;
    EXPECT_EQ(answer.text, c.text) << c.label;
  }
}

TEST(Dispatcher, BytesPayloadIsRejectedNamingTheKey) {
  ProbeApp probe;
  auto responder_answer = [&] {
    CommandPayload payload;
    payload.is_bytes = true;
    struct Capture : Responder {
      std::promise<std::string> text;
      void resolve(const ojson&) override { text.set_value("resolved"); }
      void reject_record(const nlohmann::json&) override { text.set_value("record"); }
      void reject_text(const std::string& t) override { text.set_value(t); }
    };
    auto capture = std::make_shared<Capture>();
    auto future = capture->text.get_future();
    probe.dispatcher->invoke("probe_task", payload, capture);
    return future.get();
  }();
  EXPECT_EQ(
      responder_answer,
      "command probe_task expected a value for key path but the IPC call used a bytes payload");
}

TEST(Dispatcher, OptionalArgumentsReadAbsentAndNullAsNothing) {
  ProbeApp probe;
  auto absent = probe.call("probe_task", {{"path", "/a"}});
  ASSERT_TRUE(absent.ok());
  EXPECT_TRUE(absent.value["count"].is_null());
  auto null = probe.call("probe_task", {{"path", "/a"}, {"count", nullptr}});
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null.value["count"].is_null());
  auto given = probe.call("probe_task", {{"path", "/a"}, {"count", 7}, {"unknown", true}});
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given.value["count"], 7);
}

TEST(Dispatcher, TaskFailureRejectsWithTheErrorRecord) {
  ProbeApp probe;
  auto answer = probe.call("probe_fail", nlohmann::json::object());
  ASSERT_EQ(answer.kind, CallAnswer::Kind::rejectedRecord);
  EXPECT_EQ(answer.record,
            (nlohmann::json{{"kind", "notConnected"},
                            {"message", "SSH session 4294967295 is not connected"}}));
}

TEST(Dispatcher, FailuresThatAreNotAppErrorsAreBackgroundTaskFailures) {
  ProbeApp probe;
  const std::pair<const char*, const char*> cases[] = {
      {"probe_foreign_task", "background task failed: disk on fire"},
      {"probe_foreign_now", "background task failed: unknown failure"},
  };
  for (const auto& [name, message] : cases) {
    auto answer = probe.call(name, nlohmann::json::object());
    ASSERT_EQ(answer.kind, CallAnswer::Kind::rejectedRecord) << name;
    EXPECT_EQ(answer.record, (nlohmann::json{{"kind", "other"}, {"message", message}}));
  }
}

TEST(Dispatcher, AnswersWrittenAsTextReachTheResponderAsTextOrAsTheirValue) {
  ProbeApp probe;
  auto written = probe.call("probe_written", {{"path", "/"}});
  ASSERT_TRUE(written.ok()) << written.error_message();
  EXPECT_EQ(written.written, R"({"b":1,"a":["x\n",null]})");
  EXPECT_EQ(written.value.dump(), written.written) << "read back in the written key order";

  // A slot that only knows values is handed the value the text stands for.
  struct ValuesOnly : Responder {
    std::promise<ojson> value;
    void resolve(const ojson& v) override { value.set_value(v); }
    void reject_record(const nlohmann::json&) override { value.set_value("record"); }
    void reject_text(const std::string& t) override { value.set_value(t); }
  };
  auto values_only = std::make_shared<ValuesOnly>();
  auto value = values_only->value.get_future();
  CommandPayload payload;
  payload.json = {{"path", "/"}};
  probe.dispatcher->invoke("probe_written", payload, values_only);
  EXPECT_EQ(value.get(), ojson::parse(written.written));

  // Rejections come as from any other task.
  auto failed = probe.call("probe_written", {{"path", "/fail"}});
  EXPECT_EQ(failed.error_kind(), "notConnected");
  auto missing = probe.call("probe_written", nlohmann::json::object());
  EXPECT_EQ(missing.text, "command probe_written missing required key path");
}

// Arguments are taken in the order the command declares them, all before its body runs.
TEST(Dispatcher, DeclaredArgumentsAreCheckedInOrderBeforeTheBody) {
  test::TestApp base{false};
  std::atomic<int> runs{0};
  CommandRegistry registry;
  for (bool task : {false, true}) {
    auto signature = takes(arg<std::string>("first"), arg<std::vector<std::uint32_t>>("second"),
                           arg<bool>("third").maybe());
    std::string name = task ? "probe_task" : "probe_now";
    if (task) {
      registry.add(task_command(
          name, std::move(signature), [&runs](Invocation& call) -> asio::awaitable<ojson> {
            ++runs;
            co_return ojson(call.get<std::optional<bool>>("third").has_value());
          }));
    } else {
      registry.add(at_once_command(name, std::move(signature), [&runs](Invocation& call) {
        ++runs;
        return ojson(call.get<std::vector<std::uint32_t>>("second").size());
      }));
    }
  }
  Dispatcher dispatcher(base.app(), std::move(registry));
  struct Case {
    nlohmann::json args;
    std::string text;
  } cases[] = {
      {{{"second", "x"}}, "command {} missing required key first"},
      {{{"first", "a"}, {"third", "x"}}, "command {} missing required key second"},
      {{{"first", "a"}, {"second", {1, -2}}, {"third", 3}},
       "invalid args `second` for command `{}`: invalid value: integer `-2`, expected u32"},
      {{{"first", "a"}, {"second", nlohmann::json::array()}, {"third", 3}},
       "invalid args `third` for command `{}`: invalid type: integer `3`, expected a boolean"},
  };
  for (std::string name : {"probe_now", "probe_task"}) {
    const int before = runs;
    for (const auto& c : cases) {
      auto answer = call_and_wait(dispatcher, name, c.args);
      ASSERT_EQ(answer.kind, CallAnswer::Kind::rejectedText) << name << " " << c.args;
      std::string text = c.text;
      text.replace(text.find("{}"), 2, name);
      EXPECT_EQ(answer.text, text);
    }
    EXPECT_EQ(runs, before) << name;
    EXPECT_TRUE(call_and_wait(dispatcher, name, {{"first", "a"}, {"second", {1}}}).ok());
  }
  EXPECT_EQ(runs, 2);
}

// A record with secret members, the way a prompt's answer or a new key's request carries them.
struct ProbeLogin {
  std::string user;
  SecretText password;
  std::optional<std::vector<SecretText>> codes;

  static constexpr std::array<std::string_view, 2> secret_fields{"password", "codes"};
  static ProbeLogin from_json(const JsonValue& value) {
    value.expect_object();
    return {read_member<std::string>(value, "user"), read_member<SecretText>(value, "password"),
            read_member_or<std::optional<std::vector<SecretText>>>(value, "codes", std::nullopt)};
  }
};

// Passwords and recovery phrases are declared as secret texts, alone or as members of a record:
// the page sees plain text arguments, and when the call ends no plain copy of them is left in the
// call's arguments.
TEST(Dispatcher, SecretArgumentsReadAsTextAndAreWipedWhereThePageSentThem) {
  test::TestApp base{false};
  const auto signature = [] {
    return takes(arg<SecretText>("password"), arg<SecretText>("recoveryPhrase").maybe(),
                 arg<std::string>("label"), arg<ProbeLogin>("login", "ProbeLogin").maybe());
  };
  CommandRegistry registry;
  registry.add(
      task_command("probe_secret", signature(), [](Invocation& call) -> asio::awaitable<ojson> {
        auto phrase = call.get<std::optional<SecretText>>("recoveryPhrase");
        const auto& login = call.get<std::optional<ProbeLogin>>("login");
        co_return ojson{{"password", call.get<SecretText>("password").str()},
                        {"phrase", phrase ? ojson(phrase->str()) : ojson()},
                        {"login", login ? ojson(login->password.str()) : ojson()}};
      }));
  Dispatcher dispatcher(base.app(), std::move(registry));
  auto answer = call_and_wait(dispatcher, "probe_secret",
                              {{"password", "correct horse"},
                               {"recoveryPhrase", nullptr},
                               {"label", "x"},
                               {"login", {{"user", "me"}, {"password", "battery staple"}}}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(
      answer.value,
      (ojson{{"password", "correct horse"}, {"phrase", nullptr}, {"login", "battery staple"}}));
  answer = call_and_wait(dispatcher, "probe_secret", {{"password", 5}, {"label", "x"}});
  EXPECT_EQ(answer.text,
            "invalid args `password` for command `probe_secret`: invalid type: integer `5`, "
            "expected a string");

  const std::string password = "a password long enough to live outside the string object";
  const std::string phrase = "abandon ability able about above absent";
  const std::string login_password = "battery staple";
  const std::vector<std::string> codes = {"123456", "a one-time code longer than a short string"};
  CommandPayload payload;
  payload.json = {{"password", password},
                  {"recoveryPhrase", phrase},
                  {"label", "x"},
                  {"login", {{"user", "me"}, {"password", login_password}, {"codes", codes}}}};
  Invocation call("probe_secret", std::move(payload), base.app());
  const auto specs = signature().args;
  using Read = std::function<std::vector<std::string>(const Invocation&)>;
  const auto login = [](const Invocation& call) -> const ProbeLogin& {
    return *call.get<std::optional<ProbeLogin>>("login");
  };
  struct Row {
    const char* secret;
    Read read;
    std::vector<std::string> sent;
  } rows[] = {
      {"a secret text argument",
       [](const Invocation& call) {
         return std::vector<std::string>{call.get<SecretText>("password").str()};
       },
       {password}},
      {"an optional secret text argument",
       [](const Invocation& call) {
         return std::vector<std::string>{
             call.get<std::optional<SecretText>>("recoveryPhrase")->str()};
       },
       {phrase}},
      {"a secret text inside a record",
       [&](const Invocation& call) { return std::vector<std::string>{login(call).password.str()}; },
       {login_password}},
      {"a list of secret texts inside a record",
       [&](const Invocation& call) {
         std::vector<std::string> texts;
         for (const auto& code : *login(call).codes) texts.push_back(code.str());
         return texts;
       },
       codes},
  };
  call.take_arguments(specs);
  for (const auto& row : rows) EXPECT_EQ(row.read(call), row.sent) << row.secret;
  call.wipe_secrets();
  // Read again, the page's copies are zeros of the same length; other arguments and members are
  // untouched.
  call.take_arguments(specs);
  for (const auto& row : rows) {
    std::vector<std::string> zeros;
    for (const auto& text : row.sent) zeros.emplace_back(text.size(), '\0');
    EXPECT_EQ(row.read(call), zeros) << row.secret;
  }
  EXPECT_EQ(call.get<std::string>("label"), "x");
  EXPECT_EQ(login(call).user, "me");
}

// Calls that change one state take effect in the order they were made, whichever of their tasks
// a worker thread would start first: the earlier call is held back at its start, and the later
// one either waits for it or, on another state, goes on. An earlier call that fails or is
// rejected holds nobody up.
TEST(Dispatcher, CallsThatChangeOneStateTakeEffectInTheOrderMade) {
  struct Case {
    const char* label;
    // A call answered before the held one is made (none when empty).
    const char* before;
    const char* held;
    nlohmann::json held_args;
    const char* later;
    std::vector<std::string> effects;
    CallAnswer::Kind held_answer;
  } cases[] = {
      {"one state",
       "",
       "probe_change_a",
       {{"tag", "held"}},
       "probe_change_a",
       {"held", "later"},
       CallAnswer::Kind::resolved},
      {"another state",
       "",
       "probe_change_a",
       {{"tag", "held"}},
       "probe_change_b",
       {"later", "held"},
       CallAnswer::Kind::resolved},
      {"the held call fails",
       "",
       "probe_change_a",
       {{"tag", "fail"}},
       "probe_change_a",
       {"fail", "later"},
       CallAnswer::Kind::rejectedRecord},
      {"the held call is rejected",
       "",
       "probe_change_a",
       nlohmann::json::object(),
       "probe_change_a",
       {"later"},
       CallAnswer::Kind::rejectedText},
      {"a plain task is not held up",
       "",
       "probe_change_a",
       {{"tag", "held"}},
       "probe_plain",
       {"later", "held"},
       CallAnswer::Kind::resolved},
      {"the held call's own wait does not let it go",
       "probe_change_a",
       "probe_change_a",
       {{"tag", "held"}},
       "probe_plain",
       {"before", "later", "held"},
       CallAnswer::Kind::resolved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TestApp base{false};
    std::mutex lock;
    std::vector<std::string> effects;
    auto change = [&](Invocation& call) -> asio::awaitable<ojson> {
      const auto tag = call.get<std::string>("tag");
      {
        std::lock_guard guard(lock);
        effects.push_back(tag);
      }
      if (tag == "fail") throw AppError::other("no change");
      co_return nullptr;
    };
    CommandRegistry registry;
    registry.add(task_command(
        "probe_change_a", takes(arg<std::string>("tag")).changing(CallState::snippets), change));
    registry.add(task_command("probe_change_b",
                              takes(arg<std::string>("tag")).changing(CallState::hostMetadata),
                              change));
    registry.add(task_command("probe_plain", takes(arg<std::string>("tag")), change));
    Dispatcher dispatcher(base.app(), std::move(registry));
    if (*c.before != '\0')
      ASSERT_TRUE(call_and_wait(dispatcher, c.before, {{"tag", "before"}}).ok());
    test::HeldCall held(c.held);
    dispatcher.set_task_hook(held.hook());

    auto first = start_call(dispatcher, c.held, c.held_args);
    auto second = start_call(dispatcher, c.later, {{"tag", "later"}});
    ASSERT_EQ(second.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_TRUE(second.get().ok());
    held.let_go();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(first.get().kind, c.held_answer);
    std::lock_guard guard(lock);
    EXPECT_EQ(effects, c.effects);
  }
  CommandRegistry registry;
  EXPECT_THROW(registry.add(at_once_command("probe_now", takes().changing(CallState::snippets),
                                            [](Invocation&) { return ojson(nullptr); })),
               std::logic_error);
}

// A page that sends its next call on a state from inside the answer to its last one, as the
// page's bridge may when that answer arrives: the calls queued behind the answered one still
// fill the state's count then.
struct CallsAgainWhenAnswered : Responder {
  Dispatcher& dispatcher;
  std::string command;
  // Whether the call itself was answered with a value, and the next call made on its answer.
  std::promise<std::pair<bool, std::future<CallAnswer>>> answered;

  CallsAgainWhenAnswered(Dispatcher& to, std::string name)
      : dispatcher(to), command(std::move(name)) {}
  void again(bool ok) {
    answered.set_value({ok, start_call(dispatcher, command, {{"tag", "again"}})});
  }
  void resolve(const ojson&) override { again(true); }
  void reject_record(const nlohmann::json&) override { again(false); }
  void reject_text(const std::string&) override { again(false); }
};

// A state keeps at most kMaxCallsPerState calls while the first of them waits on something slow:
// one more is refused at once with busy, while other states and plain tasks are still served,
// and once the slow call ends the state takes calls again. The slow call has given up its place
// by the time its answer is handed over: a next call made on that answer is taken though the
// calls queued behind it still fill the state.
TEST(Dispatcher, AStateKeepsABoundedNumberOfCalls) {
  test::TestApp base{false};
  auto [release, released] = make_one_shot<std::monostate>();
  auto change = [&released](Invocation& call) -> asio::awaitable<ojson> {
    if (call.get<std::string>("tag") == "slow") co_await released.receive();
    co_return nullptr;
  };
  CommandRegistry registry;
  registry.add(task_command(
      "probe_change_a", takes(arg<std::string>("tag")).changing(CallState::syncEngine), change));
  registry.add(task_command("probe_change_b",
                            takes(arg<std::string>("tag")).changing(CallState::snippets), change));
  registry.add(task_command("probe_plain", takes(arg<std::string>("tag")), change));
  Dispatcher dispatcher(base.app(), std::move(registry));

  auto slow = std::make_shared<CallsAgainWhenAnswered>(dispatcher, "probe_change_a");
  auto slow_answered = slow->answered.get_future();
  CommandPayload slow_call;
  slow_call.json = {{"tag", "slow"}};
  dispatcher.invoke_or_reject("probe_change_a", std::move(slow_call), slow);
  std::vector<std::future<CallAnswer>> kept;
  for (std::size_t i = 1; i < kMaxCallsPerState; ++i)
    kept.push_back(start_call(dispatcher, "probe_change_a", {{"tag", "queued"}}));
  for (int refused = 0; refused < 2; ++refused) {
    auto past = start_call(dispatcher, "probe_change_a", {{"tag", "past"}});
    // Refused within the call itself, before any task of it runs.
    ASSERT_EQ(past.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const auto answer = past.get();
    EXPECT_EQ(answer.error_kind(), "busy");
    EXPECT_EQ(answer.error_message(), "still " + std::to_string(kMaxCallsPerState) +
                                          " calls waiting to change the sync engine");
  }
  EXPECT_TRUE(call_and_wait(dispatcher, "probe_change_b", {{"tag", "other"}}).ok());
  EXPECT_TRUE(call_and_wait(dispatcher, "probe_plain", {{"tag", "plain"}}).ok());
  EXPECT_EQ(slow_answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  for (auto& call : kept)
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  release.send(std::monostate{});
  ASSERT_EQ(slow_answered.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto [slow_ok, made_on_answer] = slow_answered.get();
  EXPECT_TRUE(slow_ok);
  kept.push_back(std::move(made_on_answer));
  for (auto& call : kept) {
    ASSERT_EQ(call.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto answer = call.get();
    EXPECT_TRUE(answer.ok()) << answer.error_kind() << ": " << answer.error_message();
  }
  // Every ended call gave its place back: a full state's worth is taken again.
  kept.clear();
  for (std::size_t i = 0; i < kMaxCallsPerState; ++i)
    kept.push_back(start_call(dispatcher, "probe_change_a", {{"tag", "again"}}));
  for (auto& call : kept) {
    ASSERT_EQ(call.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_TRUE(call.get().ok());
  }
}

// The held call waits until a call made after it on its state waits for it (or the test lets it
// go): its own wait for an earlier call, and calls that wait for another, leave it held, whichever
// of them reaches the hook first.
TEST(HeldCall, OnlyACallThatFollowsTheHeldOneLetsItGo) {
  struct Step {
    TaskCall call;
    TaskStep step;
  };
  struct Case {
    const char* label;
    std::vector<Step> steps;
    bool goes_on;
  } cases[] = {
      {"alone", {{{"held", 2, 1}, TaskStep::waits}, {{"held", 2, 1}, TaskStep::starts}}, false},
      {"a call waits for the one before the held call",
       {{{"held", 2, 1}, TaskStep::waits},
        {{"held", 2, 1}, TaskStep::starts},
        {{"other", 3, 1}, TaskStep::waits}},
       false},
      {"the next call waits for it",
       {{{"held", 2, 1}, TaskStep::waits},
        {{"held", 2, 1}, TaskStep::starts},
        {{"other", 3, 2}, TaskStep::waits}},
       true},
      {"the next call waits for it before it starts",
       {{{"other", 3, 2}, TaskStep::waits}, {{"held", 2, 0}, TaskStep::starts}},
       true},
      {"a plain call", {{{"held", 0, 0}, TaskStep::starts}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::HeldCall held("held");
    const auto hook = held.hook();
    asio::io_context context;
    bool went_on = false;
    for (const auto& [call, step] : c.steps) {
      asio::co_spawn(
          context,
          [&, call, step]() -> asio::awaitable<void> {
            co_await hook(call, step);
            if (call.command == "held" && step == TaskStep::starts) went_on = true;
          },
          asio::detached);
      context.restart();
      context.poll();
    }
    EXPECT_EQ(went_on, c.goes_on);
    held.let_go();
    context.restart();
    context.poll();
    EXPECT_TRUE(went_on);
  }
}

// Every command that changes an ordered state, and the state: a command that lost its order, or
// took another state's, shows here.
TEST(CallOrder, EveryOrderedCommandNamesItsState) {
  const std::map<std::string, CallState> expected = {
      {"app_set_locale", CallState::appSettings},
      {"app_settings_set", CallState::appSettings},
      {"terminal_settings_set", CallState::terminalSettings},
      {"hosts_meta_set_groups", CallState::hostMetadata},
      {"hosts_meta_set_host", CallState::hostMetadata},
      {"snippets_delete", CallState::snippets},
      {"snippets_save", CallState::snippets},
      {"sync_change_password", CallState::syncEngine},
      {"sync_lock", CallState::syncEngine},
      {"sync_missing", CallState::syncEngine},
      {"sync_now", CallState::syncEngine},
      {"sync_reset_vault", CallState::syncEngine},
      {"sync_resolve", CallState::syncEngine},
      {"sync_set_auto", CallState::syncEngine},
      {"sync_set_policy", CallState::syncEngine},
      {"sync_setup", CallState::syncEngine},
      {"sync_unlock", CallState::syncEngine},
  };
  CommandRegistry registry;
  register_all_commands(registry);
  std::map<std::string, CallState> declared;
  for (const CommandDef* command : registry.all())
    if (command->changes) declared.emplace(command->name, *command->changes);
  EXPECT_EQ(declared, expected);
  std::set<std::string_view> names(kCallStateNames.begin(), kCallStateNames.end());
  EXPECT_EQ(names.size(), kCallStateNames.size()) << "every state has a name of its own";
}

// A body that reads a key its command does not declare is a fault of the program: the test
// programs end on it; a release program fails the call instead.
TEST(DispatcherDeathTest, ReadingAnUndeclaredArgumentFailsLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A child that dies never removes the temporary folders it made, so it makes them in this
  // test's own, which this process removes. (Each child runs the test again from its start: its
  // copy of this folder lands inside the parent's too.)
  test::TempDir children;
  test::ScopedEnv temporary;
  temporary.set("TMPDIR", children.path().string());
  auto run = [](bool as_other_type) {
    test::TestApp base{false};
    CommandRegistry registry;
    registry.add(at_once_command("probe_now", takes(arg<std::string>("path")),
                                 [as_other_type](Invocation& call) {
                                   if (as_other_type) return ojson(call.get<std::uint32_t>("path"));
                                   return ojson(call.get<std::string>("paths"));
                                 }));
    Dispatcher dispatcher(base.app(), std::move(registry));
    return call_and_wait(dispatcher, "probe_now", {{"path", "/x"}, {"paths", "/y"}});
  };
  EXPECT_DEATH(run(false), "command probe_now read the argument paths that it does not declare");
  EXPECT_DEATH(run(true), "command probe_now read the argument path that it does not declare");

  set_strict_arguments(false);
  auto answer = run(false);
  set_strict_arguments(true);
  ASSERT_EQ(answer.kind, CallAnswer::Kind::rejectedRecord);
  EXPECT_EQ(answer.record["kind"], "other");
}

}  // namespace
}  // namespace pel
