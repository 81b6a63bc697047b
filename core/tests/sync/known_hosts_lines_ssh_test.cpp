// How sync reads a known_hosts line, tried against OpenSSH's own reader: seeded lines of many
// shapes (host names as ssh records them and as people type them, every spacing, markers, keys
// that do and do not load, comments of any text), each in a file of its own and looked up by
// `ssh-keygen -l -F` under the name it was made for. A line ssh finds is either sent or named as
// staying here, never passed over; a line that is sent is found in its sync form too, and a
// received version holding the line as it was written takes that form.
// PELLMORA_KNOWN_HOSTS_SEED runs another seed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "ssh/known_hosts/known_hosts_file.h"
#include "ssh/known_hosts/known_hosts_form.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "sync/sync_document.h"
#include "sync/sync_fixtures.h"
#include "util/app_error.h"
#include "util/base64.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kLinesSeed = 20261217;
constexpr int kLines = 400;

std::uint32_t lines_seed() {
  const char* given = std::getenv("PELLMORA_KNOWN_HOSTS_SEED");
  return given != nullptr && *given != '\0' ? static_cast<std::uint32_t>(std::stoul(given))
                                            : kLinesSeed;
}

// A hashed name as ssh-keygen -H writes one: "|1|" salt "|" HMAC-SHA1(salt, name).
std::string hashed_name(const std::string& name, std::mt19937& rng) {
  std::string salt(20, '\0');
  for (auto& c : salt) c = static_cast<char>(rng());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
       reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &size);
  return "|1|" + base64_encode(salt) + "|" +
         base64_encode(std::string(reinterpret_cast<const char*>(digest), size));
}

struct MadeLine {
  // What is written to the file, without its line end.
  std::string text;
  std::string line_end;
  // The name `ssh-keygen -F` is asked for.
  std::string lookup;
};

class KnownHostsLineMaker {
 public:
  explicit KnownHostsLineMaker(std::uint32_t seed) : rng_(seed) {}

  MadeLine make(int index) {
    const auto n = std::to_string(index);
    const std::string lookup = pick<std::string>({
        "h" + n + ".example",
        "H" + n + ".Example.ORG",
        "fe80::" + n + "%eth0",
        "[fe80::" + n + "%eth0]:2222",
        "[h" + n + ".example]:2200",
        "192.0.2." + std::to_string(index % 250),
        "h" + n + "\u00e9llo.example",
        "\u0445\u043e\u0441\u0442" + n,
        "deploy/" + n + "+eu~old",
        "web=blue" + n,
        "we\"b" + n,
        "we'b" + n,
        "w\\eb" + n,
        "h" + n + "\xc2\xa0x",
        "h" + n + "\x01x",
        "h" + n + "\xe9x",
        "#h" + n,
        "@h" + n,
        "tunnel",
        "keepalive",
        "KeepAlive",
        "Match",
        "proxycommand",
        "include",
        "port",
    });
    std::string hosts;
    switch (rng_() % 9) {
      case 0:
        hosts = "a" + n + ".example," + lookup;
        break;
      case 1:
        hosts = lookup + ",," + "b" + n + ".example";
        break;
      case 2:
        hosts = "," + lookup;
        break;
      case 3:
        hosts = "!nope.example," + lookup + ",";
        break;
      case 4:
        // A wildcard in place of the name's last character, where that is plain ASCII.
        hosts = lookup;
        if (static_cast<unsigned char>(hosts.back()) < 0x80) hosts.back() = pick({'?', '*'});
        break;
      case 5:
        hosts = hashed_name(lookup, rng_);
        break;
      default:
        hosts = lookup;
    }
    std::vector<std::string> fields;
    const auto marker = rng_() % 10;
    if (marker == 0) fields.push_back("@cert-authority");
    if (marker == 1) fields.push_back("@revoked");
    if (marker == 2) fields.push_back(pick<std::string>({"@CERT-authority", "@trusted", "@"}));
    fields.push_back(hosts);
    const auto [type, key] = key_fields();
    fields.push_back(type);
    fields.push_back(key);
    if (rng_() % 2 == 0) {
      for (auto word : comment_words()) fields.push_back(std::move(word));
    }
    std::string text = pick<std::string>({"", "", "", " ", "\t", " \t "});
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += pick<std::string>({" ", " ", " ", "\t", "  ", " \t", "\t\t"});
      text += fields[i];
    }
    text += pick<std::string>({"", "", "", "", " ", "\t", "  "});
    return {std::move(text), pick<std::string>({"\n", "\n", "\n", "\r\n"}), lookup};
  }

 private:
  template <typename T>
  T pick(std::initializer_list<T> choices) {
    return *(choices.begin() + rng_() % choices.size());
  }

  std::pair<std::string, std::string> key_fields() {
    const std::string& line = rng_() % 3 == 0 ? test::kPemRsaPublicText : test::kPublicKeyText;
    const auto space = line.find(' ');
    std::string type = line.substr(0, space);
    std::string key = line.substr(space + 1);
    switch (rng_() % 15) {
      case 0:
        // A type the blob does not carry.
        type = type == "ssh-rsa" ? "ssh-ed25519" : "ssh-rsa";
        break;
      case 1:
        type = "SSH-ED25519";
        break;
      case 2:
        // Cut short.
        key.resize(key.size() / 2);
        break;
      case 3:
        // Padding left off.
        while (!key.empty() && key.back() == '=') key.pop_back();
        break;
      case 4:
        // A letter changed in the middle: the blob no longer reads as its type's key.
        key[key.size() / 2] = key[key.size() / 2] == 'A' ? 'B' : 'A';
        break;
      case 5:
        // The names of RSA's signature algorithms, which ssh reads as the RSA key type.
        type = pick<std::string>({"rsa-sha2-256", "rsa-sha2-512"});
        break;
      case 6:
        // White space other than blanks and tabs, which ssh's Base64 reader passes over.
        key.insert(key.size() / 3, pick<std::string>({"\v", "\f", "\r"}));
        break;
      case 7:
        key += pick<std::string>({"\f", "\v", "\f\v"});
        break;
      default:
        break;
    }
    return {type, key};
  }

  std::vector<std::string> comment_words() {
    const int count = 1 + static_cast<int>(rng_() % 3);
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
      words.push_back(pick<std::string>({
          "me@pc",
          "Bob's",
          "\"old",
          "\"old key\"",
          "#note",
          "Match",
          "exec",
          "\u043a\u043b\u044e\u0447",
          "x\x01y",
          "a\xc2\x85",
          "\xe9t\xe9",
          "a\x0b",
          "=",
      }));
    }
    if (rng_() % 40 == 0) words.push_back(std::string(17000, 'c'));
    return words;
  }

  std::mt19937 rng_;
};

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Whether `ssh-keygen -F` finds the first line of each file for its name, asked of every pair
// at once. With -l it loads the line's key, as ssh does when it connects: without, it matches
// the names alone.
std::vector<bool> ssh_finds(const fs::path& dir,
                            const std::vector<std::pair<std::string, fs::path>>& asks) {
  std::string list;
  for (const auto& [lookup, file] : asks) {
    list += lookup;
    list += '\0';
    list += file.string();
    list += '\0';
  }
  const auto list_file = dir / "asks";
  write_bytes(list_file, list);
  const auto run = test::run_process(
      {"/bin/sh", "-c",
       "xargs -0 -n 2 -P 4 sh -c '/usr/bin/ssh-keygen -l -F \"$0\" -f \"$1\" >\"$1.out\" "
       "2>/dev/null; exit 0' <\"$0\"",
       list_file.string()},
      {}, "", std::chrono::seconds(300));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<bool> found;
  for (const auto& ask : asks) {
    std::ifstream in(ask.second.string() + ".out", std::ios::binary);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    found.push_back(out.find("found: line 1 ") != std::string::npos);
  }
  return found;
}

// Lines ssh takes a key from though sync once passed them over: the names of RSA's signature
// algorithms as the key type, white space ssh's Base64 reader passes over inside or after the key.
// Each is sent in the form ssh reads it in (the key's own type name, the Base64 alone), and ssh
// finds the sent line as it finds the written one. A line whose key ssh cannot read is neither.
TEST(KnownHostsLinesAgainstSshKeygen, KeysSshReadsPastTheirSpellingAreSentAsSshReadsThem) {
  const auto key_of = [](const std::string& line) {
    const auto start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
  };
  const auto rsa = key_of(test::kPemRsaPublicText);
  const auto ed25519 = key_of(test::kPublicKeyText);
  const struct {
    const char* label;
    std::string line;
    std::string sent;  // empty: not an entry, and ssh finds no key either
  } cases[] = {
      {"rsa-sha2-256", "r1.example rsa-sha2-256 " + rsa + " me@pc",
       "r1.example ssh-rsa " + rsa + " me@pc"},
      {"rsa-sha2-512", "r2.example rsa-sha2-512 " + rsa, "r2.example ssh-rsa " + rsa},
      {"vertical tab inside the key",
       "v.example ssh-ed25519 " + ed25519.substr(0, 12) + "\v" + ed25519.substr(12),
       "v.example ssh-ed25519 " + ed25519},
      {"form feed after the key", "f.example ssh-ed25519 " + ed25519 + "\f",
       "f.example ssh-ed25519 " + ed25519},
      {"form feed after the key, then a comment", "c.example ssh-ed25519 " + ed25519 + "\fme", ""},
      {"an RSA signature name over an Ed25519 key", "m.example rsa-sha2-256 " + ed25519, ""},
  };
  test::TempDir dir;
  std::vector<std::pair<std::string, fs::path>> asks;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto host = c.line.substr(0, c.line.find(' '));
    const auto written = dir.path() / ("written" + std::to_string(i));
    write_bytes(written, c.line + "\n");
    asks.emplace_back(host, written);
    if (c.sent.empty()) continue;
    const auto sent = dir.path() / ("sent" + std::to_string(i));
    write_bytes(sent, c.sent + "\n");
    asks.emplace_back(host, sent);
  }
  const auto found = ssh_finds(dir.path(), asks);
  std::size_t answer = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto form = known_hosts_line_form(c.line);
    EXPECT_EQ(found[answer++], !c.sent.empty()) << "ssh-keygen -F on the line as written";
    if (c.sent.empty()) {
      EXPECT_EQ(form.use, KnownHostsLineUse::none);
      continue;
    }
    EXPECT_EQ(form.use, KnownHostsLineUse::entry);
    EXPECT_EQ(form.text, c.sent);
    EXPECT_TRUE(found[answer++]) << "ssh-keygen -F on the line as sent";
  }
}

TEST(KnownHostsLinesAgainstSshKeygen, EveryLineSshFindsIsSentOrKeptAndReadAlikeWhereSent) {
  const auto seed = lines_seed();
  KnownHostsLineMaker maker(seed);
  test::TempDir dir;
  struct Made {
    std::string text;
    std::string lookup;
    std::string read;
    KnownHostsLineForm form;
  };
  std::vector<Made> made;
  std::vector<std::pair<std::string, fs::path>> asks;
  for (int i = 0; i < kLines; ++i) {
    const auto line = maker.make(i);
    const std::string bytes = line.text + line.line_end;
    const auto written = dir.path() / ("written" + std::to_string(i));
    write_bytes(written, bytes);
    asks.emplace_back(line.lookup, written);
    // The line as sync reads it from a file.
    const auto read = split_known_hosts_lines(bytes);
    ASSERT_FALSE(read.empty());
    auto form = known_hosts_line_form(read[0].text);
    if (form.use == KnownHostsLineUse::entry) {
      // The other device writes the sync form.
      const auto sent = dir.path() / ("sent" + std::to_string(i));
      write_bytes(sent, form.text + "\n");
      asks.emplace_back(line.lookup, sent);
    }
    made.push_back({line.text, line.lookup, std::string(read[0].text), std::move(form)});
  }
  const auto answers = ssh_finds(dir.path(), asks);
  std::size_t answer = 0;
  int found = 0;
  int entries = 0;
  int kept = 0;
  for (std::size_t i = 0; i < made.size(); ++i) {
    const auto& [text, lookup, read, form] = made[i];
    SCOPED_TRACE("seed " + std::to_string(seed) + ", line " + std::to_string(i) + ": " + text);
    const bool here = answers[answer++];
    found += here;
    if (here) EXPECT_NE(form.use, KnownHostsLineUse::none) << "ssh finds a line sync passes over";
    if (form.use == KnownHostsLineUse::kept) ++kept;
    if (form.use != KnownHostsLineUse::entry) continue;
    ++entries;
    // ssh reads the sync form there as it reads the line here.
    EXPECT_TRUE(is_known_hosts_entry(form.text));
    EXPECT_EQ(answers[answer++], here) << "sent as: " << form.text;
    // A version holding the line as it was written gives the same form when received.
    SyncDocument document{{"lines", {read}}};
    EXPECT_TRUE(take_known_hosts_entries(document).empty());
    EXPECT_EQ(document, SyncDocument({{"lines", {form.text}}}));
    EXPECT_NO_THROW(check_document(ItemKind::knownHosts, "known_hosts", document));
  }
  // The generator reaches each outcome often enough to mean something.
  EXPECT_GT(found, kLines / 4);
  EXPECT_GT(entries, kLines / 8);
  EXPECT_GT(kept, kLines / 20);
  std::cout << "seed " << seed << ": " << found << " of " << kLines << " lines found by ssh, "
            << entries << " sent, " << kept << " kept here\n";
}

}  // namespace
}  // namespace pel
