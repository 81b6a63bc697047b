/*
 * Tests the functions beneath the known_hosts commands, from raw bytes to single entries. A capped
 * read returns the bytes, the splitter cuts them into numbered lines that keep their offset and
 * size, and the parser turns one line into a record or nothing. The digest identifies a line by
 * its text without the ending, so it has to agree with what the splitter strips. Fingerprints and
 * algorithm names are compared with those of real OpenSSH keys.
 */
#include "ssh/known_hosts/known_hosts_file.h"

#include <gtest/gtest.h>

#include "ssh/support/keygen.h"
#include "support/peers.h"
#include "support/temp_dir.h"
#include "util/app_error.h"
#include "util/base64.h"

namespace pel {
namespace {

TEST(KnownHostsFile, SplitsLinesAfterEveryLineFeed) {
  using Texts = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Texts texts;
  };
  // A final newline ends the last line and starts no empty one after it. One carriage return is
  // stripped, and only directly before a line feed, so "a\r" without one keeps it.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\r", {"a\r"}},
  };
  for (const auto& c : cases) {
    auto lines = split_known_hosts_lines(c.bytes);
    Texts texts;
    // The lines must cover the input without gap or overlap, or cutting one out by offset and size
    // would damage its neighbours. For "a\r\nb\n" the sizes are 3 and 2 and the offsets 0 and 3, 5
    // bytes in all.
    std::size_t covered = 0;
    for (const auto& line : lines) {
      texts.emplace_back(line.text);
      // The text was just added, so the first line is compared with 1: numbers start at one.
      EXPECT_EQ(line.number, texts.size());
      EXPECT_EQ(line.offset, covered);
      covered += line.size;
    }
    EXPECT_EQ(texts, c.texts) << testing::PrintToString(c.bytes);
    EXPECT_EQ(covered, c.bytes.size()) << testing::PrintToString(c.bytes);
  }
}

TEST(KnownHostsFile, ParsesOneLine) {
  struct Case {
    const char* label;
    std::string text;
    bool parses;
    // The defaults let a row that must not parse end after `parses`.
    std::optional<std::string> marker = std::nullopt;
    std::string hosts = "";
    std::string key_type = "";
  };
  // The key has to be padded base64: "AA==" passes and "AAA" does not. Its content is not compared
  // with the key type, since "AAAA" is accepted for any type here. The literal with \xFF is split
  // because the "b" after it would be read as one more hex digit.
  const Case cases[] = {
      {"plain", "web ssh-ed25519 AAAA", true, std::nullopt, "web", "ssh-ed25519"},
      {"comment field ignored", "web,10.0.0.1 ssh-rsa AAAA a comment", true, std::nullopt,
       "web,10.0.0.1", "ssh-rsa"},
      {"runs of blanks and tabs", "  [web]:2222 \t ssh-ed25519\t\tAAAA  ", true, std::nullopt,
       "[web]:2222", "ssh-ed25519"},
      {"marker", "@revoked * ssh-ed25519 AAAA", true, "@revoked", "*", "ssh-ed25519"},
      {"marker without key", "@cert-authority *.example.org ssh-ed25519", false},
      {"two fields", "web ssh-ed25519", false},
      {"comment", "# web ssh-ed25519 AAAA", false},
      {"blank", " \t ", false},
      {"key without padding", "web ssh-ed25519 AAA", false},
      {"key padded", "web ssh-ed25519 AA==", true, std::nullopt, "web", "ssh-ed25519"},
      {"key not base64", "web ssh-ed25519 AA*A", false},
      {"empty key", "web ssh-ed25519 \"\"", false},
      {"not UTF-8",
       "w\xFF"
       "b ssh-ed25519 AAAA",
       false},
  };
  for (const auto& c : cases) {
    auto record = parse_known_hosts_line(c.text, 7);
    // The assertion ends the test on a mismatch, so the record is never read when it is missing.
    ASSERT_EQ(record.has_value(), c.parses) << c.label;
    if (!record) continue;
    EXPECT_EQ(record->line, 7u) << c.label;
    EXPECT_EQ(record->marker, c.marker) << c.label;
    EXPECT_EQ(record->hosts, c.hosts) << c.label;
    EXPECT_EQ(record->key_type, c.key_type) << c.label;
  }
}

TEST(KnownHostsFile, DigestsIgnoreTheTerminatorOnly) {
  EXPECT_EQ(known_hosts_line_digest(""), "e3b0c44298fc1c14");
  auto lf = split_known_hosts_lines("web ssh-ed25519 AAAA\n");
  auto crlf = split_known_hosts_lines("web ssh-ed25519 AAAA\r\n");
  // A file converted between LF and CRLF keeps its ids valid. A trailing blank is part of the text
  // and does change the digest.
  EXPECT_EQ(known_hosts_line_digest(lf[0].text), known_hosts_line_digest(crlf[0].text));
  EXPECT_NE(known_hosts_line_digest("web ssh-ed25519 AAAA"),
            known_hosts_line_digest("web ssh-ed25519 AAAA "));
}

TEST(KnownHostsFile, FingerprintsAndAlgorithmsMatchOpenSsh) {
  PEL_NEED_PEER(test::have_ssh_keygen(), "ssh-keygen");
  test::TempDir dir;
  for (const auto& [type, algorithm] : std::vector<std::pair<std::string, std::string>>{
           {"ed25519", "ssh-ed25519"}, {"ecdsa", "ecdsa-sha2-nistp256"}}) {
    auto key = test::generate_key(dir.path(), type);
    EXPECT_EQ(key_blob_algorithm(key.blob), algorithm);
    test::write_text(dir / "one.pub", key.line() + "\n");
    FILE* pipe =
        ::popen(("ssh-keygen -l -E sha256 -f '" + (dir / "one.pub").string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, pipe), nullptr);
    ::pclose(pipe);
    // The spaces on both sides make the match cover a whole word, so a shortened fingerprint would
    // not pass.
    EXPECT_NE(std::string(buffer).find(" " + openssh_fingerprint(key.blob) + " "),
              std::string::npos)
        << buffer;
  }
  // The length says 5 but only 4 bytes follow. The next blob has a name of length zero, which
  // counts as no algorithm either.
  EXPECT_EQ(key_blob_algorithm(std::string("\0\0\0\x05ssh-", 8)), std::nullopt);
  EXPECT_EQ(key_blob_algorithm(std::string("\0\0\0\0", 4)), std::nullopt);
}

TEST(KnownHostsFile, ReadingIsCappedAtEightMebibytes) {
  test::TempDir dir;
  // A missing file reads as empty, since having no known hosts yet is normal. The folder at the
  // end exists but cannot be read as a file, so it must throw.
  EXPECT_EQ(read_known_hosts_file(dir / "missing"), "");
  test::write_text(dir / "exact", std::string(8 * 1024 * 1024, '#'));
  EXPECT_EQ(read_known_hosts_file(dir / "exact").size(), 8u * 1024 * 1024);
  // The limit is inclusive: 8388608 bytes are read, and one more is refused instead of being cut
  // short.
  test::write_text(dir / "over", std::string(8 * 1024 * 1024 + 1, '#'));
  try {
    read_known_hosts_file(dir / "over");
    FAIL() << "a file over the cap was read";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "other");
    EXPECT_EQ(error.message(), (dir / "over").string() + " is larger than 8 MiB");
  }
  std::filesystem::create_directories(dir / "folder");
  EXPECT_THROW(read_known_hosts_file(dir / "folder"), AppError);
}

}  // namespace
}  // namespace pel
