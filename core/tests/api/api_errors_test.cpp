/*
 * Checks how failures are turned into the kinds and messages the application shows, without
 * sending anything. One test hands made-up statuses and bodies to api_error_from_response. The
 * other passes curl result codes through http_failure_from_curl and then http_error_to_app. Both
 * compare kind and text exactly, so a change of wording shows up here.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "api/api_client.h"

namespace pel {
namespace {

// The arguments are pasted in without escaping, so they must not contain quotes or backslashes if
// the body is to stay valid JSON.
std::string error_body(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

// Many rows carry a code that would suggest another kind than the expected one; they fix which of
// the two, status or code, is looked at first.
TEST(ServiceErrors, StatusAndCodeChooseTheKindInTheirOrder) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string kind, message;
  };
  // 401 and the 5xx rows win over whatever code the body has. DEVICE_REVOKED counts only with 403,
  // so with 404 it stays a plain http error, while the device limit and storage codes also work
  // with 409 and 400. Codes are case-sensitive. A 413 is a quota error whatever its code, and its
  // text is the code, else the message, else the standard phrase. An error record with a wrong
  // type or a repeated key is ignored as a whole. Status 299 has no standard phrase and gets a
  // fixed text.
  const Case cases[] = {
      {401, error_body("DEVICE_REVOKED", "x"), "unauthorized",
       "the Ternwick session has expired or was revoked"},
      {403, error_body("DEVICE_LIMIT_EXCEEDED", "x"), "deviceLimit",
       "the account has reached its limit of active devices"},
      {403, error_body("DEVICE_REVOKED", "x"), "revoked", "this device was revoked"},
      {403, error_body("VAULT_QUOTA_EXCEEDED", "x"), "quota",
       "sync storage limit reached: VAULT_QUOTA_EXCEEDED"},
      {403, error_body("ITEM_TOO_LARGE", "x"), "quota",
       "sync storage limit reached: ITEM_TOO_LARGE"},
      {403, error_body("device_revoked", "x"), "http", "the server answered 403 device_revoked: x"},
      {503, error_body("DEVICE_LIMIT_EXCEEDED", "x"), "serviceUnavailable",
       "Ternwick is unavailable: HTTP 503"},
      {599, "", "serviceUnavailable", "Ternwick is unavailable: HTTP 599"},
      {409, error_body("DEVICE_LIMIT_EXCEEDED", "x"), "deviceLimit",
       "the account has reached its limit of active devices"},
      {400, error_body("ITEM_TOO_LARGE", "x"), "quota",
       "sync storage limit reached: ITEM_TOO_LARGE"},
      {404, error_body("DEVICE_REVOKED", "gone"), "http",
       "the server answered 404 DEVICE_REVOKED: gone"},
      {413, error_body("TOO_BIG", "x"), "quota", "sync storage limit reached: TOO_BIG"},
      {413, error_body("", "the upload is too big"), "quota",
       "sync storage limit reached: the upload is too big"},
      {413, "", "quota", "sync storage limit reached: Content Too Large"},
      {404, "", "http", "the server answered 404 : Not Found"},
      {299, "", "http", "the server answered 299 : unexpected answer"},
      {422, R"({"error":{"message":"bad input"},"trace":1})", "http",
       "the server answered 422 : bad input"},
      {422, R"({"error":{"code":7}})", "http", "the server answered 422 : Unprocessable Content"},
      {422, R"({"error":{"code":"A","code":"B"}})", "http",
       "the server answered 422 : Unprocessable Content"},
      {422, R"({"error":null})", "http", "the server answered 422 : Unprocessable Content"},
      {400, R"({})", "http", "the server answered 400 : Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // Called directly, without the status check in front, which is why even a 299 gives an error
    // here.
    auto error = api_error_from_response(ApiResponse{c.status, c.body});
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.message);
  }
  // The http kind keeps status and code apart from the message.
  auto http = api_error_from_response(ApiResponse{409, error_body("VAULT_CONFLICT", "stale")});
  // Callers can read status and code as separate members and need not parse the message.
  EXPECT_EQ(http.to_json()["status"], 409);
  EXPECT_EQ(http.to_json()["code"], "VAULT_CONFLICT");
  // Every 2xx passes the status check unchanged.
  EXPECT_EQ(api_check_status(ApiResponse{204, "x"}).body, "x");
}

TEST(ServiceErrors, TransportFailuresNameNoUrlAndSplitUnreachableFromTheRest) {
  // This exact string must disappear from the message. Host and port that curl mentions in its own
  // words may stay, as the first row shows.
  const std::string url = "https://127.0.0.1:9/api/auth/refresh?x=1";
  struct Case {
    CURLcode code;
    std::string detail;
    std::string kind;
    std::string message;
  };
  // A message is a prefix for the kind, then libcurl's own text for the code, then the detail
  // after a colon. With an empty detail the colon goes too, as in the timeout row. The URL is cut
  // out of the detail and trailing white space is trimmed, so "URL rejected: " plus the address
  // becomes "URL rejected:" and the line break after "remaining to read" is dropped.
  const Case cases[] = {
      {CURLE_COULDNT_CONNECT,
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", "serviceUnavailable",
       "Ternwick is unavailable: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 "
       "after 0 ms: Connection refused"},
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: ternwick.example", "serviceUnavailable",
       "Ternwick is unavailable: Couldn't resolve host name: Could not resolve host: "
       "ternwick.example"},
      {CURLE_OPERATION_TIMEDOUT, "", "serviceUnavailable",
       "Ternwick is unavailable: Timeout was reached"},
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate",
       "network",
       "network error: SSL peer certificate or SSH remote key was not OK: SSL certificate "
       "problem: self-signed certificate"},
      {CURLE_URL_MALFORMAT, "URL rejected: " + url, "network",
       "network error: URL using bad/illegal format or missing URL: URL rejected:"},
      {CURLE_PARTIAL_FILE, "transfer closed with 90 bytes remaining to read\n", "network",
       "network error: Transferred a partial file: transfer closed with 90 bytes remaining to "
       "read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // The URL is passed along only so that it can be removed from the detail.
    auto error = http_error_to_app(http_failure_from_curl(c.code, c.detail, url));
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.message);
  }
}

}  // namespace
}  // namespace pel
