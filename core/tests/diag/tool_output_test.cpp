// The readers of the system tools' output and the tools' command lines: single tokens, the
// ping reply line (Windows in English and Russian, iputils), the tracert hop line, the tool
// locations and argument lists, and the hidden command a tool is started with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diag/parse/ping_reply.h"
#include "diag/parse/tokens.h"
#include "diag/ping/ping_run.h"
#include "diag/system/system_tools.h"
#include "diag/trace/trace_hop.h"
#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

using Opt = std::optional<double>;

asio::ip::address ip(const char* text) {
  return asio::ip::make_address(text);
}

TEST(ToolTokens, PunctuationAddressesNumbersAndUnits) {
  // Whole runs of punctuation go from both ends, here "((" in front and "),)" behind. Brackets
  // between letters stay, as in the third check.
  EXPECT_EQ(strip_token_punct("((10.0.0.1),)"), "10.0.0.1");
  EXPECT_EQ(strip_token_punct("[::1]"), "::1");
  EXPECT_EQ(strip_token_punct("a(b)c"), "a(b)c");
  EXPECT_EQ(strip_token_punct("(),[]"), "");

  struct IpCase {
    const char* token;
    const char* address;  // nullptr: none
  };
  for (const auto& c : std::initializer_list<IpCase>{
           {"10.0.0.1:", "10.0.0.1"},
           {":", nullptr},
           {"[fe80::1]:", "fe80::1"},
           {"(192.0.2.1)", "192.0.2.1"},
           {"[2001:db8::1]", "2001:db8::1"},
           {"192.0.2.1:", "192.0.2.1"},
           {"[2001:db8::1]:", "2001:db8::1"},
           {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
           {"192.0.2.1:80", nullptr},
           {"host", nullptr},
           {"12", nullptr},
           {"256.1.1.1", nullptr},
           {"fe80::1%eth0", nullptr},
           {"", nullptr},
       }) {
    auto address = parse_ip_token(c.token);
    if (c.address) {
      ASSERT_TRUE(address) << c.token;
      EXPECT_EQ(*address, ip(c.address)) << c.token;
    } else {
      EXPECT_FALSE(address) << c.token;
    }
  }

  struct NumberCase {
    std::string_view text;
    // The value and the number of characters it took, so that reading can go on right behind it.
    // For "1,5 ms" that is 1.5 and 3, which leaves " ms".
    std::optional<std::pair<double, std::size_t>> number;
  };
  for (const auto& c : std::initializer_list<NumberCase>{
           {"14ms", {{14, 2}}},
           {"1,5 ms", {{1.5, 3}}},
           {"0.25", {{0.25, 4}}},
           {"12.", {{12, 2}}},
           {"192.168.1.1", {{192.168, 7}}},
           {".5", std::nullopt},
           {"ms", std::nullopt},
           {"", std::nullopt},
       }) {
    auto number = parse_number(c.text);
    ASSERT_EQ(number.has_value(), c.number.has_value()) << c.text;
    if (number) {
      EXPECT_EQ(number->value, c.number->first) << c.text;
      EXPECT_EQ(number->length, c.number->second) << c.text;
    }
  }

  // Case does not matter, a blank or tab may come first, and a comma may follow.
  for (std::string_view unit : {"ms", " Ms", "\tms", "msec", "\xD0\xBC\xD1\x81",
                                "\xD0\xBC\xD1\x81\xD0\xB5\xD0\xBA", "\xEF\xBF\xBD", "MS,"}) {
    EXPECT_TRUE(is_ms_unit(unit)) << unit;
  }
  // A line break is not skipped as a blank or tab is, so "\n ms" is no unit. The three bytes
  // accepted above at the very start are refused after a space.
  for (std::string_view other : {"", " s", "sec", " \xEF\xBF\xBD", "\n ms", " ", "m"}) {
    EXPECT_FALSE(is_ms_unit(other)) << other;
  }
}

TEST(PingReply, ReplyLinesOfEachToolAndLanguage) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<double> rtt;  // nothing: no reply line
    // Empty while rtt is set means a reply whose ttl is missing or out of range; the reply itself
    // still counts.
    std::optional<int> ttl;
  };
  const std::vector<Case> cases = {
      {"windows english",
       "\r\nPinging 192.0.2.1 with 32 bytes of data:\r\n"
       "Reply from 192.0.2.1: bytes=32 time=14ms TTL=117\r\n\r\n"
       "Ping statistics for 192.0.2.1:\r\n",
       14.0, 117},
      {"windows russian",
       "\xD0\x9E\xD0\xB1\xD0\xBC\xD0\xB5\xD0\xBD \xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82\xD0\xB0"
       "\xD0\xBC\xD0\xB8 \xD1\x81 192.0.2.1 \xD0\xBF\xD0\xBE 32 "
       "\xD0\xB1\xD0\xB0\xD0\xB9\xD1\x82:\r\n"
       "\xD0\x9E\xD1\x82\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBE\xD1\x82 192.0.2.1: "
       "\xD1\x87\xD0\xB8\xD1\x81\xD0\xBB\xD0\xBE \xD0\xB1\xD0\xB0\xD0\xB9\xD1\x82=32 "
       "\xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F=14\xD0\xBC\xD1\x81 TTL=117\r\n",
       14.0, 117},
      {"below one millisecond", "Reply from 192.0.2.1: bytes=32 time<1ms TTL=128\r\n", 0.0, 128},
      {"decimal comma", "Reply from 192.0.2.1: bytes=32 time=1,5 ms TTL=64\r\n", 1.5, 64},
      {"iputils ipv4",
       "PING 10.201.3.2 (10.201.3.2) 56(84) bytes of data.\n"
       "64 bytes from 10.201.3.2: icmp_seq=1 ttl=62 time=0.082 ms\n\n"
       "--- 10.201.3.2 ping statistics ---\n",
       0.082, 62},
      {"iputils ipv6",
       "PING 2001:db8::7(2001:db8::7) 56 data bytes\n"
       "64 bytes from 2001:db8::7: icmp_seq=1 ttl=64 time=0.045 ms\n",
       0.045, 64},
      {"hop limit instead of ttl", "16 bytes from ::1, icmp_seq=0 hlim=64 time=0.1 ms\n", 0.1, 64},
      {"ttl out of range", "Reply from 192.0.2.1: bytes=32 time=3ms TTL=300\r\n", 3.0,
       std::nullopt},
      {"no ttl", "Reply from 192.0.2.1: time=3ms\r\n", 3.0, std::nullopt},
      {"unreachable is no reply",
       "PING 10.231.8.8 (10.231.8.8) 56(84) bytes of data.\n"
       "From 10.231.2.2 icmp_seq=1 Destination Host Unreachable\n",
       std::nullopt, std::nullopt},
      {"windows timeout", "Request timed out.\r\n", std::nullopt, std::nullopt},
      {"time without an address", "time=5ms\n", std::nullopt, std::nullopt},
      {"not utf-8 before the unit", "Reply from 192.0.2.1: time=7\xFF TTL=5\r\n", 7.0, 5},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The whole output is passed, not a single line, so the reader has to find the reply between
    // the heading and the statistics.
    auto reply = read_ping_reply(c.output);
    ASSERT_EQ(reply.has_value(), c.rtt.has_value()) << c.name;
    if (!reply) continue;
    EXPECT_DOUBLE_EQ(reply->rtt_ms, *c.rtt) << c.name;
    if (c.ttl) {
      ASSERT_TRUE(reply->ttl) << c.name;
      EXPECT_EQ(*reply->ttl, *c.ttl) << c.name;
    } else {
      EXPECT_FALSE(reply->ttl) << c.name;
    }
  }
}

TEST(TracertHopLine, HopLinesAndOtherLines) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::uint32_t> hop;  // nothing: no hop line
    // One entry for each probe in the order printed; an empty one is a probe without a time.
    std::vector<Opt> rtts;
    const char* address;
  };
  const std::string ms_ru = "\xD0\xBC\xD1\x81";
  // The hop number must lie between 1 and 4294967295, the largest 32-bit value; 0 and 4294967296
  // make the text no hop line instead of wrapping round. A hop number with only an address yields
  // one empty time. Of two addresses the first is kept.
  const std::vector<Case> cases = {
      {"below one",
       "  1    <1 ms    <1 ms    <1 ms  192.168.1.1",
       1,
       {0.0, 0.0, 0.0},
       "192.168.1.1"},
      {"unit tokens",
       "  2    15 ms    14 ms    13 ms  10.0.0.1",
       2,
       {15.0, 14.0, 13.0},
       "10.0.0.1"},
      {"units joined", "  2    15ms    14ms    13ms  10.0.0.1", 2, {15.0, 14.0, 13.0}, "10.0.0.1"},
      {"lost",
       "  3     *        *        *     Request timed out.",
       3,
       {Opt(), Opt(), Opt()},
       nullptr},
      {"address only", "  4  10.0.0.9", 4, {Opt()}, "10.0.0.9"},
      {"russian unit",
       "  5    15 " + ms_ru + "    14 " + ms_ru + "    13 " + ms_ru + "  10.0.0.5",
       5,
       {15.0, 14.0, 13.0},
       "10.0.0.5"},
      {"unit outside ascii", "  6    7 \xC2\xB5s  10.0.0.6", 6, {7.0}, "10.0.0.6"},
      {"brackets", "  7    1 ms  [2001:db8::7]", 7, {1.0}, "2001:db8::7"},
      {"colon after address", "  8:  1 ms  10.0.0.8:", 8, {1.0}, "10.0.0.8"},
      {"first address kept", "  9  1 ms  10.0.0.9  10.0.0.10", 9, {1.0}, "10.0.0.9"},
      {"mixed", " 10    *     2 ms     *    10.0.0.10", 10, {Opt(), 2.0, Opt()}, "10.0.0.10"},
      {"plus sign", "+11  1 ms  10.0.0.11", 11, {1.0}, "10.0.0.11"},
      {"decimal comma", " 12  1,5 ms  10.0.0.12", 12, {1.5}, "10.0.0.12"},
      {"heading",
       "Tracing route to 192.0.2.1 over a maximum of 30 hops",
       std::nullopt,
       {},
       nullptr},
      {"closing", "Trace complete.", std::nullopt, {}, nullptr},
      {"blank", "   ", std::nullopt, {}, nullptr},
      {"hop zero", "  0  1 ms  10.0.0.1", std::nullopt, {}, nullptr},
      {"hop too large", "4294967296  1 ms  10.0.0.1", std::nullopt, {}, nullptr},
      {"largest hop", "4294967295  1 ms  10.0.0.1", 4294967295u, {1.0}, "10.0.0.1"},
  };
  for (const auto& c : cases) {
    auto hop = parse_hop_line(c.line);
    ASSERT_EQ(hop.has_value(), c.hop.has_value()) << c.name;
    if (!hop) continue;
    EXPECT_EQ(hop->hop, *c.hop) << c.name;
    // Vector equality covers the number of probes as well as their times, and an empty entry
    // equals only another empty one.
    EXPECT_EQ(hop->rtts, c.rtts) << c.name;
    if (c.address) {
      ASSERT_TRUE(hop->address) << c.name;
      EXPECT_EQ(*hop->address, ip(c.address)) << c.name;
    } else {
      EXPECT_FALSE(hop->address) << c.name;
    }
  }
}

TEST(SystemTools, ArgumentListsGetTheResolvedAddress) {
  auto ping = windows_ping_args(ip("192.0.2.1"));
  EXPECT_EQ(ping.name, "ping");
  // One echo request with a wait of 2000 milliseconds, the unit of -w on Windows. The iputils
  // option -W counts seconds, hence the 2 further down.
  EXPECT_EQ(ping.args, (std::vector<std::string>{"-n", "1", "-w", "2000", "192.0.2.1"}));

  // The address is spelled longer here than in the expected argument, so the command must carry
  // the canonical text and not the text that was parsed.
  auto tracert = tracert_command(ip("2001:db8:0:0::1"), 30);
  ASSERT_EQ(tracert.size(), 1u);
  EXPECT_EQ(tracert[0].name, "tracert");
  EXPECT_EQ(tracert[0].args,
            (std::vector<std::string>{"-d", "-h", "30", "-w", "1000", "2001:db8::1"}));

  auto linux_ping = ping_tool_command(ip("10.201.3.2"));
  ASSERT_TRUE(linux_ping) << "iputils-ping is installed by scripts/install-deps";
  EXPECT_EQ(linux_ping->program, "/usr/bin/ping");
  EXPECT_EQ(linux_ping->args, (std::vector<std::string>{"-n", "-c", "1", "-W", "2", "10.201.3.2"}));
  EXPECT_EQ(linux_ping->timeout, std::chrono::seconds(2));
}

TEST(SystemTools, WindowsToolsAreLookedForInSystem32) {
  {
    test::ScopedEnv env;
    env.set("SystemRoot", "D:\\Win");
    // Backslashes are expected on every platform, so the path must not be joined with the
    // platform's own separator, which is a slash on Linux.
    EXPECT_EQ(windows_system_tool_file("ping").string(), "D:\\Win\\System32\\ping.exe");
  }
  {
    test::ScopedEnv env;
    env.unset("SystemRoot");
    EXPECT_EQ(windows_system_tool_file("tracert").string(), "C:\\Windows\\System32\\tracert.exe");
  }
  {
    test::ScopedEnv env;
    // A root that is not valid UTF-8 is treated like a missing one, and the path falls back to
    // C:\Windows.
    env.set("SystemRoot", "D:\\\xFF");
    EXPECT_EQ(windows_system_tool_file("ping").string(), "C:\\Windows\\System32\\ping.exe");
  }
}

TEST(SystemTools, OnlyARegularFileCountsAsATool) {
  test::TempDir dir;
  const auto file = dir.path() / "ping.exe";
  std::ofstream(file) << "tool";
  std::filesystem::create_directory(dir.path() / "folder.exe");
  // Links are judged by what they lead to: one to a regular file counts, one to a path that does
  // not exist does not.
  std::filesystem::create_symlink(file, dir.path() / "link.exe");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling.exe");
  EXPECT_TRUE(is_tool_file(file));
  EXPECT_TRUE(is_tool_file(dir.path() / "link.exe"));
  EXPECT_FALSE(is_tool_file(dir.path() / "folder.exe"));
  EXPECT_FALSE(is_tool_file(dir.path() / "dangling.exe"));
  EXPECT_FALSE(is_tool_file(dir.path() / "missing.exe"));
}

TEST(SystemTools, AHiddenCommandRunsWithoutInputInTheCLocale) {
  // The script prints the locale variable, copies its standard input to the output and writes to
  // standard error, so one run shows the environment, the input and the separation of the two
  // outputs.
  auto command =
      platform::hidden_command("/bin/sh", {"-c", "echo \"$LC_ALL\"; cat; echo done >&2"});
  EXPECT_EQ(command.creation_flags, 0x08000000u);
  // Only the argument with blanks and quotes is wrapped in quotes, and its inner quotes get a
  // backslash.
  EXPECT_EQ(command.windows_command_line(),
            "/bin/sh -c \"echo \\\"$LC_ALL\\\"; cat; echo done >&2\"");
  auto child = command.start();
  std::string output;
  std::string errors;
  char buffer[256];
  // The output is drained to its end before the errors are read. That order works because the
  // child writes just "done" to standard error; a child that filled that pipe first would block,
  // and neither side would go on.
  for (ssize_t n; (n = ::read(child.output().get(), buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  for (ssize_t n; (n = ::read(child.errors().get(), buffer, sizeof buffer)) > 0;)
    errors.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(child.wait().code, 0);
  EXPECT_EQ(output, "C\n") << "standard input is the null device, so cat ends at once";
  EXPECT_EQ(errors, "done\n");
}

}  // namespace
}  // namespace pel
