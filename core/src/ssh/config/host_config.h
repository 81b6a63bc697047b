// The parsed form of the user's OpenSSH client configuration and the effective settings of one
// host alias. Produced by the configuration reader; consumed by connecting, the host list, the
// key list and anything else that needs to know where an alias points.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ssh/config/config_blocks.h"
#include "util/app_error.h"
#include "util/json_write.h"

namespace pel {

struct ParsedSshConfig {
  // Always starts with one global block; every file's blocks that can apply to some alias, in
  // reading order, each holding only the options the resolver reads (the first value of each
  // keyword, the first Port line, the IdentityFile lines, the first line without a value), a
  // block left with none dropped. Match blocks, and Host blocks of negated patterns alone, never
  // apply and are not kept.
  ConfigBlocks blocks;
  // Concrete aliases of the Host lines, first appearance first, no exact duplicates.
  std::vector<std::string> aliases;
  std::vector<std::string> warnings;
  // The same, one each, as the error records the page words: a cause, the file and its line.
  std::vector<AppError> problems;
  // Why the main file itself could not be read: the very error the editor's read of it gives;
  // not repeated among the warnings. Nothing when it was read or is missing.
  std::optional<AppError> read_error;
  // The main file's size in bytes as it was read (0 when missing or refused), so that the host
  // list can say the editor will not take it.
  std::size_t main_file_bytes = 0;
  // Every file read through an Include line, once each, in order of first reading.
  std::vector<std::filesystem::path> included_files;
};

// A Port line whose value names no TCP port, as OpenSSH refuses it.
struct BadPort {
  std::string file;
  std::size_t line = 0;
  // The arguments joined with single spaces.
  std::string value;

  // "{file}:{line}: Port {value quoted} is not a port number from 1 to 65535 or a TCP service
  // name"
  std::string text() const;
  // invalidName with that text, cause badPort, the file, line and value.
  AppError refusal() const;
};

// A keyword line with nothing after the keyword, a value ssh reads as empty where it needs one
// (`User ""`, `HostName ''`, `IdentityFile #`), or arguments ssh cannot split (a quote left
// open). OpenSSH refuses the whole file over any of these; a value it could stand for is never
// guessed.
struct MissingValue {
  std::string file;
  std::size_t line = 0;
  // As read: lower-cased.
  std::string keyword;
  // The keyword has an argument, but an empty one.
  bool empty = false;
  // A quote of the arguments is left open.
  bool open_quote = false;
  // "{file}:{line}: no argument after keyword {keyword quoted}", with "an empty argument" in
  // place of "no argument", or "a quote left open after keyword {keyword quoted}".
  std::string text() const;
  // invalidName with that text, cause missingValue, the file, line and keyword.
  AppError refusal() const;
};

struct HostConfig {
  std::string alias;
  std::string hostname;
  // 0 when the Port that applies names no TCP port or has no value: see bad_port and
  // missing_value.
  std::uint16_t port = 22;
  // Set when the Port that applies names no TCP port. Connecting and diagnostics refuse the
  // alias with its text rather than use any port in its place.
  std::optional<BadPort> bad_port;
  // The first line without a value among the blocks that apply; refused the same way.
  std::optional<MissingValue> missing_value;
  std::optional<std::string> user;
  std::vector<std::string> identity_files;
  bool identities_only = false;
  std::optional<std::string> proxy_jump;
  std::optional<std::string> proxy_command;
  std::optional<std::uint64_t> server_alive_interval;
  std::optional<std::uint32_t> server_alive_count_max;

  // Keys alias, hostname, port, user, identityFiles, identitiesOnly, proxyJump, proxyCommand,
  // serverAliveInterval, serverAliveCountMax, in that order; absent values are null.
  ojson to_json() const;
};

}  // namespace pel
