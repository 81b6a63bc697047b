#include "sync/sync_document.h"

#include <gtest/gtest.h>

#include <string>

#include "support/failure.h"
#include "support/text_edits.h"
#include "sync/sync_fixtures.h"
#include "util/base64.h"
#include "util/json_read.h"

namespace pel {
namespace {

using test::with_crlf;

using nlohmann::json;
using test::failure_of;

const std::string& kPrivateKey = test::kPrivateKeyText;
const std::string& kPublic = test::kPublicKeyText;

std::string refusal(const char* text) {
  return std::string("invalidName: invalid name: ") + text;
}

// A document's refusal: one message naming the file and the reason.
std::string document_refused(const std::string& file, const std::string& reason) {
  return "invalidName: " + file + ": " + reason;
}

// A legacy encrypted PEM block as OpenSSL writes it, around `headers`. Without the passphrase
// the check reads no further than the cipher, so any whole number of cipher blocks stands for
// the key.
const std::string kProcType = "Proc-Type: 4,ENCRYPTED\n";
const std::string kDekInfo = "DEK-Info: AES-128-CBC,897CBECC890945F745F137A651F43AAD\n";
const std::string kLegacyBody =
    "MbOysav7sSwrsOe0O2xvxZGbnYOcV+mpgpxqXgrb2QLTklsAEoJfRY+rrqknA5k/\n"
    "2SAAbt7z7vYMgZjkzK1mBqW09g7DDmwgCUTH7QiWD/DJ3pFMzVp2RqWGXl9RdqZI\n";
std::string legacy_pem(const std::string& headers, const std::string& body = kLegacyBody) {
  return "-----BEGIN RSA PRIVATE KEY-----\n" + headers + "\n" + body +
         "-----END RSA PRIVATE KEY-----\n";
}

// A PuTTY v3 file of a clear ed25519 key, as puttygen writes it, and its public half.
const std::string kPuttyHead =
    "PuTTY-User-Key-File-3: ssh-ed25519\n"
    "Encryption: none\n"
    "Comment: table@test\n";
const std::string kPuttyPublicLines =
    "Public-Lines: 2\n"
    "AAAAC3NzaC1lZDI1NTE5AAAAINFYW5/yYtOpoYUKs8zEEjRK/AUkCf9qMSJpvOlT\n"
    "1B3N\n";
const std::string kPuttyTail =
    "Private-Lines: 1\n"
    "AAAAIERCxvt+4SXc7+r/GAPVx+7Qgx85m+cdiBjZJcq5Vo0e\n"
    "Private-MAC: 7519019dc69c2043e83608bb23956735c2c16ace8279cf33ab471823159c68f0\n";
const std::string kPuttyKey = kPuttyHead + kPuttyPublicLines + kPuttyTail;
const std::string kPuttyPublic =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINFYW5/yYtOpoYUKs8zEEjRK/AUkCf9qMSJpvOlT1B3N table@test";

// An encrypted PKCS#8 block (openssl genpkey -aes-128-cbc): its key type is sealed inside.
const std::string kEncryptedPkcs8 =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAgXfqqozsM8MAICCAAw\n"
    "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEAQIEEL8PUdlRmFcGgPLZgh+PHfgEQPPl\n"
    "2bcItsdixhHNOVnO8UJgJqGiDawu5+Z20c/qRtViLWoUGyTnHjol45Do6mLkPBW7\n"
    "BwSnkL8YdFBkIck4VBE=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";

json key_document(json public_key, json comment = nullptr) {
  return {{"private", kPrivateKey},
          {"public", std::move(public_key)},
          {"algorithm", "ssh-ed25519"},
          {"fingerprint", nullptr},
          {"comment", std::move(comment)}};
}

TEST(CheckDocument, ConfigTextsWithinTheLimitPass) {
  const std::size_t limit = 1048576;
  const struct {
    const char* name;
    json document;
    std::string failure;
  } cases[] = {
      {"text of exactly 1 MiB", {{"text", std::string(limit, 'a')}}, "none"},
      {"one byte more",
       {{"text", std::string(limit + 1, 'a')}},
       document_refused("~/.ssh/config", "not a config text")},
      {"a NUL byte",
       {{"text", std::string("Host a\n\0", 8)}},
       document_refused("~/.ssh/config", "not a config text")},
      {"text is a number", {{"text", 5}}, document_refused("~/.ssh/config", "no text")},
      {"no text", json::object(), document_refused("~/.ssh/config", "no text")},
      {"not an object", json::array({"Host a"}), document_refused("~/.ssh/config", "no text")},
      {"empty text", {{"text", ""}}, "none"},
      // A key pair's private half that an Include reached on the device that sent it.
      {"a private key",
       {{"text", kPrivateKey}},
       document_refused("~/.ssh/config", "a private key")},
      {"a private key with CR LF line ends",
       {{"text", with_crlf(kPrivateKey)}},
       document_refused("~/.ssh/config", "a private key")},
      {"an encrypted PKCS#8 private key",
       {{"text", kEncryptedPkcs8}},
       document_refused("~/.ssh/config", "a private key")},
      {"a PuTTY private key",
       {{"text", kPuttyKey}},
       document_refused("~/.ssh/config", "a private key")},
      {"a public key", {{"text", kPublic + " me@pc\n"}}, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { check_document(ItemKind::sshConfig, "config", c.document); }),
              c.failure)
        << c.name;
  }
}

TEST(CheckDocument, KeyPairsNeedAPrivateKeyAndCleanPublicTextAndLabels) {
  const std::string label_512(512, 'l');
  const std::string exec = "Match exec \"touch /tmp/x\"\n";
  // A public half whose blob carries a config keyword as its key type.
  const std::string keyword_public =
      "ProxyCommand " + base64_encode(std::string("\0\0\0\x0cProxyCommand", 16)) + " touch /tmp/x";
  const auto refused = document_refused("~/.ssh/id_a", "not a private key");
  const struct {
    const char* name;
    json document;
    std::string failure;
  } cases[] = {
      {"a complete pair", key_document(kPublic + " me@pc"), "none"},
      {"public ends with a line feed", key_document(kPublic + " me@pc\n"), "none"},
      {"public absent", {{"private", kPrivateKey}}, "none"},
      {"public null", key_document(nullptr), "none"},
      {"public false", key_document(false), document_refused("~/.ssh/id_a", "bad public key")},
      {"line feed inside public", key_document(kPublic + " me\nMatch exec true"),
       document_refused("~/.ssh/id_a", "bad public key")},
      {"public of 16385 bytes",
       key_document(kPublic + " " + std::string(16384 - kPublic.size(), 'c')),
       document_refused("~/.ssh/id_a", "bad public key")},
      {"public of 16384 bytes",
       key_document(kPublic + " " + std::string(16383 - kPublic.size(), 'c')), "none"},
      // The public half is a file of its own in ~/.ssh, where something may read it as config.
      {"public that is a config line", key_document("Match exec \"touch /tmp/x\""),
       document_refused("~/.ssh/id_a", "bad public key")},
      {"public of another key type", key_document(test::kPemRsaPublicText),
       document_refused("~/.ssh/id_a", "bad public key")},
      {"public with a doubled space", key_document(kPublic + "  me@pc"),
       document_refused("~/.ssh/id_a", "bad public key")},
      {"public with a tab", key_document(kPublic + "\tme@pc"),
       document_refused("~/.ssh/id_a", "bad public key")},
      {"private with lines after its end",
       {{"private", kPrivateKey + "Match exec true\n"}},
       document_refused("~/.ssh/id_a", "not a private key")},
      {"private with white space after its end", {{"private", kPrivateKey + "\n \r\n"}}, "none"},
      {"private with a line before it",
       {{"private", "IgnoreUnknown *\n" + kPrivateKey}},
       document_refused("~/.ssh/id_a", "not a private key")},
      {"private that is only armour",
       {{"private",
         "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
         "-----END OPENSSH PRIVATE KEY-----\n"}},
       document_refused("~/.ssh/id_a", "not a private key")},
      {"private with a second key after it",
       {{"private", kPrivateKey + kPrivateKey}},
       document_refused("~/.ssh/id_a", "not a private key")},
      {"PEM pair",
       {{"private", test::kPemRsaKeyText}, {"public", test::kPemRsaPublicText}},
       "none"},
      {"PEM with a line after its end",
       {{"private", test::kPemRsaKeyText + "Host *\n"}},
       document_refused("~/.ssh/id_a", "not a private key")},
      {"PEM with a line before it",
       {{"private", "Host *\n" + test::kPemRsaKeyText}},
       document_refused("~/.ssh/id_a", "not a private key")},
      {"PEM whose body is cut",
       {{"private", test::kPemRsaKeyText.substr(0, 100) + "\n-----END RSA PRIVATE KEY-----\n"}},
       document_refused("~/.ssh/id_a", "not a private key")},
      {"encrypted pair",
       {{"private", test::kEncryptedKeyText}, {"public", test::kEncryptedPublicText}},
       "none"},
      // ssh reads a key file as config when an Include reaches its name: a key passes only in the
      // form its writers give it, where no line is one ssh's config reader acts on.
      {"legacy encrypted PEM", {{"private", legacy_pem(kProcType + kDekInfo)}}, "none"},
      {"legacy encrypted PEM with CRLF",
       {{"private", with_crlf(legacy_pem(kProcType + kDekInfo))}},
       "none"},
      {"legacy PEM with a config line after its DEK-Info",
       {{"private", legacy_pem(kProcType + kDekInfo + exec)}},
       refused},
      {"legacy PEM with a config line before its Proc-Type",
       {{"private", legacy_pem(exec + kProcType + kDekInfo)}},
       refused},
      {"legacy PEM with a config line between its headers",
       {{"private", legacy_pem(kProcType + exec + kDekInfo)}},
       refused},
      {"legacy PEM with a config line after its empty line",
       {{"private", legacy_pem(kProcType + kDekInfo, exec + kLegacyBody)}},
       refused},
      {"legacy PEM whose DEK-Info line goes on",
       {{"private", legacy_pem(kProcType + kDekInfo.substr(0, kDekInfo.size() - 1) + " " + exec)}},
       refused},
      {"legacy PEM with a CR inside its Proc-Type line",
       {{"private", legacy_pem("Proc-Type: 4,ENCRYPTED\r" + exec + kDekInfo)}},
       refused},
      {"legacy PEM without its empty line",
       {{"private", "-----BEGIN RSA PRIVATE KEY-----\n" + kProcType + kDekInfo + kLegacyBody +
                        "-----END RSA PRIVATE KEY-----\n"}},
       refused},
      {"legacy PEM with an IV of another cipher's length",
       {{"private",
         legacy_pem(kProcType + "DEK-Info: DES-EDE3-CBC,897CBECC890945F745F137A651F43AAD\n")}},
       refused},
      {"legacy PEM with a cipher OpenSSL does not know",
       {{"private",
         legacy_pem(kProcType + "DEK-Info: AES-128-XYZ,897CBECC890945F745F137A651F43AAD\n")}},
       refused},
      // White space inside Base64 is skipped by OpenSSL's reader; to ssh these are words.
      {"legacy PEM with a body line of Base64 letters and spaces",
       {{"private", legacy_pem(kProcType + kDekInfo, kLegacyBody + "Match exec touch tmp/x " +
                                                         std::string(45, 'A') + "\n")}},
       refused},
      {"legacy PEM with an indented body line",
       {{"private", legacy_pem(kProcType + kDekInfo, "  " + kLegacyBody)}},
       refused},
      {"PKCS#8 block with legacy headers",
       {{"private", "-----BEGIN PRIVATE KEY-----\n" + kProcType + kDekInfo + "\n" + kLegacyBody +
                        "-----END PRIVATE KEY-----\n"}},
       refused},
      {"a byte-order mark before the key", {{"private", "\xef\xbb\xbf" + kPrivateKey}}, refused},
      {"OpenSSH key with CRLF", {{"private", with_crlf(kPrivateKey)}}, "none"},
      {"OpenSSH key with a config line inside its body",
       {{"private", std::string(kPrivateKey).insert(kPrivateKey.find('\n') + 1, exec)}},
       refused},
      {"OpenSSH key with a line ended by a lone CR",
       {{"private", std::string(kPrivateKey).replace(kPrivateKey.find('\n'), 1, "\r")}},
       refused},
      {"PuTTY pair", {{"private", kPuttyKey}, {"public", kPuttyPublic}}, "none"},
      {"PuTTY key with CRLF", {{"private", with_crlf(kPuttyKey)}}, "none"},
      {"PuTTY key with a config line among its headers",
       {{"private", kPuttyHead + exec + kPuttyPublicLines + kPuttyTail}},
       refused},
      {"PuTTY key with a config line counted in its public lines",
       {{"private", kPuttyHead + "Public-Lines: 3\n" + exec +
                        kPuttyPublicLines.substr(kPuttyPublicLines.find('\n') + 1) + kPuttyTail}},
       refused},
      {"PuTTY key with a config line after its MAC", {{"private", kPuttyKey + exec}}, refused},
      {"PuTTY key with a line before it", {{"private", exec + kPuttyKey}}, refused},
      {"PuTTY key with a header name in another case",
       {{"private", "PuTTY-User-Key-File-3: ssh-ed25519\nencryption: none\n" +
                        kPuttyKey.substr(kPuttyHead.find("Comment"))}},
       refused},
      {"public whose type is a config keyword, beside a sealed key type",
       {{"private", kEncryptedPkcs8}, {"public", keyword_public}},
       document_refused("~/.ssh/id_a", "bad public key")},
      {"sealed key type with a public half of a known type",
       {{"private", kEncryptedPkcs8}, {"public", kPuttyPublic}},
       "none"},
      {"encrypted key with a public half of another type",
       {{"private", test::kEncryptedKeyText}, {"public", test::kPemRsaPublicText}},
       document_refused("~/.ssh/id_a", "bad public key")},
      {"label of 512 bytes", key_document(nullptr, label_512), "none"},
      {"label of 513 bytes", key_document(nullptr, label_512 + "l"),
       document_refused("~/.ssh/id_a", "bad key labels")},
      {"label a number", key_document(nullptr, 7),
       document_refused("~/.ssh/id_a", "bad key labels")},
      {"label with a tab", key_document(nullptr, "me\tpc"),
       document_refused("~/.ssh/id_a", "bad key labels")},
      {"label with U+0085", key_document(nullptr, "me\xc2\x85pc"),
       document_refused("~/.ssh/id_a", "bad key labels")},
      {"no private key",
       {{"public", "ssh-ed25519 AAAA"}},
       document_refused("~/.ssh/id_a", "no private key")},
      {"private not a key",
       {{"private", "hello"}},
       document_refused("~/.ssh/id_a", "not a private key")},
      {"private too long",
       {{"private", kPrivateKey + std::string(65537 - kPrivateKey.size(), '\n')}},
       document_refused("~/.ssh/id_a", "not a private key")},
      {"private checked before public",
       {{"private", "hello"}, {"public", false}},
       document_refused("~/.ssh/id_a", "not a private key")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { check_document(ItemKind::sshKey, "id_a", c.document); }), c.failure)
        << c.name;
  }
}

// A line's refusal names its number in the document, why, and the line's first characters.
std::string line_refused(int number, const std::string& fault, const std::string& line) {
  return document_refused(
      "known_hosts", "line " + std::to_string(number) + " " + fault + ": " + json_excerpt(line));
}

TEST(CheckDocument, KnownHostsLinesAreCountedAndEachLineChecked) {
  const std::string entry = test::known_host("h");
  json full = {{"lines", json::array()}};
  for (int i = 0; i < 200000; ++i) full["lines"].push_back(entry);
  json over = full;
  over["lines"].push_back(entry);
  const std::string longest = entry + " " + std::string(16383 - entry.size(), 'c');
  const struct {
    const char* name;
    json document;
    std::string failure;
  } cases[] = {
      {"200,000 lines", full, "none"},
      {"200,001 lines", over, document_refused("known_hosts", "more than 200000 lines")},
      {"empty lines", {{"lines", json::array()}}, "none"},
      {"null lines", {{"lines", nullptr}}, document_refused("known_hosts", "no lines")},
      {"no object", json::array(), document_refused("known_hosts", "no lines")},
      {"a tab in a line",
       {{"lines", {entry, entry + "\tx"}}},
       line_refused(2, "is not spaced as sync writes entries", entry + "\tx")},
      {"a number", {{"lines", {entry, 1}}}, line_refused(2, "is not a text", "1")},
      {"a line of 16384 bytes", {{"lines", {longest}}}, "none"},
      {"a line of 16385 bytes",
       {{"lines", {longest + "c"}}},
       line_refused(1, "is longer than 16384 bytes", longest + "c")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { check_document(ItemKind::knownHosts, "known_hosts", c.document); }),
              c.failure)
        << c.name;
  }
}

// A known_hosts line lands in a file that ssh reads as configuration once an Include reaches
// it, and ssh's config reader takes a line's first word for a keyword: an entry passes, in its
// one spacing, whatever its host patterns hold, when every config reader reads its first word
// alike and as no keyword.
TEST(CheckDocument, KnownHostsEntriesPassUnlessTheirFirstWordReadsAsAKeyword) {
  const std::string salt = base64_encode(std::string(20, '\x11'));
  const std::string hash = base64_encode(std::string(20, '\x22'));
  const std::string hashed = "|1|" + salt + "|" + hash;
  // The RSA key's Base64 ends in "Q==": "R==" carries a stray bit.
  std::string stray_bits = "rsa.example " + test::kPemRsaPublicText;
  stray_bits[stray_bits.size() - 3] = 'R';
  const std::string pass;
  const std::string no_entry = "is no known_hosts entry";
  const std::string keyword = "starts with a word a config reader could take for a keyword";
  const std::string spacing = "is not spaced as sync writes entries";
  const std::string control = "holds a control character";
  const std::string quote = "holds a quote mark, at which ssh's config reader could stop";
  const std::string marker_tab = "has a tab after its marker";
  const struct {
    const char* name;
    std::string line;
    std::string fault;
  } cases[] = {
      {"a name", test::known_host("web.example.org"), pass},
      {"a name and an address", test::known_host("web.example.org,192.0.2.10"), pass},
      {"a name with its port", test::known_host("[127.0.0.1]:2222"), pass},
      {"wildcards and a negation", test::known_host("*.example.org,!bad.example.org,w?b"), pass},
      {"a bare name", test::known_host("localhost"), pass},
      {"an IPv6 address", test::known_host("[::1]:22,fe80::1"), pass},
      {"an IPv6 zone id", test::known_host("fe80::1%eth0"), pass},
      {"a zone id with a port", test::known_host("[fe80::1%eth0]:2222"), pass},
      {"a hashed name", test::known_host(hashed), pass},
      {"a certificate authority", "@cert-authority " + test::known_host("*.example.org"), pass},
      {"a revoked key", "@revoked " + test::known_host("*"), pass},
      {"a revoked hashed name", "@revoked " + test::known_host(hashed), pass},
      // The marker is the word a config reader reads.
      {"a keyword after a marker", "@revoked " + test::known_host("match"), pass},
      {"a comment after the key", test::known_host("web") + " host key of web # ok", pass},
      {"an RSA key", "rsa.example " + test::kPemRsaPublicText, pass},
      {"a letter outside ASCII", test::known_host("h\u00e9llo.example"), pass},
      {"a host key alias with / + ~", test::known_host("deploy/eu+1~old"), pass},
      {"an empty pattern", test::known_host("web,,db"), pass},
      {"an equals sign", test::known_host("web=x"), pass},
      {"a hashed name of another size",
       test::known_host("|1|" + salt + "|" + base64_encode(std::string(21, '\x22'))), pass},
      {"a hashed name not in Base64", test::known_host("|1|abc|def"), pass},
      {"a hashed name beside a plain one", test::known_host(hashed + ",web"), pass},
      {"a keyword for hosts", test::known_host("ProxyCommand"), keyword},
      {"a keyword in lower case", test::known_host("include"), keyword},
      {"a keyword in capitals", test::known_host("HOST"), keyword},
      {"a deprecated keyword", test::known_host("UseRoaming"), keyword},
      {"a host key alias named like a keyword", test::known_host("tunnel"), keyword},
      {"a keyword's other spelling", test::known_host("KeepAlive"), keyword},
      {"a keyword before an equals sign", test::known_host("tunnel=x"), keyword},
      {"a keyword among quotes", test::known_host("po\"rt\""), keyword},
      {"a keyword after a backslash", test::known_host("\\port"), keyword},
      // Where config readers part ways.
      {"quotes", test::known_host("\"web\""), keyword},
      {"an open quote", test::known_host("we\"b"), keyword},
      {"a single quote", test::known_host("we'b"), keyword},
      {"a backslash", test::known_host("w\\eb"), keyword},
      {"a no-break space", test::known_host("web\xc2\xa0x"), keyword},
      {"an equals sign first", test::known_host("=web"), keyword},
      {"a keyword before a no-break space", test::known_host("tunnel\xc2\xa0x"), keyword},
      {"a no-break space first", test::known_host("\xc2\xa0web"), keyword},
      {"a comment line", "# added by hand: Match exec \"touch x\"", no_entry},
      {"an empty line", "", no_entry},
      {"a config line", "Match exec \"touch /tmp/x\"", no_entry},
      {"no key", "web", no_entry},
      {"an unknown marker", "@trusted " + test::known_host("web"), no_entry},
      {"a marker in capitals", "@Revoked " + test::known_host("web"), no_entry},
      {"a marker without hosts", "@revoked " + test::kPublicKeyText, no_entry},
      // ssh reads a marker a tab follows as a marker or skips the line by what else the line
      // holds: sent in one spacing, it could act there where it did not here.
      {"a tab after a marker", "@cert-authority\t" + test::known_host("*.example"), marker_tab},
      {"an unknown key type", "web ssh-foo " + test::kPublicKeyText.substr(12), no_entry},
      {"a type the blob does not carry", "web ssh-rsa " + test::kPublicKeyText.substr(12),
       no_entry},
      {"a cut key", "web ssh-ed25519 AAAAC3NzaC1lZDI1NTE5", no_entry},
      {"Base64 with a stray bit", stray_bits, no_entry},
      // ssh's Base64 reader passes over it: an entry, not in its sync form.
      {"a carriage return after the key", test::known_host("web") + "\r", spacing},
      {"a comment line with a tab", "# a\tb", no_entry},
      {"a blank line of spaces", "  ", no_entry},
      {"a leading space", " " + test::known_host("web"), spacing},
      {"two spaces", "web  " + test::kPublicKeyText, spacing},
      {"a trailing space", test::known_host("web") + " ", spacing},
      {"a tab in the comment", test::known_host("web") + " a\tb", spacing},
      // ssh's config reader parses every word of the line, and stops at a quote left open.
      {"a quote in the comment", test::known_host("web") + " Bob's laptop", quote},
      {"a double quote in the comment", test::known_host("web") + " \"old", quote},
      {"balanced quotes in the comment", test::known_host("web") + " \"old key\"", quote},
      {"a quote after a marker", "@revoked \"* " + test::kPublicKeyText, quote},
      {"a control character in the hosts",
       test::known_host("we\x01"
                        "b"),
       control},
      {"U+0085 in the comment",
       test::known_host("web") + " a\xc2\x85"
                                 "b",
       control},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] {
                check_document(ItemKind::knownHosts, "known_hosts", json{{"lines", {c.line}}});
              }),
              c.fault.empty() ? "none" : line_refused(1, c.fault, c.line))
        << c.name;
  }
}

// A received version is used for its entries: each in its sync form and once; the other lines
// are dropped and answered, each by its first characters.
TEST(TakeKnownHostsEntries, EntriesStayInTheirSyncFormAndTheRestIsNamed) {
  const std::string web = test::known_host("web");
  const std::string tunnel = test::known_host("tunnel");
  const struct {
    const char* name;
    json document;
    json taken;
    std::vector<std::string> dropped;
  } cases[] = {
      {"entries only",
       {{"lines", {web, test::known_host("db")}}},
       {{"lines", {web, test::known_host("db")}}},
       {}},
      {"one keyword line among entries",
       {{"lines", {web, tunnel, test::known_host("db")}}},
       {{"lines", {web, test::known_host("db")}}},
       {json_excerpt(tunnel)}},
      {"other spacing",
       {{"lines", {"web\t" + test::kPublicKeyText, "  " + web + "  "}}},
       {{"lines", {web}}},
       {}},
      {"comments, config text and what is no text",
       {{"lines", {"# note", "", "Match exec \"true\"", 5, web}}},
       {{"lines", {web}}},
       {"# note", "Match exec \"true\"", "5"}},
      // Left whole for the check to refuse.
      {"no list", {{"lines", "x"}}, {{"lines", "x"}}, {}},
  };
  for (const auto& c : cases) {
    json document = c.document;
    EXPECT_EQ(take_known_hosts_entries(document), c.dropped) << c.name;
    EXPECT_EQ(document, c.taken) << c.name;
  }
}

TEST(CheckDocument, StoreDocumentsThatDoNotReadGetTheirFixedText) {
  const struct {
    const char* name;
    ItemKind kind;
    const char* item;
    json document;
    std::string failure;
  } cases[] = {
      {"hosts", ItemKind::hostMeta, "hosts", {{"hosts", {{"web", {{"tags", {"a"}}}}}}}, "none"},
      {"hosts as a list",
       ItemKind::hostMeta,
       "hosts",
       {{"hosts", json::array()}},
       refusal("host_meta: bad document")},
      {"host entry with a null note",
       ItemKind::hostMeta,
       "hosts",
       {{"hosts", {{"web", {{"notes", nullptr}}}}}},
       refusal("host_meta: bad document")},
      {"hosts with a fractional time",
       ItemKind::hostMeta,
       "hosts",
       {{"updatedAt", 1.5}},
       refusal("host_meta: bad document")},
      {"host_meta of a wrong name", ItemKind::hostMeta, "Hosts", json::object(),
       refusal("host_meta: Hosts")},
      {"settings", ItemKind::appSettings, "terminal", {{"fontSize", 14}}, "none"},
      {"settings null", ItemKind::appSettings, "terminal", nullptr,
       refusal("app_settings: bad document")},
      {"snippets", ItemKind::snippets, "snippets", {{"snippets", {{{"id", "a"}}}}}, "none"},
      {"snippets null",
       ItemKind::snippets,
       "snippets",
       {{"snippets", nullptr}},
       refusal("snippets: bad document")},
      {"snippets of a wrong name", ItemKind::snippets, "snippet", json::object(),
       refusal("snippets: snippet")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { check_document(c.kind, c.item, c.document); }), c.failure) << c.name;
  }
}

TEST(StoreDocuments, TerminalSettingsReadWithDefaultsAndStrictNumbers) {
  auto only_size = terminal_settings_from_document({{"fontSize", 14}, {"futureSwitch", true}});
  TerminalSettings expected;
  expected.font_size = 14.0;
  EXPECT_EQ(only_size, expected);

  const struct {
    const char* name;
    json document;
  } refused[] = {
      {"scrollback 10000.0", {{"scrollback", 10000.0}}},
      {"scrollback -1", {{"scrollback", -1}}},
      {"scrollback beyond 32 bits", {{"scrollback", 4294967296}}},
      {"theme null", {{"theme", nullptr}}},
      {"a string", "pel-dark"},
      {"eleven values", json::array({"a", "b", 13.0, 1.2, "block", true, 1, true, true, 0, 1})},
  };
  for (const auto& c : refused) {
    EXPECT_THROW(terminal_settings_from_document(c.document), JsonError) << c.name;
  }
  try {
    terminal_settings_from_document(nullptr);
  } catch (const JsonError& error) {
    EXPECT_EQ(std::string(error.what()), "invalid type: null, expected struct TerminalSettings");
  }
}

TEST(StoreDocuments, RecordsMayBeGivenAsArraysOfTheirValuesInDeclarationOrder) {
  auto settings = terminal_settings_from_document(json::array({"pel-light", "Mono", 15}));
  EXPECT_EQ(settings.theme, "pel-light");
  EXPECT_EQ(settings.font_family, "Mono");
  EXPECT_EQ(settings.font_size, 15.0);
  EXPECT_EQ(settings.line_height, 1.2);  // missing at the end: default
  EXPECT_EQ(settings.scrollback, 10000u);

  // Nested records too: a host entry and a group as arrays inside an object document.
  auto meta = hosts_meta_from_document(
      {{"hosts", {{"web", json::array({"g1", {"prod"}, "linux"})}}},
       {"groups", json::array({json::array({"g1", "Servers", "#112233"})})},
       {"updatedAt", 7}});
  ASSERT_EQ(meta.hosts.count("web"), 1u);
  EXPECT_EQ(meta.hosts["web"].group, "g1");
  EXPECT_EQ(meta.hosts["web"].tags, std::vector<std::string>{"prod"});
  EXPECT_EQ(meta.hosts["web"].os, "linux");
  EXPECT_EQ(meta.hosts["web"].notes, "");
  ASSERT_EQ(meta.groups.size(), 1u);
  EXPECT_EQ(meta.groups[0].color, "#112233");
  EXPECT_EQ(meta.updated_at, 7);

  auto whole = hosts_meta_from_document(json::array({json::object(), json::array(), 9}));
  EXPECT_EQ(whole.updated_at, 9);

  auto snippets = snippets_from_document(
      {{"snippets", {json::array({"s1", "uptime", "uptime -p", "", {"web"}, 5})}}});
  ASSERT_EQ(snippets.size(), 1u);
  EXPECT_EQ(snippets[0].command, "uptime -p");
  EXPECT_EQ(snippets[0].hosts, std::vector<std::string>{"web"});
  EXPECT_EQ(snippets[0].updated_at, 5);

  // A wrong type at a position fails like the named member would.
  EXPECT_THROW(terminal_settings_from_document(json::array({"pel-dark", 5})), JsonError);
  EXPECT_THROW(hosts_meta_from_document(json::array({json::object(), json::array(), 9, 1})),
               JsonError);
}

TEST(StoreDocuments, SnippetListsReadFromTheSnippetsMemberOrAsEmpty) {
  EXPECT_TRUE(snippets_from_document(json::object()).empty());
  EXPECT_TRUE(snippets_from_document(json::array({1, 2})).empty());
  EXPECT_TRUE(snippets_from_document(nullptr).empty());
  auto listed = snippets_from_document(
      {{"snippets", {{{"id", "b"}, {"name", "two"}}, {{"id", "a"}, {"name", "one"}}}}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "b");
  EXPECT_EQ(listed[1].name, "one");
  for (const json& bad :
       {json{{"snippets", nullptr}}, json{{"snippets", {{"id", "a"}}}},
        json{{"snippets", {{{"hosts", "web"}}}}}, json{{"snippets", {{{"updatedAt", 1.0}}}}}}) {
    EXPECT_EQ(failure_of([&] { snippets_from_document(bad); }), refusal("snippets: bad document"))
        << bad.dump();
  }
}

TEST(StoreDocuments, TerminalSettingsDocumentKeepsTheNumberForms) {
  TerminalSettings settings;
  settings.font_size = 13;
  settings.line_height = std::numeric_limits<double>::infinity();
  settings.updated_at = 42;
  auto document = terminal_settings_document(settings);
  EXPECT_EQ(document.size(), 10u);
  EXPECT_TRUE(document["fontSize"].is_number_float());
  EXPECT_TRUE(document["lineHeight"].is_null());
  EXPECT_TRUE(document["scrollback"].is_number_unsigned());
  EXPECT_TRUE(document["updatedAt"].is_number_integer());
  EXPECT_EQ(document["updatedAt"].get<std::int64_t>(), 42);
  EXPECT_EQ(document["cursorBlink"], true);
  // It reads back (but for the size that was not finite).
  settings.line_height = 1.2;
  document["lineHeight"] = 1.2;
  EXPECT_EQ(terminal_settings_from_document(document), settings);
}

TEST(SyncDocuments, NumbersAreEqualOnlyInTheSameRepresentation) {
  const struct {
    const char* name;
    json a;
    json b;
    bool equal;
  } cases[] = {
      {"14 and 14.0", 14, 14.0, false},
      {"read 14 and made 14", json::parse("14"), json(std::int64_t{14}), true},
      {"-1 and -1.0", -1, -1.0, false},
      {"0.5 and 0.5", 0.5, 0.5, true},
      {"nested", {{"a", {1, 2.0}}}, {{"a", {1, 2}}}, false},
      {"objects of other keys", {{"a", 1}}, {{"b", 1}}, false},
      {"same objects", {{"a", {1, "x", nullptr}}}, json::parse(R"({"a":[1,"x",null]})"), true},
      {"array and object", json::array(), json::object(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_values_equal(c.a, c.b), c.equal) << c.name;
  EXPECT_TRUE(json(14) == json(14.0));  // why the engine has its own equality
}

TEST(SyncDocuments, TextIsReadNestedAtMostSixtyFourLevels) {
  auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  EXPECT_NO_THROW(document_from_text(nested(64)));
  EXPECT_THROW(document_from_text(nested(65)), JsonError);
  EXPECT_THROW(document_from_text(std::string(100000, '[')), JsonError);
  std::string objects;
  for (int i = 0; i < 65; ++i) objects += "{\"a\":";
  objects += "1" + std::string(65, '}');
  EXPECT_THROW(document_from_text(objects), JsonError);

  auto document = document_from_text(R"({"b":13,"a":13.0,"a":-2})");
  EXPECT_EQ(document.begin().key(), "a");
  EXPECT_TRUE(json_values_equal(document["a"], -2));
  EXPECT_TRUE(document["b"].is_number_unsigned());
  EXPECT_THROW(document_from_text("{} x"), JsonError);
}

}  // namespace
}  // namespace pel
