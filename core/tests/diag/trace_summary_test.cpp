// The summary of a route: hops counted, and the times of the last hop only when it is the
// target.
#include <gtest/gtest.h>

#include "diag/trace/trace_run.h"

namespace pel {
namespace {

using Opt = std::optional<double>;

TEST(TraceSummary, HopsCountedAndTheTargetsTimes) {
  const auto target = asio::ip::make_address("192.0.2.9");
  const auto router = asio::ip::make_address("10.0.0.1");
  struct Case {
    const char* name;
    std::vector<TraceHop> hops;
    DiagSummary expected;
  };
  // The loss counts silent hops, not lost probes: one silent hop of three gives 33.33, while a
  // target that answered one probe of three gives 0. The last value is the mean step between
  // successive answered times: 10, 12, 11 gives (2 + 1) / 2 = 1.5, and 10, lost, 14 gives 4. A
  // single time has no step, so the value stays empty.
  const std::vector<Case> cases = {
      {"no hops", {}, DiagSummary{}},
      {"reached",
       {{{1.0, 2.0, 3.0}, 1, router}, {{10.0, 12.0, 11.0}, 2, target}},
       DiagSummary{2, 2, 0.0, 10.0, 11.0, 12.0, 1.5}},
      {"silent hop between, lost probe at the target",
       {{{1.0}, 1, router},
        {{Opt(), Opt(), Opt()}, 2, std::nullopt},
        {{10.0, Opt(), 14.0}, 3, target}},
       DiagSummary{3, 2, 33.33, 10.0, 12.0, 14.0, 4.0}},
      {"last hop silent",
       {{{1.0}, 1, router}, {{Opt(), Opt(), Opt()}, 2, std::nullopt}},
       DiagSummary{2, 1, 50.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"last hop another router",
       {{{1.0, 1.0, 1.0}, 1, router}},
       DiagSummary{1, 1, 0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"one time at the target",
       {{{Opt(), 5.0, Opt()}, 1, target}},
       DiagSummary{1, 1, 0.0, 5.0, 5.0, 5.0, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are compared as serialised text, so a mismatch prints the two summaries in
    // readable form.
    EXPECT_EQ(summary_serialize(trace_summary(c.hops, target)), summary_serialize(c.expected));
  }
}

TEST(TraceSummary, HopEventsNameTheRouterAndEveryProbe) {
  TraceHop hop{{Opt(), 2.5, Opt()}, 7, asio::ip::make_address("2001:db8:0::1")};
  // A lost probe keeps its place as null, so the position in the list still tells which probe it
  // was.
  EXPECT_EQ(diag_event_serialize(hop_event(hop)),
            R"({"type":"hop","hop":7,"address":"2001:db8::1","rttMs":[null,2.5,null]})");
  EXPECT_EQ(diag_event_serialize(hop_event(TraceHop{{Opt()}, 8, std::nullopt})),
            R"({"type":"hop","hop":8,"address":null,"rttMs":[null]})");
}

}  // namespace
}  // namespace pel
