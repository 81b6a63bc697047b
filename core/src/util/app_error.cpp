/*
 * Turns failures into AppError values with a kind code, a message and optional details, and those
 * values into JSON. The named factories choose a variant, and the constructor looks up its kind in
 * variant_kinds, except for I/O errors, whose kind io_error_kind derives from the error code.
 * Values and paths pass through quoted_value or composed_text on their way into a message.
 * because, about, at_line and quoting add details afterwards and can be chained, and to_json
 * merges everything into one object. Both code tables are indexed by enum value, so their order
 * has to follow the enums.
 */
#include "util/app_error.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>

#include "util/error_kinds.h"
#include "util/json_read.h"

namespace pel {

namespace {
using nlohmann::json;

// In these two categories the value is read as an errno number. Any other category numbers its
// errors in its own way, so it has to supply its own text.
std::string os_error_text(std::error_code error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    // The category's message is the thread-safe form of strerror.
    return std::generic_category().message(error.value());
  }
  return error.message();
}

// A value the message quotes: a name, a host, a target.
std::string quoted_value(std::string_view text) {
  return json_excerpt(text);
}

// A path, or a text its caller wrote.
std::string composed_text(std::string_view text) {
  return json_excerpt(text, kAppErrorTextCharacters);
}
std::string quoted_path(const std::filesystem::path& path) {
  return composed_text(path_text(path));
}
}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  // One U+FFFD for each broken sequence: its lead byte and the continuation bytes that follow.
  std::string out;
  // Only a starting size: a replacement takes three bytes, so a text with many broken bytes grows
  // beyond it.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // ASCII needs no validation, and taking it here also carries a NUL byte through unchanged.
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // GLib answers -1 for an invalid sequence and -2 for one that is cut short, and both go on to
    // the replacement below.
    gunichar c = g_utf8_get_char_validated(bytes.data() + i, static_cast<gssize>(bytes.size() - i));
    if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2)) {
      auto length =
          static_cast<std::size_t>(g_utf8_next_char(bytes.data() + i) - (bytes.data() + i));
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    // The lead byte tells how many bytes the sequence should have, and the loop takes only the
    // continuation bytes that are really there. For E2 82 41 three are expected and two are
    // consumed, so the result is one U+FFFD followed by "A". A stray continuation byte is replaced
    // alone. At least one byte is consumed each time, so the outer loop always advances.
    std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t consumed = 1;
    while (consumed < expected && i + consumed < bytes.size() &&
           (static_cast<unsigned char>(bytes[i + consumed]) & 0xC0) == 0x80) {
      ++consumed;
    }
    out += "\xEF\xBF\xBD";
    i += consumed;
  }
  return out;
}

// A native path is a string of bytes that need not be UTF-8. The result is for showing: after a
// replacement it no longer names the same file, so it must not be used to open one.
std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::string_view io_error_kind(std::error_code error) {
  // A foreign category's number could equal an errno value by chance, so it must not reach the
  // switch.
  if (error.category() != std::generic_category() && error.category() != std::system_category()) {
    return "io";
  }
  switch (error.value()) {
    case ENOENT:
      return "notFound";
    case EACCES:
    case EPERM:
      return "permissionDenied";
    case EEXIST:
      return "alreadyExists";
    case ENOTDIR:
      return "notADirectory";
    case ENOTEMPTY:
      return "notEmpty";
    case EROFS:
      return "readOnly";
    case ENOSPC:
    case EDQUOT:
      return "noSpace";
    // This code is also the kind of the invalidName variant, so a name the system finds too long
    // and a name refused by the program's own checks carry the same kind.
    case ENAMETOOLONG:
      return "invalidName";
    default:
      return "io";
  }
}

namespace {

// The kind codes of the variants, in the order of ErrorVariant (io's own code is its fallback); a
// new variant needs its code here, and the page then needs its texts.
constexpr std::string_view variant_kinds[] = {"io",
                                              "invalidPath",
                                              "invalidName",
                                              "alreadyExists",
                                              "intoItself",
                                              "notADirectory",
                                              "unsupported",
                                              "hostKeyChanged",
                                              "connect",
                                              "authFailed",
                                              "cancelled",
                                              "notConnected",
                                              "notSupported",
                                              "conflict",
                                              "syncConflict",
                                              "timeout",
                                              "ssh",
                                              "notSignedIn",
                                              "unauthorized",
                                              "network",
                                              "serviceUnavailable",
                                              "http",
                                              "wrongPassword",
                                              "weakPassword",
                                              "vaultLocked",
                                              "vaultExists",
                                              "orgVaultExists",
                                              "orgKeyChanged",
                                              "memberKeyChanged",
                                              "noVault",
                                              "keyring",
                                              "crypto",
                                              "revoked",
                                              "deviceLimit",
                                              "quota",
                                              "resolve",
                                              "tooManyRuns",
                                              "toolUnavailable",
                                              "busy",
                                              "updateSignature",
                                              "updateFailed",
                                              "other"};
// This catches a missing or surplus code, but not a wrong order: two swapped entries still compile
// and give both variants the other's kind. It also needs other to stay the last enumerator.
static_assert(std::size(variant_kinds) == static_cast<std::size_t>(ErrorVariant::other) + 1);

// The kinds an I/O error maps to besides "io" itself.
constexpr std::string_view io_kinds[] = {"notFound",      "permissionDenied", "alreadyExists",
                                         "notADirectory", "notEmpty",         "readOnly",
                                         "noSpace",       "invalidName"};

// The codes stand in the order of ErrorCause, which serves as the index. There are 25, so the
// assertion below holds only while answerTooLarge has the value 24.
constexpr std::string_view cause_codes[] = {
    "textHasNul",      "textNotUtf8",  "fileTooLarge",      "browserNotOpened",   "listenerFailed",
    "signInRefused",   "noSignInCode", "unreadableAnswer",  "noBrowser",          "plainHttpServer",
    "isFolder",        "notAFile",     "connectionRefused", "connectionTimedOut", "hostUnreachable",
    "hostNotFound",    "missingValue", "badPort",           "includeTooDeep",     "includeLoop",
    "tooManyIncludes", "matchSkipped", "includeUnread",     "sshRefusesLines",    "answerTooLarge"};
static_assert(std::size(cause_codes) == static_cast<std::size_t>(ErrorCause::answerTooLarge) + 1);

}  // namespace

// The view points to a string literal, so it stays valid for the whole run of the program.
std::string_view error_cause_code(ErrorCause cause) {
  return cause_codes[static_cast<std::size_t>(cause)];
}

std::vector<std::string_view> app_error_causes() {
  return {std::begin(cause_codes), std::end(cause_codes)};
}

// The I/O kinds come first, then the variants' kinds that are not in the list yet. Three codes
// stand in both tables (invalidName, alreadyExists and notADirectory), so 8 and 42 entries give 47
// kinds.
std::vector<std::string_view> app_error_kinds() {
  std::vector<std::string_view> kinds(std::begin(io_kinds), std::end(io_kinds));
  for (std::string_view kind : variant_kinds) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  return kinds;
}

// Only an I/O error's kind depends on the error; every other variant's is the table's.
AppError::AppError(ErrorVariant variant, std::string_view kind, std::string message, json extra)
    : variant_(variant),
      kind_(variant == ErrorVariant::io ? kind : variant_kinds[static_cast<std::size_t>(variant)]),
      message_(std::move(message)),
      extra_(std::move(extra)) {}

AppError AppError::io(const std::filesystem::path& path, std::error_code error) {
  return io_text(path, error, os_error_text(error));
}
// The errno value comes in as an argument, so the caller has to read it before another call can
// overwrite it.
AppError AppError::io_errno(const std::filesystem::path& path, int errno_value) {
  return io(path, std::error_code(errno_value, std::generic_category()));
}
// The caller words the text, but the kind still comes from the error code: ENOSPC gives noSpace
// whatever the text says. io() comes through here too, with the system's own text.
AppError AppError::io_text(const std::filesystem::path& path, std::error_code error,
                           std::string text) {
  AppError made(ErrorVariant::io, io_error_kind(error),
                quoted_path(path) + ": " + composed_text(text));
  // The path is kept as a detail of its own besides its place in the message, so a reader of the
  // JSON need not cut it out of the text.
  made.about(path);
  // Its kind is plain io, which says nothing of a folder where a file was wanted.
  if (error == std::errc::is_a_directory) made.because(ErrorCause::isFolder);
  return made;
}

// Shares its kind with path_without_name, so only the message tells the two apart.
AppError AppError::invalid_path(std::string text) {
  return AppError(ErrorVariant::invalidPath, "invalidPath",
                  "path must be absolute: " + quoted_value(text));
}
AppError AppError::path_without_name(std::string text) {
  return AppError(ErrorVariant::invalidPath, "invalidPath",
                  "path does not end in a name: " + quoted_value(text));
}
AppError AppError::invalid(std::string text) {
  return AppError(ErrorVariant::invalidName, "invalidName", "invalid name: " + composed_text(text));
}
AppError AppError::already_exists(const std::filesystem::path& path) {
  return AppError(ErrorVariant::alreadyExists, "alreadyExists",
                  "already exists: " + quoted_path(path))
      .about(path);
}
AppError AppError::into_itself(const std::filesystem::path& path) {
  return AppError(ErrorVariant::intoItself, "intoItself",
                  "a folder cannot be copied or moved into itself: " + quoted_path(path))
      .about(path);
}
// Has the same kind as invalid(), but the message stands alone without the "invalid name: "
// prefix, so the caller passes a complete sentence.
AppError AppError::refused(std::string message) {
  return AppError(ErrorVariant::invalidName, "invalidName", composed_text(message));
}
// The lines and their count travel in the extra fields, as the message holds only the caller's
// text. The count is stored as given and not taken from the size of lines. The kind is the general
// invalidName, so the cause is what marks this case.
AppError AppError::ssh_refuses_lines(std::string message, json lines, std::size_t count) {
  AppError error(ErrorVariant::invalidName, "invalidName", composed_text(message),
                 json{{"refusedLines", std::move(lines)}, {"refusedLineCount", count}});
  error.cause_ = ErrorCause::sshRefusesLines;
  return error;
}
AppError AppError::not_a_directory(const std::filesystem::path& path) {
  return AppError(ErrorVariant::notADirectory, "notADirectory",
                  "not a folder: " + quoted_path(path))
      .about(path);
}
AppError AppError::unsupported(const std::filesystem::path& path) {
  return AppError(ErrorVariant::unsupported, "unsupported",
                  "unsupported file type: " + quoted_path(path))
      .about(path);
}
// The message holds the values as excerpts for reading, while the extra fields carry them as they
// were given, for a caller that needs the exact keys. The arguments are therefore copied and not
// moved while the message is built.
AppError AppError::host_key_changed(std::string host, std::string expected, std::string actual,
                                    std::string known_hosts, std::uint64_t line) {
  std::string message = "host key for " + quoted_value(host) + " changed: recorded " +
                        quoted_value(expected) + " (" + composed_text(known_hosts) + ":" +
                        std::to_string(line) + "), server sent " + quoted_value(actual);
  // Each inner pair starts with a string, which is why nlohmann::json builds an object here and
  // not an array of arrays.
  json extra = {
      {"expected", expected}, {"actual", actual}, {"knownHosts", known_hosts}, {"line", line}};
  return AppError(ErrorVariant::hostKeyChanged, "hostKeyChanged", std::move(message),
                  std::move(extra));
}
AppError AppError::connect(std::string target, std::string reason) {
  return AppError(ErrorVariant::connect, "connect",
                  "could not connect to " + quoted_value(target) + ": " + composed_text(reason));
}
AppError AppError::auth_failed(std::string user, std::string host) {
  return AppError(ErrorVariant::authFailed, "authFailed",
                  "authentication failed for " + quoted_value(user) + "@" + quoted_value(host));
}
AppError AppError::cancelled() {
  return AppError(ErrorVariant::cancelled, "cancelled", "cancelled by the user");
}
AppError AppError::not_connected(std::uint32_t session_id) {
  return AppError(ErrorVariant::notConnected, "notConnected",
                  "SSH session " + std::to_string(session_id) + " is not connected");
}
// The text becomes the subject of the sentence, so it has to be a noun phrase without a full stop.
// conflict and tool_unavailable use their text in the same way.
AppError AppError::not_supported(std::string text) {
  return AppError(ErrorVariant::notSupported, "notSupported",
                  composed_text(text) + " is not supported yet");
}
AppError AppError::conflict(std::string text) {
  return AppError(ErrorVariant::conflict, "conflict",
                  composed_text(text) + " was changed by another program");
}
// Differs from conflict in where the change came from: another device here, another program there.
// Each has its own kind, so the two can be handled separately.
AppError AppError::sync_conflict(std::string text) {
  return AppError(ErrorVariant::syncConflict, "syncConflict",
                  quoted_value(text) + " was changed on another device");
}
AppError AppError::timeout(std::string text) {
  return AppError(ErrorVariant::timeout, "timeout", composed_text(text));
}
AppError AppError::ssh(std::string text) {
  return AppError(ErrorVariant::ssh, "ssh", "ssh: " + composed_text(text));
}
AppError AppError::not_signed_in() {
  return AppError(ErrorVariant::notSignedIn, "notSignedIn", "not signed in to Ternwick");
}
// A session that has ended has its own kind, apart from not_signed_in, where there is no session
// to speak of.
AppError AppError::unauthorized() {
  return AppError(ErrorVariant::unauthorized, "unauthorized",
                  "the Ternwick session has expired or was revoked");
}
AppError AppError::network(std::string text) {
  return AppError(ErrorVariant::network, "network", "network error: " + composed_text(text));
}
AppError AppError::service_unavailable(std::string text) {
  return AppError(ErrorVariant::serviceUnavailable, "serviceUnavailable",
                  "Ternwick is unavailable: " + composed_text(text));
}
// The status and the service's code are repeated as extra fields, so that a caller can branch on
// them without parsing the message.
AppError AppError::http(std::uint16_t status, std::string code, std::string message) {
  std::string text = "the server answered " + std::to_string(status) + " " + quoted_value(code) +
                     ": " + composed_text(message);
  json extra = {{"status", status}, {"code", code}};
  return AppError(ErrorVariant::http, "http", std::move(text), std::move(extra));
}
AppError AppError::wrong_password() {
  return AppError(ErrorVariant::wrongPassword, "wrongPassword",
                  "wrong password or recovery phrase");
}
AppError AppError::weak_password() {
  return AppError(ErrorVariant::weakPassword, "weakPassword", "the password is too weak");
}
AppError AppError::vault_locked() {
  return AppError(ErrorVariant::vaultLocked, "vaultLocked", "the sync vault is locked");
}
AppError AppError::vault_exists() {
  return AppError(ErrorVariant::vaultExists, "vaultExists",
                  "a sync vault already exists for this account");
}
AppError AppError::org_vault_exists() {
  return AppError(ErrorVariant::orgVaultExists, "orgVaultExists",
                  "this organization already has a shared vault");
}
AppError AppError::org_key_changed() {
  return AppError(ErrorVariant::orgKeyChanged, "orgKeyChanged",
                  "the organization vault key differs from the one this PC trusted");
}
AppError AppError::member_key_changed(std::string text) {
  return AppError(
      ErrorVariant::memberKeyChanged, "memberKeyChanged",
      "the identity key of member " + quoted_value(text) + " changed since it was checked");
}
AppError AppError::no_vault() {
  return AppError(ErrorVariant::noVault, "noVault", "this account has no sync vault yet");
}
AppError AppError::keyring(std::string text) {
  return AppError(ErrorVariant::keyring, "keyring", "OS keychain: " + composed_text(text));
}
// Takes no text, so the message cannot tell which data or which step failed.
AppError AppError::crypto() {
  return AppError(ErrorVariant::crypto, "crypto", "decryption failed");
}
AppError AppError::revoked() {
  return AppError(ErrorVariant::revoked, "revoked", "this device was revoked");
}
AppError AppError::device_limit() {
  return AppError(ErrorVariant::deviceLimit, "deviceLimit",
                  "the account has reached its limit of active devices");
}
AppError AppError::quota(std::string text) {
  return AppError(ErrorVariant::quota, "quota",
                  "sync storage limit reached: " + composed_text(text));
}
AppError AppError::resolve(std::string target, std::string reason) {
  return AppError(ErrorVariant::resolve, "resolve",
                  "could not resolve " + quoted_value(target) + ": " + composed_text(reason));
}
// The limit is written into the message only: a limit of 4 gives "at most 4 diagnostics can run at
// once", and the JSON has no field for the number.
AppError AppError::too_many_runs(std::uint64_t limit) {
  return AppError(ErrorVariant::tooManyRuns, "tooManyRuns",
                  "at most " + std::to_string(limit) + " diagnostics can run at once");
}
AppError AppError::tool_unavailable(std::string text) {
  return AppError(ErrorVariant::toolUnavailable, "toolUnavailable",
                  composed_text(text) + " is not available on this computer");
}
// The text continues the word "still", so it names an activity: "installing an update" reads as
// "still installing an update".
AppError AppError::busy(std::string text) {
  return AppError(ErrorVariant::busy, "busy", "still " + composed_text(text));
}
// A bad signature has a kind of its own, so it can be told from update_failed, which covers the
// other reasons an installation stops.
AppError AppError::update_signature(std::string text) {
  return AppError(ErrorVariant::updateSignature, "updateSignature",
                  "the update signature is invalid: " + composed_text(text));
}
AppError AppError::update_failed(std::string text) {
  return AppError(ErrorVariant::updateFailed, "updateFailed",
                  "the update could not be installed: " + composed_text(text));
}
AppError AppError::other(std::string text) {
  return AppError(ErrorVariant::other, "other", composed_text(text));
}

// The pointer must hold an exception, since rethrowing an empty one is undefined. An AppError
// comes back with its kind and details intact, and any other exception becomes the kind "other": a
// std::runtime_error with the text "disk gone" gives "background task failed: disk gone".
AppError to_app_error(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AppError& error) {
    return error;
  } catch (const std::exception& error) {
    return AppError::other(std::string("background task failed: ") + error.what());
  } catch (...) {
    return AppError::other("background task failed: unknown failure");
  }
}

// Both fields are replaced on each call, so a second cause does not keep the size limit of the
// first.
AppError& AppError::because(ErrorCause cause, std::optional<std::uint64_t> size_limit) & {
  cause_ = cause;
  size_limit_ = size_limit;
  return *this;
}
// Inside this overload the object has a name and counts as an lvalue, so the call picks the &
// version and does not recurse. The result refers to the same temporary and has to be moved or
// copied out before the full expression ends. The other && overloads below work the same way.
AppError&& AppError::because(ErrorCause cause, std::optional<std::uint64_t> size_limit) && {
  return std::move(because(cause, size_limit));
}

// Stores the path as prepared text and not as a path, since it is only meant to be shown. A later
// call replaces it.
AppError& AppError::about(const std::filesystem::path& path) & {
  path_ = quoted_path(path);
  return *this;
}
AppError&& AppError::about(const std::filesystem::path& path) && {
  return std::move(about(path));
}
// Writes the same "line" field that host_key_changed fills, so calling it on such an error
// replaces the recorded line.
AppError& AppError::at_line(std::uint64_t line) & {
  extra_["line"] = line;
  return *this;
}
AppError&& AppError::at_line(std::uint64_t line) && {
  return std::move(at_line(line));
}
// The key should not be one that to_json writes itself: "kind" or "message" would be overwritten
// there.
AppError& AppError::quoting(std::string_view key, std::string_view text) & {
  extra_[std::string(key)] = quoted_value(text);
  return *this;
}
AppError&& AppError::quoting(std::string_view key, std::string_view text) && {
  return std::move(quoting(key, text));
}

json AppError::to_json() const {
  // nlohmann::json keeps object keys in a std::map, so they come out in ascending byte order.
  json record = extra_;
  // The fixed fields are written after the extra ones are copied, so they win over an extra field
  // of the same name. Absent details are left out instead of written as null, so a reader has to
  // expect missing keys.
  record["kind"] = std::string(kind_);
  record["message"] = message_;
  if (cause_) record["cause"] = std::string(error_cause_code(*cause_));
  if (!path_.empty()) record["path"] = path_;
  if (size_limit_) record["sizeLimit"] = *size_limit_;
  return record;
}

}  // namespace pel
