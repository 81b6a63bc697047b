// ssh reads ~/.ssh/config and the files it includes as one text, in include order: what one file
// sets with IgnoreUnknown decides which unknown keywords ssh refuses in the files read after it.
// The chain of this PC is read once per reading of the reach (each file's lines parsed once, only
// what depends on the files before it kept); a version of one config file is weighed by reading
// the chain again with that file's text in its place, which costs only the steps the files hold.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ssh/config/refused_lines.h"

namespace pel {

// Why one file could not be read whole, as a code the page words (the codes are listed with the
// reach, kUnreadCauseCodes).
struct UnreadCause {
  std::string file;  // as the user reads it: "~/.ssh/a.conf"
  std::string cause;
  std::vector<std::pair<std::string, std::string>> values;
  bool operator==(const UnreadCause&) const = default;
};

// The files one Include line names, in ssh's order (as ids of the chain's files), and when what
// one of its paths names cannot be known, why (an index into the chain's unread files).
struct ChainInclude {
  std::vector<std::size_t> files;
  std::optional<std::size_t> unknown;
  auto operator<=>(const ChainInclude&) const = default;
};

// One file ssh reads as configuration here.
struct ChainFile {
  // As the user reads it: "~/.ssh/extra.conf".
  std::string shown;
  // Its lines (the steps, and the first lines refused whatever comes before them); nothing
  // when they are not known.
  std::shared_ptr<const ConfigFileRefusals> refusals;
  // For each Include step, by its word: what it names, as an index into the includes of the
  // chain (past their number, into those of the version read in a file's place).
  std::vector<std::size_t> includes;
  // Why its lines are not known (an index into the chain's unread files); nothing for a file the
  // reach never came to.
  std::optional<std::size_t> unread;
};

// The files ssh reads as configuration here, as the reach found them.
class ChainFiles {
 public:
  // The id of the file at `path` (canonical), made when it is new.
  std::size_t id_of(const std::filesystem::path& path);
  std::optional<std::size_t> find(const std::filesystem::path& path) const;
  ChainFile& file(std::size_t id) { return files_[id]; }
  const ChainFile& file(std::size_t id) const { return files_[id]; }
  std::size_t size() const { return files_.size(); }

  // The index of an Include line's files; lines that name the same files share one.
  std::size_t include_of(ChainInclude include);
  std::optional<std::size_t> find_include(const ChainInclude& include) const;
  const std::vector<ChainInclude>& includes() const { return includes_; }

  // The unread files and why, in the order met; the index of the one added.
  std::size_t add_unread(std::string text, UnreadCause cause);
  const std::vector<std::string>& unread() const { return unread_; }
  const std::vector<UnreadCause>& unread_causes() const { return unread_causes_; }

  // The file ssh starts with, and the unread file that stopped the reach (past which no file
  // was read).
  std::size_t root = 0;
  std::optional<std::size_t> stopped;

 private:
  std::vector<ChainFile> files_;
  std::map<std::filesystem::path, std::size_t> ids_;
  std::vector<ChainInclude> includes_;
  std::map<ChainInclude, std::size_t> include_ids_;
  std::vector<std::string> unread_;
  std::vector<UnreadCause> unread_causes_;
};

// Where ssh's reading enters a file: what it carries, and whether the file is read for every
// host (its Include line stood in no Host or Match block).
struct ChainEntry {
  IgnoredKeywords carried;
  bool every_host = true;
  bool operator==(const ChainEntry&) const = default;
  bool operator<(const ChainEntry& other) const {
    return std::tie(carried.patterns, carried.unsettled, every_host) <
           std::tie(other.carried.patterns, other.carried.unsettled, other.every_host);
  }
};

// A text read in place of one file of the chain (or beside it, when no file of the chain is at
// its path): its lines, and the files its Include steps name, those the chain's lines do not
// name in `own_includes`.
struct ChainVersion {
  std::optional<std::size_t> id;
  ChainFile file;
  std::vector<ChainInclude> own_includes;
};

// A config text as a file of the chain: its Include arguments as ssh splits them, each
// expanded by `expand` into the canonical paths ssh reads for it (nothing when they cannot be
// known).
ChainVersion chain_version(
    const ChainFiles& chain, std::string_view text,
    const std::function<std::optional<std::vector<std::filesystem::path>>(const std::string&)>&
        expand);

// ssh's reading of the chain: every entry into each file it reads (by id), what it carried on
// past each file and each Include line, the unread files (by index) its reading went on into,
// and, in a reading with a version, the lines refused at the entries it read anew.
struct ChainReading {
  std::map<std::size_t, std::set<ChainEntry>> entries;
  std::map<std::pair<std::size_t, ChainEntry>, IgnoredKeywords> exits;
  // By the Include line's files (an index as ChainFile's includes give it) and the entry.
  std::map<std::pair<std::size_t, ChainEntry>, IgnoredKeywords> after;
  std::map<std::size_t, std::set<ChainEntry>> unknown;
  // Each line once, in line order, by file.
  std::map<std::size_t, std::vector<RefusedLine>> refused;
};

// ssh's reading of the chain as this PC has it.
ChainReading read_chain(const ChainFiles& chain);

// The same with `version` in place of its file: what `reference` read already, and cannot lead
// to that file, is not read again.
ChainReading read_chain_with(const ChainFiles& chain, const ChainReading& reference,
                             const ChainVersion& version);

// The lines `file` refuses entered with each of `entries` (with nothing carried, when none),
// each line once, in line order; its Include steps carry on as `reading` found their files do.
std::vector<RefusedLine> refused_in_entries(const ChainFile& file,
                                            const std::set<ChainEntry>& entries,
                                            const ChainReading& reading);

// The lines of the chain's files other than the version's that `incoming` refuses and
// `reference` does not, and the unread files (indexes into the chain's) that `incoming` enters
// with what was not carried there before, so that what ssh refuses there is unknown.
struct ChainGain {
  std::vector<RefusedLine> refused;
  std::size_t refused_count = 0;
  std::set<std::size_t> unknown;
};
ChainGain chain_gain(const ChainFiles& chain, const ChainReading& reference,
                     const ChainReading& incoming, std::optional<std::size_t> version_id,
                     std::size_t kept);

}  // namespace pel
