// The channel messages of diagnostics runs as the page reads them: exact texts.
#include "diag/diag_events.h"

#include <gtest/gtest.h>

#include <limits>

namespace pel {
namespace {

// Whole strings are compared, so a change of key order, spacing or number format fails a case even
// when the JSON would still mean the same.
TEST(DiagEvents, EveryVariantIsWrittenCompactWithItsKeysInOrder) {
  // Left at its defaults: the counts and the loss are written as zero, but the four times as null.
  DiagSummary nothing_sent;
  DiagSummary all_lost;
  all_lost.sent = 4;
  all_lost.loss_pct = 100.0;
  // In order: sent, received, loss in percent, then minimum, average, maximum and jitter in ms.
  // The loss is 1 of 3 rounded to 33.33, and the average is (0.345 + 23.655) / 2 = 12.0.
  DiagSummary answered{3, 2, 33.33, 0.345, 12.0, 23.655, 4.0};
  // JSON has no infinity or NaN, so the cases using them expect null, the same text as for a
  // missing time.
  const double infinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();

  struct Case {
    const char* label;
    DiagEvent event;
    const char* text;
  };
  // Doubles are expected in the shortest form that reads back as the same value: 12.0 keeps its
  // .0, and 0.1 + 0.2 gives 0.30000000000000004, not 0.3.
  const Case cases[] = {
      {"lost tcp probe", diag_event::Tcp{3, false, std::nullopt, "refused"},
       R"({"type":"tcp","seq":3,"ok":false,"rttMs":null,"error":"refused"})"},
      {"answered tcp probe, a whole number of ms", diag_event::Tcp{1, true, 12.0, std::nullopt},
       R"({"type":"tcp","seq":1,"ok":true,"rttMs":12.0,"error":null})"},
      {"a time that is not a finite number", diag_event::Tcp{2, true, infinity, std::nullopt},
       R"({"type":"tcp","seq":2,"ok":true,"rttMs":null,"error":null})"},
      {"nothing sent", diag_event::Done{nothing_sent},
       R"({"type":"done","summary":{"sent":0,"received":0,"lossPct":0.0,"minMs":null,)"
       R"("avgMs":null,"maxMs":null,"jitterMs":null}})"},
      {"everything lost", diag_event::Summary{all_lost},
       R"({"type":"summary","summary":{"sent":4,"received":0,"lossPct":100.0,"minMs":null,)"
       R"("avgMs":null,"maxMs":null,"jitterMs":null}})"},
      {"figures in their shortest form", diag_event::Done{answered},
       R"({"type":"done","summary":{"sent":3,"received":2,"lossPct":33.33,"minMs":0.345,)"
       R"("avgMs":12.0,"maxMs":23.655,"jitterMs":4.0}})"},
      {"ping probe", diag_event::Probe{7, 0.1 + 0.2, 64, "192.0.2.1"},
       R"({"type":"probe","seq":7,"rttMs":0.30000000000000004,"ttl":64,"address":"192.0.2.1"})"},
      {"lost ping probe", diag_event::Probe{8, std::nullopt, std::nullopt, "2001:db8::1"},
       R"({"type":"probe","seq":8,"rttMs":null,"ttl":null,"address":"2001:db8::1"})"},
      {"hop with a lost probe", diag_event::Hop{2, "10.0.0.1", {1.5, std::nullopt, nan}},
       R"({"type":"hop","hop":2,"address":"10.0.0.1","rttMs":[1.5,null,null]})"},
      {"hop without an address", diag_event::Hop{3, std::nullopt, {}},
       R"({"type":"hop","hop":3,"address":null,"rttMs":[]})"},
      {"state", diag_event::State{ProbeState::down, true, 1700000000123},
       R"({"type":"state","state":"down","initial":true,"at":1700000000123})"},
      {"error", diag_event::Error{"resolve", "could not resolve \"x\": no addresses"},
       R"({"type":"error","kind":"resolve","message":"could not resolve \"x\": no addresses"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(diag_event_serialize(c.event), c.text);
  }
}

TEST(DiagEvents, TheErrorEventCarriesTheErrorsKindAndEnglishMessage) {
  // The two arguments end up in one message, as name, colon, reason; the kind is kept apart from
  // it.
  auto event = diag_error_event(AppError::resolve("slow.test", "the DNS lookup timed out"));
  EXPECT_EQ(event.kind, "resolve");
  EXPECT_EQ(event.message, "could not resolve slow.test: the DNS lookup timed out");
  EXPECT_EQ(probe_state_name(ProbeState::unknown), "unknown");
  EXPECT_EQ(probe_state_name(ProbeState::up), "up");
}

}  // namespace
}  // namespace pel
