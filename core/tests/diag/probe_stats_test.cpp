// Probe statistics: the figures, the up/down state machine, the events each probe makes due and
// the notifications of a change.
#include "diag/probe_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "diag/diag_fixture.h"
#include "lib/language.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Feeds "A" (answered, 1 ms) and "L" (lost) probes; gives the stop answers.
std::vector<bool> feed(ProbeStats& stats, std::string_view probes) {
  // The time of 1.0 goes along with lost probes too; the figures test below shows that a lost
  // probe's time leaves the averages alone. One answer comes back per probe, so the index in the
  // result is the probe's position in the string.
  std::vector<bool> stops;
  for (char probe : probes) stops.push_back(stats.record(probe == 'A', 1.0));
  return stops;
}

// "state/initial" for every state event, "summary" for every summary event, in order.
std::vector<std::string> event_trail(const std::vector<json>& messages) {
  // Anything that is not a state event is listed by its bare type. The order is the channel's
  // order, which is what lets the tests tell a state event sent before a summary from one sent
  // after it.
  std::vector<std::string> trail;
  for (const auto& message : messages) {
    if (message["type"] == "state") {
      trail.push_back(message["state"].get<std::string>() +
                      (message["initial"].get<bool>() ? "/initial" : ""));
    } else {
      trail.push_back(message["type"].get<std::string>());
    }
  }
  return trail;
}

// Two answers in a row make the state up and three losses in a row make it down; a single opposite
// probe starts the streak again. The first state is only reported as initial, so the number of
// notifications is the number of state events less that first one.
TEST(ProbeStats, StreaksDecideTheStateAndOnlyLaterChangesNotify) {
  // With the first two switches on, changes in both directions notify. The third, stop on up, is
  // off here and has its own test below.
  NotifyOptions all{true, true, false};
  struct Case {
    const char* probes;
    std::vector<std::string> trail;
    std::size_t notifications;
  };
  // In "AALLLAA" the second probe gives up/initial, the fifth gives down and the seventh gives up,
  // hence two notifications. In "AALLAA" two losses are one short of down, so the state never
  // leaves up and the last two answers send no second up event.
  const Case cases[] = {
      {"AA", {"up/initial"}, 0},
      {"ALA", {}, 0},
      {"LLL", {"down/initial"}, 0},
      {"LLA", {}, 0},
      {"AALLL", {"up/initial", "down"}, 1},
      {"LLLAA", {"down/initial", "up"}, 1},
      {"AALLAA", {"up/initial"}, 0},
      {"AALLLAA", {"up/initial", "down", "up"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probes);
    test::DiagFixture fixture(all);
    ProbeStats stats(fixture.context(), TcpSubject{"example.test", 443, false});
    feed(stats, c.probes);
    // The messages are read without waiting, so a state event has to be in the channel by the time
    // record() returns.
    EXPECT_EQ(event_trail(fixture.messages()), c.trail);
    // A notification may arrive later than the event it belongs to, so this one needs a wait.
    if (c.notifications > 0) {
      EXPECT_TRUE(fixture.host->wait_for_notifications(c.notifications, 10s));
    }
    // The run's registry record is kept in step with the statistics: it counts probes that changed
    // nothing as well, and carries the same state.
    auto record = fixture.run->snapshot();
    EXPECT_EQ(record.sent, std::string_view(c.probes).size()) << "every probe reaches the record";
    EXPECT_EQ(record.state, stats.state());
  }
}

TEST(ProbeStats, StopOnUpEndsTheRunAtTheFirstUpOnlyTogetherWithOnUp) {
  struct Case {
    NotifyOptions notify;
    const char* probes;
    std::vector<bool> stops;
  };
  // The stop answer comes with the probe that completes the up streak. An initial up counts as
  // well: "AA" stops at its second probe although nothing would be announced. In "LLLAA" the down
  // at the third probe does not stop the run, the up at the fifth does.
  const Case cases[] = {
      {{true, false, true}, "AA", {false, true}},
      {{true, false, true}, "LLLAA", {false, false, false, false, true}},
      {{false, false, true}, "AA", {false, false}},
      {{true, false, false}, "AA", {false, false}},
  };
  for (const auto& c : cases) {
    test::DiagFixture fixture(c.notify);
    ProbeStats stats(fixture.context(), TcpSubject{"example.test", 22, true});
    EXPECT_EQ(feed(stats, c.probes), c.stops) << c.probes;
  }
}

TEST(ProbeStats, FiguresRoundAndCountAsTheSummaryShowsThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Probe {
    bool answered;
    double ms;
  };
  struct Case {
    const char* label;
    std::vector<Probe> probes;
    // In order: sent, received, loss percentage, minimum, average, maximum, jitter. Empty braces
    // stand for a figure without a value, which is different from 0.0 and applies when no probe
    // was answered.
    DiagSummary expected;
  };
  // For 10, lost, 14 the loss is 1 of 3, or 33.33, the average is 24 / 2 = 12 and the jitter is 14
  // - 10 = 4, as the loss between them does not break the pair. In the last case 0.0625 is an
  // exact half at three decimals and becomes 0.063, where rounding to even would give 0.062; the
  // average 0.53125 becomes 0.531 and the jitter 0.9375 becomes 0.938.
  const Case cases[] = {
      {"nothing sent", {}, {0, 0, 0.0, {}, {}, {}, {}}},
      {"jitter pairs answers across a loss",
       {{true, 10}, {false, 0}, {true, 14}},
       {3, 2, 33.33, 10.0, 12.0, 14.0, 4.0}},
      {"everything lost", {{false, 0}, {false, 0}}, {2, 0, 100.0, {}, {}, {}, {}}},
      {"negative and NaN times count as 0",
       {{true, -5}, {true, nan}},
       {2, 2, 0.0, 0.0, 0.0, 0.0, 0.0}},
      {"three decimals, halves away from zero",
       {{true, 0.0625}, {true, 1.0}},
       {2, 2, 0.0, 0.063, 0.531, 1.0, 0.938}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::DiagFixture fixture;
    ProbeStats stats(fixture.context(), TcpSubject{"example.test", 22, true});
    for (const auto& probe : c.probes) stats.record(probe.answered, probe.ms);
    auto summary = stats.summary_snapshot();
    EXPECT_EQ(summary.sent, c.expected.sent);
    EXPECT_EQ(summary.received, c.expected.received);
    // Only the loss, which is a plain number even when nothing was sent, gets a floating-point
    // tolerance. The times are compared exactly, because they may have no value and are already
    // rounded.
    EXPECT_DOUBLE_EQ(summary.loss_pct, c.expected.loss_pct);
    EXPECT_EQ(summary.min_ms, c.expected.min_ms);
    EXPECT_EQ(summary.avg_ms, c.expected.avg_ms);
    EXPECT_EQ(summary.max_ms, c.expected.max_ms);
    EXPECT_EQ(summary.jitter_ms, c.expected.jitter_ms);
  }
}

TEST(ProbeStats, EveryTenthProbeSendsASummaryAfterThatProbesStateEvent) {
  test::DiagFixture fixture;
  ProbeStats stats(fixture.context(), TcpSubject{"example.test", 22, true});
  // The three pieces join into 21 probes. The tenth completes the loss streak, so its down event
  // and the first summary fall on the same probe and show their order; up returns at probe 12, and
  // probe 21 sends nothing.
  feed(stats,
       "AAAAAAALLL"
       "AAAAAAAAAA"
       "A");
  EXPECT_EQ(event_trail(fixture.messages()),
            (std::vector<std::string>{"up/initial", "down", "summary", "up", "summary"}));
  // Index 4 is the second summary, sent at probe 20. It counts 7 + 10 = 17 answers, and the 21st
  // probe is not in it.
  auto last_summary = fixture.messages()[4]["summary"];
  EXPECT_EQ(last_summary["sent"], 20);
  EXPECT_EQ(last_summary["received"], 17);
}

TEST(ProbeStats, NotificationsSpeakTheLanguageOfTheMoment) {
  // The language is shared by the whole process, so the old setting is kept and put back at the
  // end for the tests that follow.
  const bool english_before = messages_in_english();
  for (bool english : {true, false}) {
    test::DiagFixture fixture({true, true, false}, {"web", "192.0.2.7", 22});
    // The language is set before the probes are fed, because the text is made for the change and
    // not translated when it is read.
    set_messages_in_english(english);
    ProbeStats stats(fixture.context(), TcpSubject{"web", 22, true});
    feed(stats, "AALLL");
    // Has to stop the test on failure, since front() on an empty list is undefined.
    ASSERT_TRUE(fixture.host->wait_for_notifications(1, 10s));
    auto shown = fixture.host->notifications().front();
    EXPECT_EQ(shown.title, "Pellmora");
    EXPECT_EQ(shown.body,
              english ? "SSH port web:22 stopped responding" : "SSH-порт web:22 перестал отвечать");
  }
  set_messages_in_english(english_before);
}

TEST(NotificationText, NamesThePortAndTheEndpointOrTheTarget) {
  struct Case {
    NotifySubject subject;
    ProbeState state;
    const char* english;
    const char* russian;
  };
  // The flag in the TCP subject, not the port number, chooses "SSH port": 2200 is called that and
  // 443 is not. An IPv6 host gets brackets so that its colons stay apart from the port's. For
  // ping, the up text uses the subject's second name with the address and the down text uses the
  // short one.
  const Case cases[] = {
      {TcpSubject{"web", 2200, true}, ProbeState::up, "SSH port web:2200 is open again",
       "SSH-порт web:2200 снова открыт"},
      {TcpSubject{"example.test", 443, false}, ProbeState::down,
       "Port example.test:443 stopped responding", "Порт example.test:443 перестал отвечать"},
      {TcpSubject{"2001:db8::1", 443, false}, ProbeState::up,
       "Port [2001:db8::1]:443 is open again", "Порт [2001:db8::1]:443 снова открыт"},
      {PingSubject{"web", "web (192.0.2.7)"}, ProbeState::up,
       "web (192.0.2.7) is answering ping again", "web (192.0.2.7) снова отвечает на ping"},
      {PingSubject{"web", "web (192.0.2.7)"}, ProbeState::down, "web stopped responding",
       "web перестал отвечать"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_text(c.subject, c.state, true), c.english);
    EXPECT_EQ(notification_text(c.subject, c.state, false), c.russian);
  }
}

TEST(NotifyJob, OnlyTheSettingsSwitchTurnsNotificationsOff) {
  struct Case {
    const char* label;
    std::optional<std::string> settings;  // app-settings.json, or no file
    bool shown;
  };
  // Only a readable false switches notifications off. A missing or broken file counts as on, so a
  // damaged settings file cannot silence them.
  const Case cases[] = {
      {"switched off", R"({"version":1,"notifications":{"system":false}})", false},
      {"switched on", R"({"version":1,"notifications":{"system":true}})", true},
      {"no settings file", std::nullopt, true},
      {"unreadable settings file", "{not json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir data;
    Places places;
    places.data_home = data.path();
    // The temporary folder starts empty, so the settings folder must exist before the file can be
    // written.
    std::filesystem::create_directories(places.app_data());
    if (c.settings) test::write_text(places.app_data() / "app-settings.json", *c.settings);
    MemoryHost host;
    notify_job(host, places, "Port web:80 is open again");
    // There is no wait here: notify_job has shown its notification, or decided against it, by the
    // time it returns.
    ASSERT_EQ(host.notifications().size(), c.shown ? 1u : 0u);
    if (c.shown) EXPECT_EQ(host.notifications()[0].body, "Port web:80 is open again");
  }

  // Places left at its defaults leads to no settings that switch notifications off, so the result
  // is the same as without a file.
  MemoryHost host;
  notify_job(host, Places{}, "shown anyway");
  EXPECT_EQ(host.notifications().size(), 1u);
}

}  // namespace
}  // namespace pel
