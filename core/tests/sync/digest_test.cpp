#include "sync/digest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sync/canonical_json.h"
#include "sync/sync_fixtures.h"

namespace pel {
namespace {

using nlohmann::json;

// The digest reads the text as it is, whatever key it holds.
const std::string kPrivateKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

json with_member(json document, const std::string& key, json value) {
  document[key] = std::move(value);
  return document;
}

TEST(CanonicalJson, DoublesTakeTheirShortestDigitsInTheFixedLayout) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {13.0, "13.0"},
      {1.2, "1.2"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.000123, "0.000123"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {2.5e300, "2.5e+300"},
      {0.1, "0.1"},
      {100.25, "100.25"},
      {-3.75, "-3.75"},
      {-1e-7, "-1e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_json(json(c.value)), c.text) << c.text;
}

TEST(CanonicalJson, IntegersStringsAndMembersHaveOneForm) {
  const struct {
    const char* name;
    json value;
    std::string text;
  } cases[] = {
      {"integers",
       json::array({0, -7, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::uint64_t>::max()}),
       "[0,-7,-9223372036854775808,18446744073709551615]"},
      {"members in byte order",
       json::parse(R"({"b":1,"a":{"z":true,"Z":false},"\u00e9":null,"B":[]})"),
       "{\"B\":[],\"a\":{\"Z\":false,\"z\":true},\"b\":1,\"\xc3\xa9\":null}"},
      {"the seven escapes", "\"\\\b\t\n\f\r", R"("\"\\\b\t\n\f\r")"},
      {"other control characters", std::string("\x01\x1b\x1f\0", 4),
       R"("\u0001\u001b\u001f\u0000")"},
      {"slash, DEL and beyond ASCII raw", "/\x7f\xc3\xa9\xe2\x80\xa8",
       "\"/\x7f\xc3\xa9\xe2\x80\xa8\""},
      {"empty containers", json::parse(R"({"a":{},"b":[]})"), R"({"a":{},"b":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_json(c.value), c.text) << c.name;
}

TEST(CanonicalJson, PrettyLayoutIndentsByTwoWithoutAFinalLineFeed) {
  auto value = json::parse(R"({"b":[1,{"c":13.0}],"a":{},"d":[]})");
  EXPECT_EQ(canonical_json(value, JsonLayout::pretty),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": 13.0\n    }\n  ],\n"
            "  \"d\": []\n}");
  EXPECT_EQ(canonical_json(json(1e16), JsonLayout::pretty), "1e+16");
}

TEST(DocumentDigest, CanonicalTextsAndDigestsMatchSha256sum) {
  TerminalSettings defaults;
  json host_meta = {{"updatedAt", 5},
                    {"hosts", {{"web", {{"tags", json::array()}, {"notes", "\x1b\xc3\xa9/\x7f"}}}}},
                    {"groups", json::array()}};
  const struct {
    const char* name;
    ItemKind kind;
    json document;
    std::string text;
    // printf '<text>' | sha256sum
    const char* digest;
  } cases[] = {
      {"empty config",
       ItemKind::sshConfig,
       {{"text", ""}},
       "t:",
       "a63a022d4134777044c46551f18351bc25de340a2fbcf479897c0235b0552c75"},
      {"config without text", ItemKind::sshConfig, json::object(),
       "t:", "a63a022d4134777044c46551f18351bc25de340a2fbcf479897c0235b0552c75"},
      {"config with CR LF",
       ItemKind::sshConfig,
       {{"text", "Host a\r\nHostName b\r\n"}},
       "t:Host a\nHostName b\n",
       "8fce7c5ddc1256da2e52de63ca2b754bfc2a5df68de2c319337be5f1462c7de0"},
      {"key pair",
       ItemKind::sshKey,
       {{"private", kPrivateKey}, {"public", " ssh-ed25519 AAAA me@pc\n"}, {"comment", "x"}},
       "k:" + kPrivateKey + std::string(1, '\0') + "ssh-ed25519 AAAA me@pc",
       "b38ed33c186ca86366a7ac4ada53845fa5c175c4aed657751ac259c3b4a771e3"},
      {"known hosts",
       ItemKind::knownHosts,
       {{"lines", {"b", "a", "b", 3, "a "}}},
       "h:a\na \nb",
       "ac64604c06a7946ea8453e61913eec36409bf8b7f5f1eb3f04e8123901478036"},
      {"host meta", ItemKind::hostMeta, host_meta,
       "j:{\"groups\":[],\"hosts\":{\"web\":{\"notes\":\"\\u001b\xc3\xa9/\x7f\",\"tags\":[]}},"
       "\"updatedAt\":5}",
       "4d8e2e2e8ee29358ad2672b50c9bb4c3e9892fcb78f25f24e800552a04cfe8ab"},
      {"terminal settings", ItemKind::appSettings, terminal_settings_document(defaults),
       "j:{\"cursorBlink\":true,\"cursorStyle\":\"block\",\"fontFamily\":\"JetBrains Mono\","
       "\"fontSize\":13.0,\"lineHeight\":1.2,\"scrollback\":10000,\"statusBar\":true,"
       "\"statusMetrics\":true,\"theme\":\"pel-dark\",\"updatedAt\":0}",
       "f135e3df243a9c3e095eae5bd4769564adc3cb99d584d8716f9d2415b45013e5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document_canonical_text(c.kind, c.document), c.text) << c.name;
    EXPECT_EQ(document_digest(c.kind, c.document), c.digest) << c.name;
  }
}

TEST(DocumentDigest, WhatDoesNotCountAsAChangeKeepsTheDigest) {
  json key = {{"private", kPrivateKey}, {"public", "ssh-ed25519 AAAA"}, {"comment", "a"}};
  json settings_made = terminal_settings_document(TerminalSettings{});
  const struct {
    const char* name;
    ItemKind kind;
    json a;
    json b;
    bool same;
  } cases[] = {
      {"key comment", ItemKind::sshKey, key, with_member(key, "comment", "b"), true},
      {"line feed after the public key", ItemKind::sshKey, key,
       with_member(key, "public", "ssh-ed25519 AAAA\n"), true},
      {"no public key and a null one",
       ItemKind::sshKey,
       {{"private", kPrivateKey}},
       {{"private", kPrivateKey}, {"public", nullptr}},
       true},
      {"line feed at the end of the private key", ItemKind::sshKey, key,
       with_member(key, "private", kPrivateKey + "\n"), false},
      {"known hosts in another order, repeated",
       ItemKind::knownHosts,
       {{"lines", {"a", "b"}}},
       {{"lines", {"b", "a", "b"}}},
       true},
      {"known hosts line with a trailing blank",
       ItemKind::knownHosts,
       {{"lines", {"a"}}},
       {{"lines", {"a "}}},
       false},
      {"config endings CR LF and LF",
       ItemKind::sshConfig,
       {{"text", "a\r\nb\r\n"}},
       {{"text", "a\nb\n"}},
       true},
      {"config lone CR", ItemKind::sshConfig, {{"text", "a\rb"}}, {{"text", "ab"}}, false},
      {"config final line feed", ItemKind::sshConfig, {{"text", "a\n"}}, {{"text", "a"}}, false},
      {"members built in another order", ItemKind::hostMeta,
       json::parse(R"({"updatedAt":1,"hosts":{},"groups":[]})"),
       json::parse(R"({"groups":[],"hosts":{},"updatedAt":1})"), true},
      {"13 made as a double and read as an integer", ItemKind::appSettings, settings_made,
       with_member(settings_made, "fontSize", json::parse("13")), false},
      {"14 and 14.0", ItemKind::snippets, {{"x", 14}}, {{"x", 14.0}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document_digest(c.kind, c.a) == document_digest(c.kind, c.b), c.same) << c.name;
  }
}

TEST(DocumentDigest, KindsWithOwnTagsNeverShareACanonicalText) {
  // The same bytes after the tag still differ by the tag.
  EXPECT_NE(document_digest(ItemKind::sshConfig, {{"text", "a"}}),
            document_digest(ItemKind::knownHosts, {{"lines", {"a"}}}));
  json document = {{"a", 1}};
  EXPECT_NE(document_digest(ItemKind::sshConfig, document),
            document_digest(ItemKind::hostMeta, document));
  // The JSON kinds share their tag.
  EXPECT_EQ(document_digest(ItemKind::hostMeta, document),
            document_digest(ItemKind::snippets, document));
}

TEST(DocumentDigest, ParseWriteParseKeepsEachFixturesDigest) {
  const char* fixtures[] = {
      R"({"fontSize":13.0,"lineHeight":1.2,"scrollback":10000,"updatedAt":-5})",
      R"({"x":[0.00001,1e16,1.5e-7,-0.0,0.0,14,14.0,-14,18446744073709551615]})",
      R"({"snippets":[{"id":"a","command":"echo \"\u001b[0m\" / \u00e9","hosts":[]}]})",
      R"({"hosts":{"z":{},"a":{"tags":["\t"]}},"groups":[],"updatedAt":9223372036854775807})",
  };
  for (const char* text : fixtures) {
    auto first = document_from_text(text);
    auto written = canonical_json(first);
    auto second = document_from_text(written);
    EXPECT_EQ(canonical_json(second), written) << text;
    EXPECT_EQ(document_digest(ItemKind::snippets, first),
              document_digest(ItemKind::snippets, second))
        << text;
    EXPECT_TRUE(json_values_equal(first, second)) << text;
  }
}

TEST(DocumentDigest, LocalItemsCarryTheirDigest) {
  auto item = make_local_item(ItemKind::knownHosts, "known_hosts", {{"lines", {"b", "a"}}});
  EXPECT_EQ(item.kind, ItemKind::knownHosts);
  EXPECT_EQ(item.name, "known_hosts");
  EXPECT_EQ(item.digest, document_digest(ItemKind::knownHosts, {{"lines", {"a", "b"}}}));
  EXPECT_EQ(item.document["lines"][0], "b");
}

}  // namespace
}  // namespace pel
