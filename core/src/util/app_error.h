// The program's one error type. Every failing operation throws an AppError; commands turn it
// into the error record the page receives. Messages are English and come from one fixed
// template per variant.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pel {

enum class ErrorVariant {
  io,
  invalidPath,
  invalidName,
  alreadyExists,
  intoItself,
  notADirectory,
  unsupported,
  hostKeyChanged,
  connect,
  authFailed,
  cancelled,
  notConnected,
  notSupported,
  conflict,
  syncConflict,
  timeout,
  ssh,
  notSignedIn,
  unauthorized,
  network,
  serviceUnavailable,
  http,
  wrongPassword,
  weakPassword,
  vaultLocked,
  vaultExists,
  orgVaultExists,
  orgKeyChanged,
  memberKeyChanged,
  noVault,
  keyring,
  crypto,
  revoked,
  deviceLimit,
  quota,
  resolve,
  tooManyRuns,
  toolUnavailable,
  busy,
  updateSignature,
  updateFailed,
  other,
};

// Why a failure happened, for failures the page must tell apart where their kind alone does not
// (most are kind other): a stable code the page maps to its own words, while the English message
// stays the detail. Codes are lower camelCase, like the kinds; a new one needs its code in
// app_error.cpp and then its texts in the page.
enum class ErrorCause {
  textHasNul,          // a file's text holds a NUL character
  textNotUtf8,         // a file's text is not UTF-8
  fileTooLarge,        // a file is larger than its reader takes; the record carries sizeLimit
  browserNotOpened,    // the system's handler refused a link, or the program it started failed
  listenerFailed,      // the sign-in's loopback listener could not listen or accept
  signInRefused,       // the service's page refused the sign-in
  noSignInCode,        // the browser came back without a usable code
  unreadableAnswer,    // the service answered something that does not read as its record
  noBrowser,           // no application is set to open web links
  plainHttpServer,     // the update server's address is plain http
  isFolder,            // a file was expected where a folder is
  notAFile,            // a file was expected where a pipe, socket or device is
  connectionRefused,   // the server's address answered that nothing listens on the port
  connectionTimedOut,  // the server did not answer within the connection's time
  hostUnreachable,     // no route leads to the server's address
  hostNotFound,        // the server's name did not resolve to an address
  // Lines of ~/.ssh/config (the record names the file and its line):
  missingValue,     // a keyword without a value (the record's `keyword`); ssh refuses the file
  badPort,          // a Port that names no port (the record's `value`); ssh refuses the file
  includeTooDeep,   // an Include nested deeper than the reader follows, skipped
  includeLoop,      // an Include of a file already being read, skipped
  tooManyIncludes,  // an Include past the number of files the reader takes, skipped
  matchSkipped,     // a Match block, which the reader does not apply, skipped
  includeUnread,    // an Include whose files are past the reader's bounds or unknowable, skipped
  // A config text a write was given:
  sshRefusesLines,  // the text holds lines ssh refuses; the record lists them
  // The service's answer passed the request's size limit (the record carries sizeLimit):
  answerTooLarge,
};

// How many characters of a path, or of a text that a caller composed (a check's text, a
// server's description, a background failure), an error keeps. The program's own paths and a
// text of fixed words and values its maker already quoted by their excerpt stay whole; a huge
// path or a raw value left in a text is what reaches the cut.
inline constexpr std::size_t kAppErrorTextCharacters = 400;

// Every maker cuts what its caller hands it, so that no caller can make a huge message: a value
// (a name, a host, a target) is quoted by its excerpt (json_excerpt), and a path or a composed
// text is cut after kAppErrorTextCharacters characters. A value that is already an excerpt comes
// out the same.
class AppError : public std::exception {
 public:
  // io: the path the failed operation concerned and the operating-system error.
  static AppError io(const std::filesystem::path& path, std::error_code error);
  static AppError io_errno(const std::filesystem::path& path, int errno_value);
  // An io error whose operating-system text is given directly (errors the file and text
  // routines make themselves); kind is the one of `error`.
  static AppError io_text(const std::filesystem::path& path, std::error_code error,
                          std::string text);

  static AppError invalid_path(std::string text);
  // An absolute path that names no item (a root, or one ending in ".."): invalidPath
  // "path does not end in a name: {}".
  static AppError path_without_name(std::string text);
  // The constructor of every input-check failure: kind invalidName, "invalid name: {text}".
  static AppError invalid(std::string text);
  static AppError already_exists(const std::filesystem::path& path);
  static AppError into_itself(const std::filesystem::path& path);
  // An input-check failure (kind invalidName) whose whole text is given: a refusal that is not
  // about one name the user typed.
  static AppError refused(std::string message);
  // A config text held because ssh refuses some of its lines: kind invalidName, cause
  // sshRefusesLines; the record carries `refusedLines` (the first of them, each as the reader
  // gives it) and `refusedLineCount` (all of them).
  static AppError ssh_refuses_lines(std::string message, nlohmann::json lines, std::size_t count);
  static AppError not_a_directory(const std::filesystem::path& path);
  static AppError unsupported(const std::filesystem::path& path);
  static AppError host_key_changed(std::string host, std::string expected, std::string actual,
                                   std::string known_hosts, std::uint64_t line);
  static AppError connect(std::string target, std::string reason);
  static AppError auth_failed(std::string user, std::string host);
  static AppError cancelled();
  static AppError not_connected(std::uint32_t session_id);
  static AppError not_supported(std::string text);
  static AppError conflict(std::string text);
  static AppError sync_conflict(std::string text);
  static AppError timeout(std::string text);
  static AppError ssh(std::string text);
  static AppError not_signed_in();
  static AppError unauthorized();
  static AppError network(std::string text);
  static AppError service_unavailable(std::string text);
  static AppError http(std::uint16_t status, std::string code, std::string message);
  static AppError wrong_password();
  static AppError weak_password();
  static AppError vault_locked();
  static AppError vault_exists();
  static AppError org_vault_exists();
  static AppError org_key_changed();
  static AppError member_key_changed(std::string text);
  static AppError no_vault();
  static AppError keyring(std::string text);
  static AppError crypto();
  static AppError revoked();
  static AppError device_limit();
  static AppError quota(std::string text);
  static AppError resolve(std::string target, std::string reason);
  static AppError too_many_runs(std::uint64_t limit);
  static AppError tool_unavailable(std::string text);
  static AppError busy(std::string text);
  static AppError update_signature(std::string text);
  static AppError update_failed(std::string text);
  static AppError other(std::string text);

  ErrorVariant variant() const { return variant_; }
  // The stable kind code ("notFound", "invalidName", ...).
  std::string_view kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // The same error with its cause; `size_limit` (bytes) goes with fileTooLarge and
  // answerTooLarge. Kind and message stay as they are.
  AppError& because(ErrorCause cause, std::optional<std::uint64_t> size_limit = std::nullopt) &;
  AppError&& because(ErrorCause cause, std::optional<std::uint64_t> size_limit = std::nullopt) &&;
  std::optional<ErrorCause> cause() const { return cause_; }

  // The same error naming the one file it concerns, for the page to name it in its own words
  // (the makers of the path variants name theirs already). Kind and message stay as they are.
  AppError& about(const std::filesystem::path& path) &;
  AppError&& about(const std::filesystem::path& path) &&;
  // The file's path text as the record carries it, or empty.
  const std::string& path() const { return path_; }
  // The line of that file (record key `line`).
  AppError& at_line(std::uint64_t line) &;
  AppError&& at_line(std::uint64_t line) &&;
  // A text the page's words for the cause quote, under its record key ("keyword", "value"): a
  // value from the file, quoted by its excerpt.
  AppError& quoting(std::string_view key, std::string_view text) &;
  AppError&& quoting(std::string_view key, std::string_view text) &&;

  // The error record: keys in ascending byte order of their names; `cause` (its code),
  // `path` and `sizeLimit` only when the error has them.
  nlohmann::json to_json() const;

  // Only for hostKeyChanged / http / sshRefusesLines: the structured fields.
  const nlohmann::json& extra() const { return extra_; }

 private:
  AppError(ErrorVariant variant, std::string_view kind, std::string message,
           nlohmann::json extra = nlohmann::json::object());

  ErrorVariant variant_;
  std::string_view kind_;
  std::string message_;
  nlohmann::json extra_;
  std::optional<ErrorCause> cause_;
  std::optional<std::uint64_t> size_limit_;
  std::string path_;
};

// The code of a cause ("textHasNul", ...).
std::string_view error_cause_code(ErrorCause cause);

// The one boundary where a failure from outside the AppError world is named: an AppError passes
// through unchanged, anything else becomes other "background task failed: {what}" ("unknown
// failure" when it carries no text).
AppError to_app_error(std::exception_ptr failure);

// The kind code an operating-system error takes (errno on Linux): notFound, permissionDenied,
// alreadyExists, notADirectory, notEmpty, readOnly, noSpace, invalidName, else io.
std::string_view io_error_kind(std::error_code error);

// A path in its lossy text form: invalid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace pel
