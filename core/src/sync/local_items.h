// What this PC holds of every synced item, as read from its files: the documents, and the items
// whose files could not be read (so that planning leaves them alone instead of taking them for
// deleted).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ssh/known_hosts/known_hosts_form.h"
#include "sync/config_commands.h"
#include "sync/config_reach.h"
#include "sync/digest.h"
#include "sync/item_kind.h"
#include "sync/sync_events.h"
#include "sync/sync_log.h"

namespace pel {

// (kind, item name), ordered by kind, then by the name's bytes.
using ItemKey = std::pair<ItemKind, std::string>;

// What the config texts the collections of one command read were found to be, by the texts'
// fingerprints (text_fingerprint): the same bytes read again are not weighed again.
class ConfigTextVerdicts {
 public:
  // config_text_held of the text.
  HeldConfigFile held(std::string_view text, const std::string& fingerprint);
  // is_private_key_text of the text.
  bool private_key(std::string_view text, const std::string& fingerprint);

 private:
  struct Verdict {
    std::optional<bool> key;
    std::optional<HeldConfigFile> held;
  };
  Verdict known(const std::string& fingerprint);
  void remember(const std::string& fingerprint, const Verdict& found);

  std::mutex lock_;
  std::map<std::string, Verdict> by_fingerprint_;
};

struct LocalItems {
  // One line per item that could not be read, in reading order.
  std::vector<SyncLogLine> warnings;
  std::map<ItemKey, LocalItem> items;
  std::set<ItemKey> unreadable;
  // Where the Include lines of this PC's ssh config reach, read when first asked for and shared
  // by the collections of one command. Items put together by hand reach nothing.
  std::shared_ptr<ReachReading> reach = std::make_shared<ReachReading>(ConfigReach{});
  // The known_hosts entries ssh reads here that stay on this PC, each once.
  std::vector<KnownHostsLineForm> known_hosts_kept;
  // Files an Include could name as synced config files (those directly in ~/.ssh, and those
  // this PC's config includes), by name relative to ~/.ssh: the ones whose text holds
  // private-key material, and the ones that could not be read whole within the config size
  // limit, whose content is unknown. Both count as keys wherever ssh could be made to read them
  // as configuration.
  std::set<std::string> key_files;
  std::set<std::string> unread_files;
  // The command lines of each config file here, read once however many versions are weighed
  // against them.
  std::shared_ptr<ConfigCommandLinesCache> command_lines =
      std::make_shared<ConfigCommandLinesCache>();
  std::shared_ptr<ConfigTextVerdicts> text_verdicts = std::make_shared<ConfigTextVerdicts>();
  // The fingerprint of the text each config item above was made from, by name: a collection
  // after a write takes over the items whose files still hold the same bytes.
  std::map<std::string, std::string> config_fingerprints;
};

}  // namespace pel
