/*
 * Checks the text side of the host metrics without any server: the script is pinned by size and
 * digest, and canned output goes through the parser. That output is a run of sections, each headed
 * by an "@@name" line and closed by the next marker. One test follows a whole sample to its JSON,
 * and the rest vary one section at a time, mostly through wrap(), which supplies the markers. The
 * who and loginctl line parsers and the cleaning of remote text are also called directly.
 */
#include "ssh/stats/host_stats.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "ssh/stats/metrics_script.h"
#include "ssh/stats/remote_text.h"

namespace pel {
namespace {

// An edit to the script, even of white space, fails here until both the size and the digest are
// updated.
TEST(MetricsScript, IsByteExact) {
  EXPECT_EQ(kMetricsScript.size(), 497u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(kMetricsScript.data()), kMetricsScript.size(),
         digest);
  std::string hex;
  for (unsigned char byte : digest) {
    static constexpr char digits[] = "0123456789abcdef";
    // The high half of the byte goes first, so 0xb2 becomes "b2".
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  EXPECT_EQ(hex, "b28bcc7bb30943ce1c0ac73f820fa174329d9e896d0b8cdbe2fe0ea827c473cd");
}

// Adds the closing "@@end", without which the section would not count.
std::string wrap(const std::string& name, const std::string& body) {
  return "@@" + name + "\n" + body + "\n@@end\n";
}

// The expected sums: cpu total 100+5+50+1000+20+0+3+0 = 1178 and idle 1000+20 = 1020. Network adds
// eth0 and wlan0 to 1010 received and 2020 sent, leaving out lo. Comparing the dumped text pins
// the order of the keys too.
TEST(HostStatsParser, RealisticLinuxOutput) {
  const std::string output =
      "\n@@os\nLinux\n@@stat\ncpu  100 5 50 1000 20 0 3 0 0 0\n"
      "@@mem\nMemTotal:       16000000 kB\nMemAvailable:    8000000 kB\n"
      "@@uptime\n12345.67 99999.00\n"
      "@@df\n/dev/sda1 1000 400 600 40% /\n"
      "@@net\nInter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo: 500 5 0 0 0 0 0 0 500 5 0 0 0 0 0 0\n"
      "  eth0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"
      "  wlan0: 10 1 0 0 0 0 0 0 20 2 0 0 0 0 0 0\n"
      "@@who\nalice    pts/0        2026-12-13 10:00 (192.0.2.7)\n"
      "@@loginctl\n@@end\n";
  auto json = parse_host_stats(output, 42).to_json();
  EXPECT_EQ(
      json.dump(),
      R"({"os":"Linux","supported":true,"cpu":{"total":1178,"idle":1020},)"
      R"("memory":{"totalKb":16000000,"availableKb":8000000},"network":{"rxBytes":1010,"txBytes":2020},)"
      R"("uptimeSecs":12345.67,"sessions":[{"user":"alice","tty":"pts/0","from":"192.0.2.7","since":"2026-12-13 10:00"}],)"
      R"("disk":{"mount":"/","totalKb":1000,"usedKb":400,"availableKb":600,"usePercent":40},"sampledAtMs":42})");
}

// The "@@stat" line closes the os section, but nothing closes stat, so output cut off in the
// middle gives no cpu value. A Linux name alone does not make the host supported.
TEST(HostStatsParser, OnlyClosedSectionsCount) {
  auto stats = parse_host_stats("@@os\nLinux\n@@stat\ncpu 1 2 3 4\n", 0);
  EXPECT_EQ(stats.os, "Linux");
  EXPECT_FALSE(stats.cpu.has_value());
  EXPECT_FALSE(stats.supported);
  // Text ahead of the first marker belongs to no section.
  auto before_marker = parse_host_stats("Linux\n@@os\n@@end\n", 0);
  EXPECT_EQ(before_marker.os, "");
  // The indented line becomes the first line of the os section, and it wins over the "Linux" below
  // it.
  auto indented = parse_host_stats("@@os\n  @@stat\nLinux\n@@end\n", 0);
  EXPECT_EQ(indented.os, "@@stat") << "a marker with leading white space is an ordinary line";
}

// The total is the sum of the first eight numbers and idle is the fourth plus the fifth: for 1 to
// 10 that is 36 and 9, with 9 and 10 left out. Hence a word in ninth place does no harm, while one
// in third place, or fewer than four numbers, voids the line. The largest 64-bit value plus 1
// gives no result instead of wrapping to 0, and a per-core "cpu0" line is not taken for the total.
TEST(HostStatsParser, CpuLine) {
  struct Case {
    const char* line;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> expected;
  } cases[] = {
      {"cpu 1 2 3 4", {{10, 4}}},
      {"cpu 1 2 3 4 5 6 7 8 9 10", {{36, 9}}},
      {"cpu 1 2 x 4 5", std::nullopt},
      {"cpu 1 2 3 4 5 6 7 8 word", {{36, 9}}},
      {"cpu 1 2 3", std::nullopt},
      {"cpu +1 2 3 4", {{10, 4}}},
      {"cpu 18446744073709551615 1 0 0", std::nullopt},
      {"cpu0 1 2 3 4", std::nullopt},
  };
  for (const auto& c : cases) {
    auto stats = parse_host_stats(wrap("stat", c.line), 0);
    if (!c.expected) {
      EXPECT_FALSE(stats.cpu.has_value()) << c.line;
    } else {
      ASSERT_TRUE(stats.cpu.has_value()) << c.line;
      EXPECT_EQ(stats.cpu->total, c.expected->first) << c.line;
      EXPECT_EQ(stats.cpu->idle, c.expected->second) << c.line;
    }
  }
}

TEST(HostStatsParser, MemoryUptimeAndNetwork) {
  // Available memory is capped at the total, so 500 of 100 kB becomes 100.
  auto capped = parse_host_stats(wrap("mem", "MemTotal: 100 kB\nMemAvailable: 500 kB"), 0);
  ASSERT_TRUE(capped.memory.has_value());
  EXPECT_EQ(capped.memory->available_kb, 100u);
  // A zero total or a missing MemAvailable leaves the whole memory record out, not a record with
  // zeros.
  EXPECT_FALSE(
      parse_host_stats(wrap("mem", "MemTotal: 0 kB\nMemAvailable: 0 kB"), 0).memory.has_value());
  EXPECT_FALSE(parse_host_stats(wrap("mem", "MemTotal: 10 kB"), 0).memory.has_value());

  // Number parsers commonly accept "inf", "nan" and a minus sign, so these need refusing on top of
  // plain words.
  for (const char* bad : {"-5 1", "inf 2", "nan 3", "abc"}) {
    EXPECT_FALSE(parse_host_stats(wrap("uptime", bad), 0).uptime_secs.has_value()) << bad;
  }
  // Blank lines before the value are passed over. 7.5 is exact in binary, so comparing for
  // equality is sound.
  auto skipped_blank = parse_host_stats(wrap("uptime", "\n  \n7.5 1"), 0);
  EXPECT_EQ(skipped_blank.uptime_secs, 7.5);

  // An interface table with only lo still yields a record, with zero counts; a table with no
  // interface line yields none.
  auto only_lo = parse_host_stats(
      wrap("net", "Inter-| Receive\n face |bytes\n lo: 9 1 0 0 0 0 0 0 9 1 0 0 0 0 0 0"), 0);
  ASSERT_TRUE(only_lo.network.has_value());
  EXPECT_EQ(only_lo.network->rx_bytes, 0u);
  EXPECT_EQ(only_lo.network->tx_bytes, 0u);
  EXPECT_FALSE(parse_host_stats(wrap("net", "Inter-| Receive"), 0).network.has_value());
}

TEST(HostStatsParser, DiskLine) {
  // The mount is everything after the percent field, so its spaces survive.
  auto two_word_mount = parse_host_stats(wrap("df", "/dev/sda1 1000 400 600 40% /mnt/my disk"), 0);
  ASSERT_TRUE(two_word_mount.disk.has_value());
  EXPECT_EQ(two_word_mount.disk->mount, "/mnt/my disk");
  EXPECT_EQ(two_word_mount.disk->total_kb, 1000u);
  EXPECT_EQ(two_word_mount.disk->used_kb, 400u);
  EXPECT_EQ(two_word_mount.disk->available_kb, 600u);
  EXPECT_EQ(two_word_mount.disk->use_percent, 40u);

  auto capped = parse_host_stats(wrap("df", "fs 1 2 3 150% /"), 0);
  ASSERT_TRUE(capped.disk.has_value());
  EXPECT_EQ(capped.disk->use_percent, 100u);

  // Counting columns from the left would take "auto" for the total here; the numbers have to be
  // located relative to the percent field.
  auto spaced_name = parse_host_stats(wrap("df", "map auto home 1000 400 600 40% /home"), 0);
  ASSERT_TRUE(spaced_name.disk.has_value());
  EXPECT_EQ(spaced_name.disk->mount, "/home");

  // Each line that parses replaces the one before, and a line that does not parse leaves the last
  // good one in place.
  auto last_line_wins = parse_host_stats(wrap("df", "fs 1 1 1 1% /a\nfs 2 2 2 2% /b\ngarbage"), 0);
  ASSERT_TRUE(last_line_wins.disk.has_value());
  EXPECT_EQ(last_line_wins.disk->mount, "/b");

  EXPECT_FALSE(parse_host_stats(wrap("df", "fs 1 2 3 40%"), 0).disk.has_value()) << "no mount";
  // Three numbers must stand before the percent field and a file system name before them; here the
  // name is absent.
  EXPECT_FALSE(parse_host_stats(wrap("df", "1 2 3 40% /"), 0).disk.has_value()) << "too few fields";
}

// A session needs a user and a tty; host and time are optional. The host is all that the
// parentheses hold, spaces included ("remote one"). A weekday before the month is dropped, and a
// time in no known form leaves since empty without losing the session. The column header line is
// no session.
TEST(HostStatsParser, WhoLines) {
  struct Case {
    const char* line;
    bool yields;
    const char* user;
    std::optional<std::string> tty, from, since;
  } cases[] = {
      {"alice pts/0 2026-12-13 10:00 (host.example)", true, "alice", "pts/0", "host.example",
       "2026-12-13 10:00"},
      {"bob tty1 Dec 3 09:15", true, "bob", "tty1", std::nullopt, "Dec 3 09:15"},
      {"carol pts/1 Dec 13 09:15:02 (10.0.0.1)", true, "carol", "pts/1", "10.0.0.1",
       "Dec 13 09:15:02"},
      {"dave pts/2 Fri Dec 13 09:15 (x)", true, "dave", "pts/2", "x", "Dec 13 09:15"},
      {"erin pts/3 something (remote one)", true, "erin", "pts/3", "remote one", std::nullopt},
      {"USER TTY LOGIN@", false, "", {}, {}, {}},
      {"lonely", false, "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto session = parse_who_line(c.line);
    ASSERT_EQ(session.has_value(), c.yields) << c.line;
    // Rejected lines stop here, as there is no session to compare.
    if (!session) continue;
    EXPECT_EQ(session->user, c.user) << c.line;
    EXPECT_EQ(session->tty, c.tty) << c.line;
    EXPECT_EQ(session->from, c.from) << c.line;
    EXPECT_EQ(session->since, c.since) << c.line;
  }
}

// The columns are session id, numeric uid, user, seat and tty. A tty is preferred over the seat,
// as in "seat0 tty2", and the seat stands in when there is none. Manager entries are not logins
// and yield nothing, while an unrecognised word such as "sea" keeps the session but without a tty.
TEST(HostStatsParser, LoginctlLinesAndFallback) {
  struct Case {
    const char* line;
    bool yields;
    std::optional<std::string> tty;
  } cases[] = {
      {"3 1000 alice seat0 tty2", true, "tty2"},
      {"4 1000 alice seat0", true, "seat0"},
      {"5 1000 alice pts/4", true, "pts/4"},
      {"6 1000 alice manager", false, {}},
      {"7 1000 alice manager-early", false, {}},
      {"8 x alice seat0", false, {}},
      {"9 1000", false, {}},
      {"10 1000 alice sea", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto session = parse_loginctl_line(c.line);
    ASSERT_EQ(session.has_value(), c.yields) << c.line;
    if (session) EXPECT_EQ(session->tty, c.tty) << c.line;
  }
  // With no lines under who, the session comes from loginctl.
  auto stats = parse_host_stats("@@who\n@@loginctl\n3 1000 alice seat0 tty2\n@@end\n", 0);
  ASSERT_EQ(stats.sessions.size(), 1u);
  EXPECT_EQ(stats.sessions[0].user, "alice");
}

// 100 valid lines go in, each just a user and a tty, and 64 sessions come out.
TEST(HostStatsParser, SessionsAreCappedAt64) {
  std::string who;
  for (int i = 0; i < 100; ++i)
    who += "user" + std::to_string(i) + " pts/" + std::to_string(i) + "\n";
  EXPECT_EQ(parse_host_stats(wrap("who", who), 0).sessions.size(), 64u);
}

// Invisible characters such as U+202E, which reverses the text after it, are removed wherever they
// stand. Of an escape sequence only the ESC byte goes, so "[31m" stays as plain text.
TEST(RemoteText, IsCleanedAndCut) {
  EXPECT_EQ(sanitize_remote_text("evil\u202Etxt.exe"), "eviltxt.exe");
  EXPECT_EQ(sanitize_remote_text("\x1b[31mred"), "[31mred");
  EXPECT_EQ(sanitize_remote_text("  padded\u00A0 "), "padded");
  EXPECT_EQ(sanitize_remote_text(std::string(100, 'a')), std::string(64, 'a'));
  EXPECT_EQ(sanitize_remote_text(std::string("a\0b", 3)), "ab");
  EXPECT_EQ(sanitize_remote_text("zero\u200Bwidth\uFEFF"), "zerowidth");
  // Text with nothing left after cleaning becomes no value, not an empty string.
  EXPECT_EQ(sanitize_remote_text_optional("\u200B \t"), std::nullopt);
  // Cut to 64 code points, then the end trimmed again.
  EXPECT_EQ(sanitize_remote_text(std::string(63, 'b') + " tail"), std::string(63, 'b'));
  // A byte that is not valid UTF-8 is replaced by U+FFFD, not dropped.
  EXPECT_EQ(sanitize_remote_text("bad\xff"), "bad\uFFFD");
}

}  // namespace
}  // namespace pel
