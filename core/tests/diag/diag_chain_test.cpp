// Name lookups and TCP runs inside a private chain of network namespaces, through
// pellmora-invoke started in the client namespace: hosts-file names, a name server that never
// answers, a prefix that is dropped and one that is unreachable.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "support/netns_chain.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct InvokeOutput {
  int exit_code = -1;
  std::vector<json> answers;                  // standard output, one JSON value per line
  std::map<int, std::vector<json>> channels;  // channel number → its messages, in order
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
  InvokeOutput invoke(const std::string& command, const json& args, const std::string& lines) {
    std::vector<std::string> argv{PELLMORA_INVOKE_PATH, "--timeout", "40",
                                  "--script",           command,     args.dump()};
    const auto began = std::chrono::steady_clock::now();
    auto result = test::run_process(
        test::NetnsChain::inside(chain_->client(), argv),
        {{"HOME", (root_ / "home").string()}, {"XDG_DATA_HOME", (root_ / "data").string()}}, lines,
        std::chrono::seconds(90));
    InvokeOutput out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    out.exit_code = result.exit_code;
    std::istringstream answers(result.out);
    for (std::string line; std::getline(answers, line);) out.answers.push_back(json::parse(line));
    std::istringstream messages(result.err);
    for (std::string line; std::getline(messages, line);) {
      auto parsed = json::parse(line, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << line;
      if (parsed.contains("message"))
        out.channels[parsed["channel"].get<int>()].push_back(parsed["message"]);
    }
    return out;
  }

  test::TempDir root_;
  std::optional<test::NetnsChain> chain_;
};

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

}  // namespace
}  // namespace pel
