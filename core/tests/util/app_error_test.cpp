/*
 * Pins what an AppError says about a failure: its variant, kind, message, optional cause and the
 * JSON record made from them. The first tests build errors straight from their makers and compare
 * whole records. Later ones provoke real failures in the config reader, the sign-in callback, the
 * TCP connect and the invoke tool, and check that the cause set at the point of failure reaches
 * the record. The last ones cover the mapping from errno to kind, the treatment of bytes that are
 * not UTF-8, and the cutting of overlong values.
 */
#include "util/app_error.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <set>

#include "account/loopback/loopback.h"
#include "api/api_client.h"
#include "api/tokens.h"
#include "platform/external_opener.h"
#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "ssh/session/tcp_connect.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "update/update_check.h"
#include "util/json_read.h"
#include "util/unique_fd.h"

namespace pel {
namespace {

// What one variant must produce. The error is built by a function, so it is made inside the test
// loop, where the trace already names the row.
struct VariantCase {
  ErrorVariant variant;
  std::function<AppError()> make;
  const char* kind;
  const char* message;
  // The file the record names, for the variants made from a path.
  const char* path = nullptr;
};

// One row per variant, in declaration order, so a missing or reordered variant shows up here.
const std::vector<VariantCase>& variant_cases() {
  // The numbers 4294967295 and 18446744073709551615 in the rows are the largest unsigned 32-bit
  // and 64-bit values, so a maker that narrowed its argument or printed it as signed would give
  // another message.
  static const std::vector<VariantCase> cases = {
      {ErrorVariant::io,
       [] {
         // The words after the colon come from the last argument and not from the error code. The
         // code decides the kind, which is plain "io" for an input/output error.
         return AppError::io_text("/data/a.json", std::make_error_code(std::errc::io_error),
                                  "disk gone");
       },
       "io", "/data/a.json: disk gone", "/data/a.json"},
      {ErrorVariant::invalidPath, [] { return AppError::invalid_path("rel/x"); }, "invalidPath",
       "path must be absolute: rel/x"},
      {ErrorVariant::invalidName, [] { return AppError::invalid("locale: ru or en"); },
       "invalidName", "invalid name: locale: ru or en"},
      {ErrorVariant::alreadyExists, [] { return AppError::already_exists("/home/u/x"); },
       "alreadyExists", "already exists: /home/u/x", "/home/u/x"},
      {ErrorVariant::intoItself, [] { return AppError::into_itself("/a/b"); }, "intoItself",
       "a folder cannot be copied or moved into itself: /a/b", "/a/b"},
      {ErrorVariant::notADirectory, [] { return AppError::not_a_directory("/a/f"); },
       "notADirectory", "not a folder: /a/f", "/a/f"},
      {ErrorVariant::unsupported, [] { return AppError::unsupported("/dev/null"); }, "unsupported",
       "unsupported file type: /dev/null", "/dev/null"},
      {ErrorVariant::hostKeyChanged,
       [] {
         // The 12 is the line in the known_hosts file. It shows in the message as
         // "/k/known_hosts:12" and is also a key of its own in the record.
         return AppError::host_key_changed("web", "SHA256:old", "SHA256:new", "/k/known_hosts", 12);
       },
       "hostKeyChanged",
       "host key for web changed: recorded SHA256:old (/k/known_hosts:12), server sent SHA256:new"},
      {ErrorVariant::connect, [] { return AppError::connect("web:22", "refused"); }, "connect",
       "could not connect to web:22: refused"},
      {ErrorVariant::authFailed, [] { return AppError::auth_failed("root", "web"); }, "authFailed",
       "authentication failed for root@web"},
      {ErrorVariant::cancelled, [] { return AppError::cancelled(); }, "cancelled",
       "cancelled by the user"},
      {ErrorVariant::notConnected, [] { return AppError::not_connected(4294967295u); },
       "notConnected", "SSH session 4294967295 is not connected"},
      {ErrorVariant::notSupported, [] { return AppError::not_supported("ProxyJump"); },
       "notSupported", "ProxyJump is not supported yet"},
      {ErrorVariant::conflict, [] { return AppError::conflict("config"); }, "conflict",
       "config was changed by another program"},
      {ErrorVariant::syncConflict, [] { return AppError::sync_conflict("snippets"); },
       "syncConflict", "snippets was changed on another device"},
      {ErrorVariant::timeout, [] { return AppError::timeout("no answer in 15 s"); }, "timeout",
       "no answer in 15 s"},
      {ErrorVariant::ssh, [] { return AppError::ssh("channel closed"); }, "ssh",
       "ssh: channel closed"},
      {ErrorVariant::notSignedIn, [] { return AppError::not_signed_in(); }, "notSignedIn",
       "not signed in to Ternwick"},
      {ErrorVariant::unauthorized, [] { return AppError::unauthorized(); }, "unauthorized",
       "the Ternwick session has expired or was revoked"},
      {ErrorVariant::network, [] { return AppError::network("reset"); }, "network",
       "network error: reset"},
      {ErrorVariant::serviceUnavailable, [] { return AppError::service_unavailable("HTTP 503"); },
       "serviceUnavailable", "Ternwick is unavailable: HTTP 503"},
      {ErrorVariant::http, [] { return AppError::http(418, "X", "Y"); }, "http",
       "the server answered 418 X: Y"},
      {ErrorVariant::wrongPassword, [] { return AppError::wrong_password(); }, "wrongPassword",
       "wrong password or recovery phrase"},
      {ErrorVariant::weakPassword, [] { return AppError::weak_password(); }, "weakPassword",
       "the password is too weak"},
      {ErrorVariant::vaultLocked, [] { return AppError::vault_locked(); }, "vaultLocked",
       "the sync vault is locked"},
      {ErrorVariant::vaultExists, [] { return AppError::vault_exists(); }, "vaultExists",
       "a sync vault already exists for this account"},
      {ErrorVariant::orgVaultExists, [] { return AppError::org_vault_exists(); }, "orgVaultExists",
       "this organization already has a shared vault"},
      {ErrorVariant::orgKeyChanged, [] { return AppError::org_key_changed(); }, "orgKeyChanged",
       "the organization vault key differs from the one this PC trusted"},
      {ErrorVariant::memberKeyChanged, [] { return AppError::member_key_changed("ann@x.org"); },
       "memberKeyChanged", "the identity key of member ann@x.org changed since it was checked"},
      {ErrorVariant::noVault, [] { return AppError::no_vault(); }, "noVault",
       "this account has no sync vault yet"},
      {ErrorVariant::keyring, [] { return AppError::keyring("locked"); }, "keyring",
       "OS keychain: locked"},
      {ErrorVariant::crypto, [] { return AppError::crypto(); }, "crypto", "decryption failed"},
      {ErrorVariant::revoked, [] { return AppError::revoked(); }, "revoked",
       "this device was revoked"},
      {ErrorVariant::deviceLimit, [] { return AppError::device_limit(); }, "deviceLimit",
       "the account has reached its limit of active devices"},
      {ErrorVariant::quota, [] { return AppError::quota("ITEM_TOO_LARGE"); }, "quota",
       "sync storage limit reached: ITEM_TOO_LARGE"},
      {ErrorVariant::resolve, [] { return AppError::resolve("nohost", "unknown name"); }, "resolve",
       "could not resolve nohost: unknown name"},
      {ErrorVariant::tooManyRuns, [] { return AppError::too_many_runs(18446744073709551615ull); },
       "tooManyRuns", "at most 18446744073709551615 diagnostics can run at once"},
      {ErrorVariant::toolUnavailable, [] { return AppError::tool_unavailable("tracert"); },
       "toolUnavailable", "tracert is not available on this computer"},
      {ErrorVariant::busy, [] { return AppError::busy("collecting metrics"); }, "busy",
       "still collecting metrics"},
      {ErrorVariant::updateSignature, [] { return AppError::update_signature("bad key"); },
       "updateSignature", "the update signature is invalid: bad key"},
      {ErrorVariant::updateFailed, [] { return AppError::update_failed("exit 1"); }, "updateFailed",
       "the update could not be installed: exit 1"},
      {ErrorVariant::other, [] { return AppError::other("background task failed: boom"); }, "other",
       "background task failed: boom"},
  };
  return cases;
}

TEST(AppError, EveryVariantHasItsKindMessageAndPlainRecord) {
  const auto& cases = variant_cases();
  // The enumerators count up from 0 and "other" is the last one, so its value plus one is the
  // number of variants. A variant added before it without a row fails here, before the loop runs.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(ErrorVariant::other) + 1);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto& c = cases[index];
    SCOPED_TRACE(c.kind);
    // A row's position must equal its enumerator's value, so a new variant needs its row at the
    // same place in the table.
    EXPECT_EQ(static_cast<std::size_t>(c.variant), index) << "declaration order";
    AppError error = c.make();
    EXPECT_EQ(error.variant(), c.variant);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.message);
    // what() gives the same text as message(), so code that catches a std::exception sees the full
    // message.
    EXPECT_STREQ(error.what(), c.message);
    // These two records carry keys beyond kind, message and path. The next test pins them in full.
    if (c.variant == ErrorVariant::hostKeyChanged || c.variant == ErrorVariant::http) continue;
    // The expected record is built from the row alone and compared as text, so an unexpected extra
    // key in to_json() fails the test as surely as a missing one.
    nlohmann::json record = {{"kind", c.kind}, {"message", c.message}};
    // Rows without a path expect a record with no "path" key at all, not an empty or null one.
    if (c.path) record["path"] = c.path;
    EXPECT_EQ(error.to_json().dump(), record.dump());
  }
}

TEST(AppError, StructuredRecordsCarryTheirExtraKeysInByteOrderWithNumbers) {
  // The record text itself is pinned: key order and the JSON types of line and status.
  EXPECT_EQ(
      AppError::host_key_changed("web", "SHA256:old", "SHA256:new", "/k/known_hosts", 12)
          .to_json()
          .dump(),
      R"({"actual":"SHA256:new","expected":"SHA256:old","kind":"hostKeyChanged","knownHosts":"/k/known_hosts",)"
      R"("line":12,"message":"host key for web changed: recorded SHA256:old (/k/known_hosts:12), server sent SHA256:new"})");
  // The status must come out as the number 418. Written as "418" in quotes, the text would differ.
  EXPECT_EQ(AppError::http(418, "X", "Y").to_json().dump(),
            R"({"code":"X","kind":"http","message":"the server answered 418 X: Y","status":418})");
  // The largest 16-bit value passes through whole, and an empty code and message are accepted.
  EXPECT_EQ(AppError::http(65535, "", "").to_json()["status"], 65535);
  // The largest unsigned 64-bit line number must survive exactly. Kept as a signed number it would
  // turn negative, and kept as a double it would be rounded.
  EXPECT_EQ(
      AppError::host_key_changed("h", "a", "b", "k", 18446744073709551615ull).to_json()["line"],
      18446744073709551615ull);
}

// The failure a maker throws or answers, as the error it is.
AppError failure_of(const std::function<void()>& make) {
  // Only an AppError is caught. Another exception type passes through to the test framework, which
  // reports it as the test's failure.
  try {
    make();
  } catch (const AppError& error) {
    return error;
  }
  // Reached when the maker returned normally. The test is marked as failed, but an error is still
  // returned so that the caller's table can be completed.
  ADD_FAILURE() << "no failure";
  return AppError::other("no failure");
}

// Takes the refusal out of a callback verdict. An empty optional and a verdict that holds
// something other than an error both mean that the callback was not refused, and both fail the
// test.
AppError verdict_of(std::optional<CallbackResult> verdict) {
  if (verdict && std::holds_alternative<AppError>(*verdict)) return std::get<AppError>(*verdict);
  ADD_FAILURE() << "no refusal";
  return AppError::other("no refusal");
}

TEST(AppError, FailuresThePageTellsApartCarryTheirCauseWhereTheyAreMade) {
  test::TempDir dir;
  // A path long enough that the message's cut takes the words that say why.
  const std::string long_path = "/home/u/" + std::string(600, 'd') + "/config";
  const auto config = dir.path() / "config";
  // The length is given because a plain literal would end at its NUL. "Host a" is 6 characters,
  // and the NUL and the newline make 8.
  test::write_text(config, std::string("Host a\0\n", 8));
  // One provoked failure with the cause it must carry. A size limit is set for the oversized file
  // alone, and its absence is checked for the other rows.
  struct Row {
    const char* name;
    AppError error;
    const char* cause;
    std::optional<std::uint64_t> size_limit;
  };
  // The callbacks below hand back this same "s", so their refusals come from the reported error or
  // the missing code and not from a state that does not match.
  const SecretText state("s");
  // The errors are made while this array is filled, before the loop and its traces begin. The NUL
  // row must stay first, because the last check of the test reads rows[0]. load_ssh_config does
  // not throw its failure but returns it as read_error, hence the dereference where the other rows
  // use failure_of.
  const Row rows[] = {
      {"a NUL in a long path's file",
       failure_of([&] { check_ssh_config_text(std::string_view("a\0b", 3), long_path); }),
       "textHasNul", std::nullopt},
      {"text that is not UTF-8", failure_of([] { check_ssh_config_text("\xff", "/c"); }),
       "textNotUtf8", std::nullopt},
      {"a file over the editor's limit",
       failure_of([] { check_ssh_config_bytes(std::string(kMaxSshConfigBytes + 1, 'a'), "/c"); }),
       "fileTooLarge", kMaxSshConfigBytes},
      {"the host list's reading of a file with a NUL",
       *load_ssh_config(config, dir.path()).read_error, "textHasNul", std::nullopt},
      {"a browser that does not open",
       failure_of([] { platform::open_in_browser("https://ternwick.test/"); }), "browserNotOpened",
       std::nullopt},
      {"a refused sign-in", verdict_of(callback_check(state, "s", "server_error", std::nullopt)),
       "signInRefused", std::nullopt},
      {"a sign-in without a code",
       verdict_of(callback_check(state, "s", std::nullopt, std::nullopt)), "noSignInCode",
       std::nullopt},
      {"a token answer of another shape", failure_of([] { token_pair_parse("[]"); }),
       "unreadableAnswer", std::nullopt},
      {"a service answer that does not read", failure_of([] {
         // The body stops after its opening brace, so it cannot be parsed as JSON, whatever type
         // is asked for.
         ApiResponse response;
         response.body = "{";
         read_service_answer<AccountUser>(response);
       }),
       "unreadableAnswer", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Must be an ASSERT, because the next line dereferences the cause.
    ASSERT_TRUE(row.error.cause());
    EXPECT_EQ(error_cause_code(*row.error.cause()), row.cause);
    auto record = row.error.to_json();
    // All these failures share the kind "other", so the cause is what tells them apart by code
    // without reading the message.
    EXPECT_EQ(record["kind"], "other");
    EXPECT_EQ(record["message"], row.error.message());
    EXPECT_EQ(record["cause"], row.cause);
    // The limit belongs in the record of the oversized file and must be absent, not null or zero,
    // everywhere else.
    if (row.size_limit) {
      EXPECT_EQ(record["sizeLimit"], *row.size_limit);
    } else {
      EXPECT_FALSE(record.contains("sizeLimit"));
    }
  }
  // The cut long path: its message no longer says why, its cause does.
  EXPECT_FALSE(rows[0].error.message().ends_with("holds a NUL character"));
}

TEST(AppError, ACauseJoinsTheRecordInByteOrderAndLeavesKindAndMessage) {
  // The cause is added to a finished error by because(), with the limit as an optional second
  // value. The limit is in bytes: 1024 KiB is 1024 times 1024, which is 1048576.
  auto error = AppError::other("/c is larger than 1024 KiB")
                   .because(ErrorCause::fileTooLarge, std::uint64_t{1048576});
  EXPECT_EQ(error.kind(), "other");
  EXPECT_EQ(error.message(), "/c is larger than 1024 KiB");
  EXPECT_EQ(error.to_json().dump(),
            R"({"cause":"fileTooLarge","kind":"other","message":"/c is larger than 1024 KiB",)"
            R"("sizeLimit":1048576})");
  // Errors without a cause keep their record as it was.
  EXPECT_EQ(AppError::other("x").to_json().dump(), R"({"kind":"other","message":"x"})");
  // A copy keeps it; an error passed on through the task boundary too.
  AppError copy = error;
  EXPECT_EQ(copy.cause(), ErrorCause::fileTooLarge);
  // Whole records are compared here, so the size limit has to survive the trip through the
  // exception pointer as well as the cause.
  EXPECT_EQ(to_app_error(std::make_exception_ptr(error)).to_json(), error.to_json());
}

// A port on loopback that nothing listens on: bound, then let go.
std::uint16_t closed_loopback_port() {
  // The descriptor closes when the function returns, after the port has been read out. Since
  // listen() is not called, a connection to that port is refused.
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays zero from the initialisation, which asks the kernel to choose a free one.
  // getsockname then writes the chosen port back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no loopback port";
  }
  // The socket address holds the port in network byte order, while the connect call below takes it
  // as an ordinary number.
  return ntohs(address.sin_port);
}

TEST(AppError, FailuresWhoseKindDoesNotSayWhyCarryTheirCauseAndTheirFile) {
  test::TempDir dir;
  const auto folder_config = dir.path() / "folder" / "config";
  // Creates "config" itself as a directory, so that the reader finds a folder under the file's
  // name.
  std::filesystem::create_directories(folder_config);
  const auto pipe_config = dir.path() / "pipe" / "config";
  // Only the parent is created here. mkfifo makes "config" itself and fails if the name is already
  // taken.
  std::filesystem::create_directories(pipe_config.parent_path());
  // A plain blocking open of a pipe for reading waits until a writer comes, and none ever does
  // here. The loader has to notice what kind of file it is instead of waiting on it.
  ASSERT_EQ(::mkfifo(pipe_config.c_str(), 0600), 0);
  const auto text_config = dir.path() / "text" / "config";
  std::filesystem::create_directories(text_config.parent_path());
  // The byte 0xFF occurs nowhere in valid UTF-8, so the text is refused even though its lines
  // otherwise look like a config.
  test::write_text(text_config, "Host a\n  User \xff\n");
  // A function and not a fixed time, so the ten seconds start when the connection row is made and
  // not while the files are being set up.
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };
  // The file is the path the record must name. Without one, the record must have no "path" key.
  struct Row {
    const char* name;
    AppError error;
    const char* kind;
    const char* cause;
    std::optional<std::filesystem::path> file;
  };
  // The folder appears twice on purpose: once through the config loader and once through a bare
  // EISDIR, which shows that the errno alone is enough to yield the cause. The timed-out row
  // passes the present moment as its deadline, so it has run out on arrival and the outcome does
  // not depend on a server at port 22.
  const Row rows[] = {
      {"a folder where the config should be",
       *load_ssh_config(folder_config, dir.path()).read_error, "io", "isFolder", folder_config},
      {"a pipe where the config should be", *load_ssh_config(pipe_config, dir.path()).read_error,
       "io", "notAFile", pipe_config},
      {"the config's text, named by its file", *load_ssh_config(text_config, dir.path()).read_error,
       "other", "textNotUtf8", text_config},
      {"a folder read as a file anywhere", AppError::io_errno("/srv/x", EISDIR), "io", "isFolder",
       "/srv/x"},
      {"an update server over plain http", update_error_to_app(UpdaterFault::insecureEndpoint),
       "notSupported", "plainHttpServer", std::nullopt},
      {"a port nothing listens on",
       failure_of([&] { open_tcp_connection("127.0.0.1", closed_loopback_port(), soon()); }),
       "connect", "connectionRefused", std::nullopt},
      {"a connection whose time ran out",
       failure_of([] { open_tcp_connection("127.0.0.1", 22, std::chrono::steady_clock::now()); }),
       "connect", "connectionTimedOut", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto record = row.error.to_json();
    EXPECT_EQ(record["kind"], row.kind);
    // The kind stays general, such as "io" or "connect". Two rows with the same kind differ in
    // this field, as "connectionRefused" and "connectionTimedOut" do.
    EXPECT_EQ(record["cause"], row.cause);
    EXPECT_EQ(record["message"], row.error.message());
    if (row.file) {
      // The path is compared in the form path_text gives it, since the record holds text and not a
      // filesystem path.
      EXPECT_EQ(record["path"], path_text(*row.file));
    } else {
      EXPECT_FALSE(record.contains("path"));
    }
  }
}

// With no application set for web links, GIO's only words are "Operation not supported"; the
// record says why. The tool runs where no desktop file or default exists, so nothing can start.
TEST(AppError, ALinkWithNoBrowserSetSaysSo) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  for (const char* folder : {"home", "data", "config", "system"})
    std::filesystem::create_directories(dir.path() / folder);
  // The service address macro must be a string literal, because it is joined to the raw strings
  // around it to form {"url":"<address>/"}. The bus address "disabled:" names no bus that can be
  // reached, so the link cannot be passed to a running desktop service either.
  auto result = test::run_process(
      {PELLMORA_INVOKE_PATH, "app_open_url", R"({"url":")" PELLMORA_SERVICE_URL R"(/"})"},
      {{"HOME", root + "/home"},
       {"XDG_DATA_HOME", root + "/data"},
       {"XDG_CONFIG_HOME", root + "/config"},
       {"XDG_DATA_DIRS", root + "/system"},
       {"XDG_CONFIG_DIRS", root + "/system"},
       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
  // The exit code is checked first and prints both output streams on failure, because the next
  // line expects the error record on standard output.
  ASSERT_EQ(result.exit_code, 1) << result.out << result.err;
  auto record = nlohmann::json::parse(result.out);
  EXPECT_EQ(record["kind"], "other");
  EXPECT_EQ(record["cause"], "noBrowser");
  // Only the beginning is compared. The rest of the message is worded by the system library.
  EXPECT_TRUE(record["message"].get<std::string>().starts_with("could not open the browser: "))
      << record;
}

TEST(AppError, IoKindComesFromTheOperatingSystemErrorAndMessageNamesThePath) {
  struct Case {
    int errno_value;
    const char* kind;
  };
  // Several errno values may share a kind: EACCES and EPERM give "permissionDenied", ENOSPC and
  // EDQUOT give "noSpace". The last five rows have no kind of their own and fall back to "io".
  const Case cases[] = {
      {ENOENT, "notFound"},
      {EACCES, "permissionDenied"},
      {EPERM, "permissionDenied"},
      {EEXIST, "alreadyExists"},
      {ENOTDIR, "notADirectory"},
      {ENOTEMPTY, "notEmpty"},
      {EROFS, "readOnly"},
      {ENOSPC, "noSpace"},
      {EDQUOT, "noSpace"},
      {ENAMETOOLONG, "invalidName"},
      {ETIMEDOUT, "io"},
      {EISDIR, "io"},
      {EIO, "io"},
      {EXDEV, "io"},
      {EFBIG, "io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errno_value);
    AppError error = AppError::io_errno("/srv/x.json", c.errno_value);
    // The variant stays io whatever the kind says. With EEXIST the kind reads "alreadyExists", the
    // same word as for the variant of that name, so code that needs to tell the two apart must
    // look at variant().
    EXPECT_EQ(error.variant(), ErrorVariant::io);
    EXPECT_EQ(error.kind(), c.kind);
    // The text after the path is what strerror says, so the expected message is computed and not
    // written out.
    EXPECT_EQ(error.message(), std::string("/srv/x.json: ") + std::strerror(c.errno_value));
    // The same error reached through std::filesystem's system category maps the same way.
    EXPECT_EQ(AppError::io("/p", std::error_code(c.errno_value, std::system_category())).kind(),
              c.kind);
  }
  // A category that is not the operating system's never borrows an errno kind.
  EXPECT_EQ(AppError::io("/p", std::make_error_code(std::future_errc::no_state)).kind(), "io");
}

TEST(AppError, PathsAreShownLossilyAndKeepNulBytes) {
  // The literals are split because a hex escape takes every hex digit that follows: "\xffb" would
  // be read as one oversized escape. The bytes EF BF BD are the UTF-8 form of U+FFFD, the
  // replacement character.
  EXPECT_EQ(AppError::already_exists(std::filesystem::path("/tmp/a\xff"
                                                           "b"))
                .message(),
            "already exists: /tmp/a\xEF\xBF\xBD"
            "b");
  // 0xC3 opens a two-byte sequence that never continues, and it becomes a single replacement
  // character. The five bytes compared are the slash, the three bytes of that character and the
  // colon.
  EXPECT_EQ(AppError::io_errno(std::filesystem::path("/\xC3"), ENOENT).message().substr(0, 5),
            "/\xEF\xBF\xBD:");
  // The length 3 keeps the NUL and the "b" after it. A NUL is valid UTF-8, so it passes through
  // untouched.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(lossy_utf8(with_nul), with_nul);
  // Four bytes go in: FF, "x", NUL and F0. The two invalid ones grow to three bytes each, so 3 + 1
  // + 1 + 3 makes the 8 bytes expected.
  EXPECT_EQ(lossy_utf8(std::string_view("\xFF"
                                        "x\0\xF0",
                                        4)),
            std::string("\xEF\xBF\xBDx\0\xEF\xBF\xBD", 8));
  // Valid text with characters of more than one byte must come back byte for byte.
  EXPECT_EQ(lossy_utf8("Привет"), "Привет");
}

// What a maker is handed is cut by the record itself: a value to its excerpt, a path or a
// composed text after kAppErrorTextCharacters characters. A value that already is an excerpt,
// the program's own long paths and a composed text made of excerpts and fixed words come out
// unchanged.
TEST(AppError, ValuesAreQuotedByTheirExcerptAndComposedTextsAreBounded) {
  // 1 << 20 is 1048576 characters, far more than a message may keep.
  const std::string huge(1 << 20, 'a');
  // An excerpt is the first kJsonExcerptCharacters characters followed by an ellipsis. The
  // ellipsis comes on top of the limit, and the same holds for the longer bound below.
  const std::string excerpt = std::string(kJsonExcerptCharacters, 'a') + "…";
  const std::string bounded = std::string(kAppErrorTextCharacters, 'a') + "…";
  // Stands for text a caller has put together from a value that was already cut. It has to pass
  // through the makers without being cut again.
  const std::string composed = "ssh_config: " + excerpt + " names no file";
  // A realistic long path of the program's own, which must fit within the path limit so that
  // messages about its files stay complete.
  const std::string own_path =
      "/home/someone/.local/share/net.ternwick.pellmora/sync/0b7c1e2a-5d4f-4e3b-9a8c-"
      "7f6e5d4c3b2a/mirror/items.json";
  // The maker is called in the loop, and its message is compared in full, ellipsis included.
  struct Case {
    std::function<AppError()> make;
    std::string message;
  };
  // Where a prefix is part of the value, it counts towards the limit. "/" is one character, so one
  // "a" fewer remains, hence substr(1). "no sync item " is 13 characters, hence substr(13). A
  // prefix added by the maker, such as "ssh: " or "already exists: ", does not count. The two
  // connect rows give the same message, which shows that an excerpt is not shortened a second
  // time. The last row is exactly as long as the limit and gets no ellipsis.
  const Case cases[] = {
      {[&] { return AppError::io_errno("/" + huge, ENOENT); },
       "/" + bounded.substr(1) + ": " + std::strerror(ENOENT)},
      {[&] { return AppError::io_errno(own_path, ENOENT); },
       own_path + ": " + std::strerror(ENOENT)},
      {[&] { return AppError::already_exists(huge); }, "already exists: " + bounded},
      {[&] { return AppError::sync_conflict(huge); }, excerpt + " was changed on another device"},
      {[&] { return AppError::auth_failed(huge, "h"); },
       "authentication failed for " + excerpt + "@h"},
      {[&] { return AppError::connect(excerpt, "refused"); },
       "could not connect to " + excerpt + ": refused"},
      {[&] { return AppError::connect(huge, "refused"); },
       "could not connect to " + excerpt + ": refused"},
      {[&] { return AppError::other(huge); }, bounded},
      {[&] { return AppError::other("no sync item " + huge); },
       "no sync item " + bounded.substr(13)},
      {[&] { return AppError::invalid(composed); }, "invalid name: " + composed},
      {[&] { return AppError::refused(composed + composed); }, composed + composed},
      {[&] { return AppError::ssh(huge); }, "ssh: " + bounded},
      {[&] { return AppError::io_text("/a", std::make_error_code(std::errc::io_error), huge); },
       "/a: " + bounded},
      {[] { return AppError::other(std::string(kAppErrorTextCharacters, 'b')); },
       std::string(kAppErrorTextCharacters, 'b')},
  };
  for (const auto& c : cases) {
    const AppError error = c.make();
    // The trace is limited to 120 characters, since the messages here can be very long.
    SCOPED_TRACE(error.message().substr(0, 120));
    EXPECT_EQ(error.message(), c.message);
  }
}

}  // namespace
}  // namespace pel
