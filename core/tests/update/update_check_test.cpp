/*
 * Drives app_check_update against the fake service and checks both the answer and the pending
 * release it leaves for the installer. Each test routes a manifest, calls check() and reads the
 * JSON answer and state->pending. A successful check replaces or clears what was pending, while a
 * failed one must leave it untouched. The tables cover version order, which download addresses may
 * be installed automatically, how notes and dates are normalised, and the error for each bad
 * response.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include "update/update_fixture.h"
#include "util/time.h"

namespace pel {
namespace {

using test::FakeResponse;

// Adds a manifest whose signature is a mere placeholder. A check does not verify signatures, as
// the rows with the signature "x" that still become pending show, so no package has to be signed
// or served here.
class UpdateCheckTest : public test::UpdaterTest {
 protected:
  std::string package_url() const { return url("/downloads/desktop/0.3.0/pellmora-setup.exe"); }
  nlohmann::json release(const std::string& version) const {
    return manifest(version, package_url(), "c2lnbmF0dXJl");
  }
  // The response is captured by value, so it outlives the caller's copy. Calling this again in a
  // loop puts the next row's response on the same route.
  void serve(FakeResponse response) {
    service.route("GET", "/downloads/desktop/update.json",
                  [response](const test::FakeRequest&) { return response; });
  }
};

// The manifest says "v0.3.0", and the answer and the pending handle must both carry "0.3.0"
// without the prefix.
TEST_F(UpdateCheckTest, AnswersTheReleaseAndKeepsItPendingForTheInstaller) {
  serve(FakeResponse::json(200, release("v0.3.0")));
  const auto before = now_ms();
  auto answer = check();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  const auto checked_at = answer.value["checkedAt"].get<std::int64_t>();
  EXPECT_GE(checked_at, before);
  // The time differs on every run, so it is bounded from below and then removed before the whole
  // answer is compared as text.
  answer.value.erase("checkedAt");
  // Comparing the dump also fixes the order of the keys. The fixture's date 2026-03-01T02:30+03:00
  // is 23:30 UTC on the day before, hence February 28.
  EXPECT_EQ(answer.value.dump(),
            R"({"current":"0.2.0","latest":{"version":"0.3.0","name":"Pellmora 0.3.0",)"
            R"("notes":"Faster transfers.","publishedAt":"2026-02-28T23:30:00Z"},)"
            R"("available":true,"installKind":"auto","manualReason":null})");
  ASSERT_TRUE(state->pending);
  EXPECT_EQ(state->pending->handle.url, package_url());
  EXPECT_EQ(state->pending->handle.version, "0.3.0");
  // The pending release remembers which server it came from, with a slash appended to the address.
  EXPECT_EQ(state->pending->base_url, service.base_url() + "/");

  // One GET of the manifest, without the device header.
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/downloads/desktop/update.json");
  EXPECT_FALSE(requests[0].header("X-PEL-Device-ID"));
}

TEST_F(UpdateCheckTest, ReleasesAndInstallKinds) {
  // Replaces one top-level field of an otherwise valid 0.3.0 manifest, so a row's result can be
  // traced to that field.
  auto with = [&](const char* key, nlohmann::json value) {
    auto body = release("0.3.0");
    body[key] = std::move(value);
    return body;
  };
  // Changes just the download address of the NSIS entry, the one the "nsis" marker selects.
  auto at = [&](const std::string& address) {
    auto body = release("0.3.0");
    body["platforms"]["windows-x86_64-nsis"]["url"] = address;
    return body;
  };
  const std::string origin = service.base_url();
  // The same port under another host name: the address differs from the account's server in its
  // text, which is enough to make the installation manual.
  const std::string other_host = "https://localhost:" + std::to_string(service.port());
  struct Case {
    const char* label;
    nlohmann::json manifest;
    std::string marker;
    nlohmann::json latest_version;  // null: no release
    bool available;
    std::string kind;
    bool pending;
  };
  // The running version is 0.2.0. By semantic version order 0.2.0+build.7 equals it and 0.2.0-rc.1
  // comes before it, so neither is available, while 0.3.0-rc.1 is newer. An unsuitable address or
  // package kind leaves the release available but makes it manual. "/downloads/desktop/" has 19
  // bytes, so 494 more give a path of 513, one over the limit, and 493 give 512, which is still
  // accepted.
  const Case cases[] = {
      {"only the bare platform key",
       with("platforms", {{"windows-x86_64", {{"url", package_url()}, {"signature", "x"}}}}),
       "nsis", nullptr, false, "auto", false},
      {"one download for all platforms",
       {{"version", "0.3.0"}, {"url", package_url()}, {"signature", "x"}},
       "nsis",
       nullptr,
       false,
       "auto",
       false},
      {"the running version", release("0.2.0"), "nsis", "0.2.0", false, "auto", false},
      {"build metadata does not count", release("0.2.0+build.7"), "nsis", "0.2.0+build.7", false,
       "auto", false},
      {"a pre-release is older", release("0.2.0-rc.1"), "nsis", "0.2.0-rc.1", false, "auto", false},
      {"the next pre-release is newer", release("0.3.0-rc.1"), "nsis", "0.3.0-rc.1", true, "auto",
       true},
      {"an MSI build",
       with("platforms", {{"windows-x86_64-msi", {{"url", package_url()}, {"signature", "x"}}}}),
       "msi", "0.3.0", true, "auto", true},
      {"a Linux build", release("0.3.0"), "", "0.3.0", true, "manual", false},
      {"a Debian package", release("0.3.0"), "deb", "0.3.0", true, "manual", false},
      {"another host", at(other_host + "/downloads/desktop/0.3.0/p.exe"), "nsis", "0.3.0", true,
       "manual", false},
      {"plain http",
       at("http://127.0.0.1:" + std::to_string(service.port()) + "/downloads/desktop/0.3.0/p.exe"),
       "nsis", "0.3.0", true, "manual", false},
      {"a query", at(origin + "/downloads/desktop/p.exe?x=1"), "nsis", "0.3.0", true, "manual",
       false},
      {"a fragment", at(origin + "/downloads/desktop/p.exe#x"), "nsis", "0.3.0", true, "manual",
       false},
      {"a user name",
       at("https://u@127.0.0.1:" + std::to_string(service.port()) + "/downloads/desktop/p.exe"),
       "nsis", "0.3.0", true, "manual", false},
      {"an empty segment", at(origin + "/downloads/desktop/0.3.0//p.exe"), "nsis", "0.3.0", true,
       "manual", false},
      {"a dot-dot segment", at(origin + "/downloads/desktop/0.3.0/../p.exe"), "nsis", "0.3.0", true,
       "manual", false},
      {"a trailing slash", at(origin + "/downloads/desktop/0.3.0/"), "nsis", "0.3.0", true,
       "manual", false},
      {"outside the downloads", at(origin + "/files/p.exe"), "nsis", "0.3.0", true, "manual",
       false},
      {"the bare downloads folder", at(origin + "/downloads/desktop/"), "nsis", "0.3.0", true,
       "manual", false},
      {"an escaped character", at(origin + "/downloads/desktop/p%20q.exe"), "nsis", "0.3.0", true,
       "manual", false},
      {"a path of 513 bytes", at(origin + "/downloads/desktop/" + std::string(494, 'a')), "nsis",
       "0.3.0", true, "manual", false},
      {"a path of 512 bytes", at(origin + "/downloads/desktop/" + std::string(493, 'a')), "nsis",
       "0.3.0", true, "auto", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    serve(FakeResponse::json(200, c.manifest));
    state->settings.package_marker = test::marker(c.marker);
    // A leftover release is planted before each check, so the rows that expect nothing pending
    // prove that the check cleared it and not merely that it set nothing.
    state->pending = PendingUpdate{{"0.1.0", "x", "x", "nsis"}, "x"};
    auto answer = check();
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    if (c.latest_version.is_null()) {
      EXPECT_TRUE(answer.value["latest"].is_null());
    } else {
      EXPECT_EQ(answer.value["latest"]["version"], c.latest_version);
    }
    EXPECT_EQ(answer.value["available"], c.available);
    EXPECT_EQ(answer.value["installKind"], c.kind);
    // An automatic installation must carry an explicit JSON null as its reason, not a missing key
    // or an empty string.
    EXPECT_EQ(answer.value["manualReason"],
              c.kind == "auto" ? nlohmann::ordered_json(nullptr) : "unsupported");
    // In this table a release is pending exactly when it is both available and installable
    // automatically; "auto" alone also appears when there is nothing newer.
    EXPECT_EQ(state->pending.has_value(), c.pending);
  }
}

TEST_F(UpdateCheckTest, NotesAndPublicationDates) {
  struct Case {
    const char* label;
    nlohmann::json notes, pub_date;
    std::string expected_notes;
    nlohmann::json published_at;
  };
  // The two bytes d0 af are one character, the 4000th. The text has 5000 characters in 5001 bytes,
  // so a cut counted in bytes would split that character and leave invalid UTF-8.
  const std::string long_notes = std::string(3999, 'x') + "\xd0\xaf" + std::string(1000, 'y');
  // Notes are trimmed, and blank or null ones become an empty string, whereas a date that is
  // absent or cannot be expressed becomes null. 9999-12-31T23:30 at -01:00 is 00:30 UTC on the
  // first day of the year 10000, which no longer fits a four-digit year.
  const Case cases[] = {
      {"5000 characters are cut to 4000", long_notes, nullptr, std::string(3999, 'x') + "\xd0\xaf",
       nullptr},
      {"blank notes", " \n\t ", nullptr, "", nullptr},
      {"no notes", nullptr, nullptr, "", nullptr},
      {"an offset east of UTC", "  line\n", "2026-03-01T02:30:00+03:00", "line",
       "2026-02-28T23:30:00Z"},
      {"fractions dropped", "", "2026-03-01T02:30:00.999Z", "", "2026-03-01T02:30:00Z"},
      {"past the year 9999 in UTC", "", "9999-12-31T23:30:00-01:00", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto body = release("0.3.0");
    body["notes"] = c.notes;
    body["pub_date"] = c.pub_date;
    serve(FakeResponse::json(200, body));
    auto answer = check();
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_EQ(answer.value["latest"]["notes"], c.expected_notes);
    // Compared as JSON text, so null and an empty string cannot pass for each other.
    EXPECT_EQ(answer.value["latest"]["publishedAt"].dump(), c.published_at.dump());
  }
}

// A 404 is a successful answer without a release, unlike the other HTTP errors. The first check
// leaves a real pending release behind, so the end of the test shows that the 404 removes it.
TEST_F(UpdateCheckTest, OnlyA404MeansNoRelease) {
  serve(FakeResponse::json(200, release("0.3.0")));
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(state->pending);

  serve(FakeResponse::error(404, "NOT_FOUND", "no such file"));
  auto answer = check();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_TRUE(answer.value["latest"].is_null());
  EXPECT_EQ(answer.value["available"], false);
  EXPECT_EQ(answer.value["installKind"], "auto");
  EXPECT_FALSE(state->pending);
}

TEST_F(UpdateCheckTest, FailuresLeaveThePendingReleaseAlone) {
  // A redirect is expected to count as an answer without a valid manifest, whatever its Location
  // header names.
  FakeResponse redirect = FakeResponse::text(302, "");
  redirect.headers.emplace_back("Location", "https://example.org/update.json");
  // "0.3.0-" has 6 characters, and 59 more make 65. The text is still a well-formed semantic
  // version, so it is refused for its length, with a different error from the row "0.3".
  nlohmann::json long_version = release("0.3.0-" + std::string(59, 'a'));
  struct Case {
    const char* label;
    FakeResponse response;
    std::string kind, message;
  };
  const std::string invalid = "Ternwick is unavailable: the server has no valid update manifest";
  const Case cases[] = {
      {"503", FakeResponse::text(503, "busy"), "serviceUnavailable",
       "Ternwick is unavailable: HTTP 503"},
      {"an HTML page", FakeResponse::text(200, "<html>Welcome</html>", "text/html"),
       "serviceUnavailable", invalid},
      {"a redirect", redirect, "serviceUnavailable", invalid},
      {"a 403", FakeResponse::error(403, "FORBIDDEN", "no"), "serviceUnavailable", invalid},
      {"a version that is no semantic version", FakeResponse::json(200, release("0.3")),
       "serviceUnavailable", invalid},
      {"a bad date",
       FakeResponse::json(200,
                          [&] {
                            auto body = release("0.3.0");
                            body["pub_date"] = "yesterday";
                            return body;
                          }()),
       "serviceUnavailable", invalid},
      {"a version of 65 characters", FakeResponse::json(200, long_version), "other",
       "the server returned an invalid release version"},
      {"a manifest over 1 MiB",
       FakeResponse::json(200,
                          [&] {
                            auto body = release("0.3.0");
                            // The notes alone are one byte more than 1 MiB (1,048,576), so the
                            // body is over the limit whatever the other fields add.
                            body["notes"] = std::string(1'048'577, 'n');
                            return body;
                          }()),
       "network", "network error: the response is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The url "kept" marks this release, so the test below can tell that it is the very same one
    // and not a release set by the check.
    state->pending = PendingUpdate{{"0.2.5", "kept", "x", "nsis"}, "x"};
    serve(c.response);
    auto answer = check();
    EXPECT_EQ(answer.error_kind(), c.kind);
    EXPECT_EQ(answer.record.value("message", ""), c.message);
    ASSERT_TRUE(state->pending);
    EXPECT_EQ(state->pending->handle.url, "kept");
  }
}

// The fixture's own service speaks TLS; this second one uses the default options and plain http.
// The empty request list shows that the refusal comes from the address alone, before anything is
// sent.
TEST_F(UpdateCheckTest, PlainHttpServersAreRefusedBeforeAnyRequest) {
  test::FakeService plain;
  set_server(plain.base_url());
  auto answer = check();
  EXPECT_EQ(answer.error_kind(), "notSupported");
  EXPECT_EQ(answer.error_message(), "updating from a plain http server is not supported yet");
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace pel
