// Name lookups, TCP, ping and traceroute runs inside a private chain of network namespaces,
// through pellmora-invoke started in the client namespace: hosts-file names, a name server that
// never answers, a prefix that is dropped and one that is unreachable, ICMP sockets for users
// without privileges, and a target that stops answering echoes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "diag/diag_fixture.h"
#include "support/netns_chain.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct InvokeOutput {
  int exit_code = -1;
  std::vector<json> answers;                    // standard output, one JSON value per line
  std::map<int, std::vector<json>> channels;    // channel number → its messages, in order
  std::map<int, std::vector<double>> arrivals;  // channel number → seconds to each message
  std::vector<json> notifications;
  double seconds = 0;
};

class DiagChain : public ::testing::Test {
 protected:
  void SetUp() override {
    PEL_REQUIRE_NETNS();
    chain_.emplace(
        "10.231.3.2 target.test\n"
        "10.231.3.2 twice.test\n"
        "10.231.3.2 twice.test\n"
        "fd00:231::2 twice.test\n");
  }

  // pellmora-invoke in the client namespace: --script with the first command and `lines`.
  // `as_nobody` runs it as the unprivileged user; `on_line` sees each line of its standard
  // error as it comes.
  InvokeOutput invoke(const std::string& command, const json& args, const std::string& lines,
                      bool as_nobody = false,
                      const std::function<void(const json&)>& on_line = {}) {
    std::vector<std::string> argv{PELLMORA_INVOKE_PATH, "--timeout", "40",
                                  "--script",           command,     args.dump()};
    if (as_nobody) {
      test::open_to_everyone(root_.path());
      for (const char* folder : {"home", "data"}) {
        std::filesystem::create_directories(root_ / folder);
        EXPECT_EQ(::chown((root_ / folder).c_str(), test::kUnprivilegedId, test::kUnprivilegedId),
                  0);
      }
      argv.insert(argv.begin(),
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    const auto began = std::chrono::steady_clock::now();
    std::vector<double> line_times;
    auto seen = [&](const std::string& errors) {
      const auto complete =
          static_cast<std::size_t>(std::count(errors.begin(), errors.end(), '\n'));
      const double at =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      std::size_t start = 0;
      for (std::size_t i = 0; i < complete; ++i) {
        const auto end = errors.find('\n', start);
        if (i >= line_times.size()) {
          line_times.push_back(at);
          auto parsed = json::parse(errors.substr(start, end - start), nullptr, false);
          if (on_line && !parsed.is_discarded()) on_line(parsed);
        }
        start = end + 1;
      }
    };
    auto result = test::run_process_watching(
        test::NetnsChain::inside(chain_->client(), argv),
        {{"HOME", (root_ / "home").string()}, {"XDG_DATA_HOME", (root_ / "data").string()}}, lines,
        std::chrono::seconds(90), seen);
    InvokeOutput out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    out.exit_code = result.exit_code;
    std::istringstream answers(result.out);
    for (std::string line; std::getline(answers, line);) out.answers.push_back(json::parse(line));
    std::istringstream messages(result.err);
    std::size_t index = 0;
    for (std::string line; std::getline(messages, line); ++index) {
      auto parsed = json::parse(line, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << line;
      if (parsed.contains("notification")) out.notifications.push_back(parsed["notification"]);
      if (!parsed.contains("message")) continue;
      const int channel = parsed["channel"].get<int>();
      out.channels[channel].push_back(parsed["message"]);
      out.arrivals[channel].push_back(index < line_times.size() ? line_times[index] : out.seconds);
    }
    return out;
  }

  test::TempDir root_;
  std::optional<test::NetnsChain> chain_;
};

// The echo requests the namespace `name` has been sent, answered or not: the InEchos field of
// /proc/net/snmp's Icmp lines (a line of names, then a line of values).
int echo_requests(const std::string& name) {
  auto result = test::run_process(test::NetnsChain::inside(name, {"cat", "/proc/net/snmp"}));
  std::istringstream lines(result.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Icmp: ", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    if (names.empty()) {
      names = std::move(words);
      continue;
    }
    const auto at = std::find(names.begin(), names.end(), "InEchos");
    if (at == names.end() || words.size() != names.size()) break;
    return std::stoi(words[at - names.begin()]);
  }
  ADD_FAILURE() << "no InEchos in " << name << "'s /proc/net/snmp: " << result.out << result.err;
  return -1;
}

json empty_summary() {
  return json::parse(R"({"sent":0,"received":0,"lossPct":0.0,"minMs":null,"avgMs":null,)"
                     R"("maxMs":null,"jitterMs":null})");
}

TEST_F(DiagChain, ANameListedTwiceAndForBothFamiliesGivesEachAddressOnce) {
  auto out = invoke("diag_resolve", {{"target", "twice.test"}}, "");
  ASSERT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.answers.size(), 1u);
  const auto& answer = out.answers[0]["ok"];
  EXPECT_EQ(answer["host"], "twice.test");
  auto addresses = answer["addresses"].get<std::vector<std::string>>();
  EXPECT_EQ(addresses.size(), 2u) << answer.dump();
  EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()),
            (std::set<std::string>{"10.231.3.2", "fd00:231::2"}));
}

TEST_F(DiagChain, ASilentNameServerEndsLookupsAfterTenSeconds) {
  // Run 1 waits out its lookup; run 2 is cancelled in its lookup; diag_resolve of the same name
  // runs beside them.
  const std::string script =
      R"({"cmd":"diag_resolve","args":{"target":"slow.test"},"background":true})"
      "\n"
      R"({"cmd":"diag_tcp","args":{"target":"slow.test","onEvent":"$channel"}})"
      "\n"
      R"({"cmd":"diag_cancel","args":{"runId":"$answer"}})"
      "\n"
      R"({"waitFor":{"type":"done"}})"
      "\n"
      R"({"cmd":"diag_runs"})"
      "\n"
      R"({"waitFor":{"type":"error"}})"
      "\n"
      R"({"cmd":"diag_runs"})"
      "\n"
      R"({"await":true})"
      "\n";
  auto out = invoke("diag_tcp", {{"target", "slow.test"}, {"onEvent", "$channel"}}, script);
  ASSERT_EQ(out.answers.size(), 6u);
  EXPECT_EQ(out.answers[0]["ok"], 1);
  EXPECT_EQ(out.answers[1]["ok"], 2);
  EXPECT_EQ(out.answers[2]["ok"], nullptr);
  ASSERT_EQ(out.answers[3]["ok"].size(), 1u) << "the cancelled run left; the other still looks up";
  EXPECT_EQ(out.answers[3]["ok"][0]["runId"], 1);
  // The last diag_runs and the background diag_resolve answer in either order.
  const json runs_after_error{{"ok", json::array()}};
  const json resolve_failure{
      {"error",
       json::parse(R"({"kind":"resolve",)"
                   R"("message":"could not resolve slow.test: the DNS lookup timed out"})")}};
  EXPECT_EQ(std::set<json>({out.answers[4], out.answers[5]}),
            std::set<json>({runs_after_error, resolve_failure}))
      << "a failed run leaves the registry before its error event";
  EXPECT_GE(out.seconds, 9.9);

  EXPECT_EQ(
      out.channels[0],
      (std::vector<json>{
          json::parse(R"({"type":"error","kind":"resolve",)"
                      R"("message":"could not resolve slow.test: the DNS lookup timed out"})"),
          json{{"type", "done"}, {"summary", empty_summary()}}}));
  EXPECT_EQ(out.channels[1],
            (std::vector<json>{json{{"type", "done"}, {"summary", empty_summary()}}}))
      << "a run cancelled in its lookup ends without an error";
}

TEST_F(DiagChain, ADroppedPrefixTimesOutAndAnUnreachableOneSaysSo) {
  const std::string script =
      R"({"cmd":"diag_tcp","args":{"target":"10.231.8.8","port":80,"count":1,"onEvent":"$channel"}})"
      "\n";
  auto out = invoke("diag_tcp",
                    {{"target", test::NetnsChain::kBlackholedAddress},
                     {"port", 80},
                     {"count", 1},
                     {"onEvent", "$channel"}},
                    script);
  ASSERT_EQ(out.exit_code, 0);
  ASSERT_EQ(out.channels[0].size(), 2u);
  EXPECT_EQ(out.channels[0][0]["error"], "timeout");
  ASSERT_EQ(out.channels[1].size(), 2u);
  EXPECT_EQ(out.channels[1][0]["error"], "unreachable");
  EXPECT_EQ(out.channels[1][1]["type"], "done");
}

TEST_F(DiagChain, UsersWithoutPrivilegesPingThroughTheDatagramSocketOrTheSystemTool) {
  const auto& target = test::NetnsChain::kTargetAddress;
  // Opened: the kernel's ICMP datagram socket, which reports no TTL.
  test::NetnsChain::set_sysctl(chain_->client(), "net.ipv4.ping_group_range", "0 2147483647");
  auto opened = invoke(
      "diag_ping", {{"target", target}, {"count", 4}, {"intervalMs", 200}, {"onEvent", "$channel"}},
      "", true);
  // Closed, and no raw socket without privileges: the system ping, whose reply line carries the
  // TTL left after the two routers.
  test::NetnsChain::set_sysctl(chain_->client(), "net.ipv4.ping_group_range", "1 0");
  auto closed = invoke(
      "diag_ping", {{"target", target}, {"count", 4}, {"intervalMs", 200}, {"onEvent", "$channel"}},
      "", true);
  for (const auto* out : {&opened, &closed}) {
    const bool tool = out == &closed;
    SCOPED_TRACE(tool ? "system ping" : "datagram socket");
    ASSERT_EQ(out->exit_code, 0);
    const auto& messages = out->channels.at(0);
    EXPECT_EQ(test::event_types(messages),
              (std::vector<std::string>{"probe", "probe", "state:up", "probe", "probe", "done"}));
    for (const auto& probe : test::of_type(messages, "probe")) {
      EXPECT_EQ(probe["ttl"], tool ? json(62) : json(nullptr)) << probe;
      EXPECT_EQ(probe["address"], target);
      EXPECT_TRUE(probe["rttMs"].is_number()) << probe;
    }
    EXPECT_EQ(messages.back()["summary"]["sent"], 4);
    EXPECT_EQ(messages.back()["summary"]["received"], 4);
  }
}

TEST_F(DiagChain, ATargetIgnoringEchoesGoesDownAndIsAnnouncedWhenItAnswersAgain) {
  std::filesystem::create_directories(root_ / "data/net.ternwick.pellmora");
  test::write_text(root_ / "data/net.ternwick.pellmora/app-settings.json",
                   R"({"version":1,"locale":"en","notifications":{"system":true},"updatedAt":0})");
  test::NetnsChain::set_sysctl(chain_->target(), "net.ipv4.icmp_echo_ignore_all", "1");
  bool answering = false;
  std::optional<int> echoes_at_first_loss;
  auto out = invoke(
      "diag_ping",
      {{"target", test::NetnsChain::kTargetAddress},
       {"count", 0},
       {"intervalMs", 500},
       {"notify", {{"onUp", true}, {"stopOnUp", true}}},
       {"onEvent", "$channel"}},
      // The notification is shown from the blocking pool, possibly after the done event.
      json{{"waitFor",
            {{"notification",
              {{"title", "Pellmora"},
               {"body",
                std::string(test::NetnsChain::kTargetAddress) + " is answering ping again"}}}}}}
              .dump() +
          "\n",
      false, [&](const json& line) {
        if (!echoes_at_first_loss && line.contains("message") && line["message"]["type"] == "probe")
          echoes_at_first_loss = echo_requests(chain_->target());
        if (!answering && line.contains("message") && line["message"]["type"] == "state") {
          answering = true;
          test::NetnsChain::set_sysctl(chain_->target(), "net.ipv4.icmp_echo_ignore_all", "0");
        }
      });
  ASSERT_EQ(out.exit_code, 0);
  const auto& messages = out.channels.at(0);
  const auto& times = out.arrivals.at(0);
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(test::event_types({messages.begin(), messages.begin() + 4}),
            (std::vector<std::string>{"probe", "probe", "probe", "state:down"}));
  EXPECT_EQ(messages[3]["initial"], true);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i]["seq"], i + 1);
    EXPECT_EQ(messages[i]["rttMs"], nullptr);
  }
  // Each loss is known 2 s after its tick, while the next probes already run: by the first
  // loss the echoes of the probes ticked 0.5 s and 1 s in had reached the target (a run that
  // sent each probe only once the one before had ended would have sent two at most by then).
  EXPECT_GE(times[0], 2.0);
  ASSERT_TRUE(echoes_at_first_loss);
  EXPECT_GE(*echoes_at_first_loss, 3);

  // Every 10th probe adds a summary event, wherever the run then is.
  std::vector<json> without_summaries;
  for (const auto& message : messages)
    if (message["type"] != "summary") without_summaries.push_back(message);
  ASSERT_GE(without_summaries.size(), 7u);
  auto tail = std::vector<json>(without_summaries.end() - 3, without_summaries.end());
  EXPECT_EQ(test::event_types(tail), (std::vector<std::string>{"probe", "state:up", "done"}));
  EXPECT_EQ(tail[1]["initial"], false);
  ASSERT_EQ(out.notifications.size(), 1u);
  EXPECT_EQ(out.notifications[0]["body"],
            std::string(test::NetnsChain::kTargetAddress) + " is answering ping again");
}

struct TraceFamily {
  const char* name;
  const char* router1;
  const char* router2;
  const char* target;
  const char* blackholed;
  const char* unreachable;
};

class DiagChainTrace : public DiagChain, public ::testing::WithParamInterface<TraceFamily> {};

TEST_P(DiagChainTrace, RoutesToTheTargetIntoABlackholeAndToAnUnreachablePrefix) {
  const auto& family = GetParam();
  auto start = [](const char* target, int max_hops) {
    return json{{"cmd", "diag_traceroute"},
                {"args", {{"target", target}, {"maxHops", max_hops}, {"onEvent", "$channel"}}}}
               .dump() +
           "\n";
  };
  // Runs 1-4 go on together; run 4 is cancelled once run 2 has waited out hop 2.
  const std::string script = start(family.blackholed, 3) + start(family.unreachable, 30) +
                             start(family.blackholed, 30) +
                             R"({"waitFor":{"type":"hop","hop":2,"address":null}})"
                             "\n"
                             R"({"cmd":"diag_cancel","args":{"runId":4}})"
                             "\n";
  auto out =
      invoke("diag_traceroute", {{"target", family.target}, {"onEvent", "$channel"}}, script);
  ASSERT_EQ(out.exit_code, 0);

  // The target: both routers, then the target with three times that make the summary.
  const auto& reached = out.channels.at(0);
  ASSERT_EQ(test::event_types(reached), (std::vector<std::string>{"hop", "hop", "hop", "done"}));
  const char* route[] = {family.router1, family.router2, family.target};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reached[i]["hop"], i + 1);
    EXPECT_EQ(reached[i]["address"], route[i]);
    ASSERT_EQ(reached[i]["rttMs"].size(), 3u);
    for (const auto& time : reached[i]["rttMs"]) EXPECT_TRUE(time.is_number()) << reached[i].dump();
  }
  const auto& summary = reached[3]["summary"];
  EXPECT_EQ(summary["sent"], 3);
  EXPECT_EQ(summary["received"], 3);
  EXPECT_EQ(summary["lossPct"], 0.0);
  auto times = reached[2]["rttMs"].get<std::vector<double>>();
  EXPECT_NEAR(summary["minMs"].get<double>(), *std::min_element(times.begin(), times.end()), 0.001);
  EXPECT_NEAR(summary["maxMs"].get<double>(), *std::max_element(times.begin(), times.end()), 0.001);
  EXPECT_TRUE(summary["jitterMs"].is_number());

  // The blackhole, three hops at most: router 1, then silence.
  const auto& dropped = out.channels.at(1);
  ASSERT_EQ(test::event_types(dropped), (std::vector<std::string>{"hop", "hop", "hop", "done"}));
  EXPECT_EQ(dropped[0]["address"], family.router1);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(dropped[i]["address"], nullptr);
    EXPECT_EQ(dropped[i]["rttMs"], json::parse("[null,null,null]"));
  }
  EXPECT_EQ(dropped[3]["summary"]["received"], 1);
  EXPECT_EQ(dropped[3]["summary"]["minMs"], nullptr);

  // The unreachable prefix ends at router 2, which says so.
  const auto& refused = out.channels.at(2);
  ASSERT_EQ(test::event_types(refused), (std::vector<std::string>{"hop", "hop", "done"}));
  EXPECT_EQ(refused[1]["address"], family.router2);
  EXPECT_EQ(refused[2]["summary"]["sent"], 2);
  EXPECT_EQ(refused[2]["summary"]["minMs"], nullptr) << "the last hop is not the target";

  // Cancelled: the hops found so far, no error.
  const auto& cancelled = out.channels.at(3);
  ASSERT_GE(cancelled.size(), 2u);
  EXPECT_EQ(cancelled.back()["type"], "done");
  const auto hops = test::of_type(cancelled, "hop");
  EXPECT_GE(hops.size(), 1u);
  EXPECT_LT(hops.size(), 30u);
  EXPECT_EQ(cancelled.back()["summary"]["sent"], hops.size());
  EXPECT_TRUE(test::of_type(cancelled, "error").empty());
}

INSTANTIATE_TEST_SUITE_P(Families, DiagChainTrace,
                         ::testing::Values(TraceFamily{"IPv4", test::NetnsChain::kRouter1Address,
                                                       test::NetnsChain::kRouter2Address,
                                                       test::NetnsChain::kTargetAddress,
                                                       test::NetnsChain::kBlackholedAddress,
                                                       test::NetnsChain::kUnreachableAddress},
                                           TraceFamily{"IPv6", test::NetnsChain::kRouter1Address6,
                                                       test::NetnsChain::kRouter2Address6,
                                                       test::NetnsChain::kTargetAddress6,
                                                       test::NetnsChain::kBlackholedAddress6,
                                                       test::NetnsChain::kUnreachableAddress6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pel
