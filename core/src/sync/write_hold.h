// Whether a synced document may be written to this PC without the user's word. Whoever can
// write to the vault could otherwise make ssh run or load programs here: through the lines of
// a config version, or through any other file that ssh reads as configuration because this
// PC's config includes its name. The writer weighs every document with this on its way to the
// disk; planning and the conflict view weigh it the same way to show what waits and why.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/config/refused_lines.h"
#include "sync/config_commands.h"
#include "sync/config_reach.h"
#include "sync/local_items.h"
#include "sync/remote_items.h"
#include "sync/state_file.h"
#include "sync/sync_document.h"

namespace pel {

// What sync knows beside this PC's files: the vault's config texts and key names, and the
// config files this PC synced before with the base they were synced at.
struct HoldContext {
  std::map<std::string, std::string> remote_configs;
  std::set<std::string> remote_keys;
  std::map<std::string, std::optional<std::string>> recorded_configs;
  // The config files kept on this PC only: sync never weighs what they hold.
  std::set<std::string> this_pc_only_configs;
};

HoldContext hold_context(const RemoteItems& remote, const StateFile& state);

// What keeps a document from being written here on its own.
struct DocumentHold {
  // The lines of a config version that could make ssh run or load something here.
  std::vector<ConfigCommandLine> lines;
  // For any other kind: why ssh would read its file as configuration here. The Include lines
  // of this PC's config that reach the file ("~/.ssh/config: Include *.conf"), or the file's
  // own path when this PC knows the name as a synced config file.
  std::vector<std::string> read_as_config;
  // For a key pair or known_hosts: the files ssh reads as configuration here that could not be
  // read whole, so where their Include lines reach is unknown ("~/.ssh/a.conf: Permission
  // denied").
  std::vector<std::string> unread_config;
  // The same files with their causes, in the same order.
  std::vector<UnreadCause> unread_causes;
  // The lines ssh here would refuse once the config version is written, and does not refuse
  // now, as the editor's check names them, the first kHeldRefusedLines of them; and how many
  // there are: the version's own (line numbers in the version), then those of the files ssh
  // reads with it (IgnoreUnknown in one file decides for the files after it), each naming its
  // file. Lines this PC's file already holds hold nothing by themselves.
  std::vector<RefusedLine> refused;
  std::size_t refused_count = 0;

  bool empty() const {
    return lines.empty() && read_as_config.empty() && unread_config.empty() && refused_count == 0;
  }
};

// Each list of reasons in a hold names this many at most, then "…": enough to judge by, and a
// config made to match everything cannot make every held item carry its whole reach.
inline constexpr std::size_t kHoldReasons = 16;

// A hold keeps this many of a version's refused lines, as the editor's refusal names them.
inline constexpr std::size_t kHeldRefusedLines = 100;

// The lines of `incoming` that ssh refuses and `reference` (what this PC already has) does not
// hold refused for the same reason, in line order; `count` gets how many, `kept` at most that
// many are answered.
std::vector<RefusedLine> refused_lines_added(std::string_view reference, std::string_view incoming,
                                             std::size_t& count,
                                             std::size_t kept = kHeldRefusedLines);

// The same with the refused lines of both texts given, as a reading of the whole chain names
// them.
std::vector<RefusedLine> refused_lines_gained(std::string_view reference,
                                              const std::vector<RefusedLine>& reference_refused,
                                              std::string_view incoming,
                                              std::vector<RefusedLine> incoming_refused,
                                              std::size_t& count,
                                              std::size_t kept = kHeldRefusedLines);

// Reasons as one line of text for a message: "a, b, c".
std::string listed_reasons(const std::vector<std::string>& reasons);

// Why a write is held, one clause a kind of reason, each naming its lines or files: "it makes
// ssh run programs on this PC (ProxyCommand)", "ssh on this PC reads this file as configuration
// (…)", "ssh on this PC reads configuration files that could not be read here (…)", "ssh on
// this PC refuses lines of it (line 3 Port, …)". In English, for error messages and beside the
// activity log's causes.
std::vector<std::string> held_write_reasons(const DocumentHold& hold);
// The first refused lines of a hold by number and keyword ("3 Port"; a line of another file of
// the chain with its file, "~/.ssh/extra.conf:2 UseKeychain"), "…" after them when there are
// more. `word` goes before the number of a line of the version itself ("line ").
std::vector<std::string> refused_line_numbers(const DocumentHold& hold, std::string_view word = "");

// This PC's side of the weighing: its config and key items, and where its config's Include
// lines reach (read only when a key pair or known_hosts is weighed).
struct HoldLocal {
  const LocalItems& items;
  ReachReading& reach;
};

// The hold for writing `document` as item (kind, name); empty when it may be written.
DocumentHold document_hold(ItemKind kind, std::string_view name, const SyncDocument& document,
                           const HoldLocal& local, const HoldContext& context);

// The private keys that ssh here would read as configuration through the Include lines of the
// config text: the key pairs and other files here whose text holds key material, and the
// vault's key pairs, each as "~/.ssh/<name>" once, in the order the lines name them.
std::vector<std::string> keys_included(std::string_view text, const LocalItems& local,
                                       const HoldContext& context);

// The surroundings the config hold weighs a version of the file `name` in.
ConfigSurroundings config_surroundings(const LocalItems& local, const HoldContext& context,
                                       std::string_view name);

}  // namespace pel
