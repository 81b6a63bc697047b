/*
 * Follows ssh's reading through the config files and their Include lines, carrying the ignored
 * keywords from each file into the next. A first walk over the chain records how every file and
 * Include line was entered and left. A second walk, with one file's text replaced, takes from that
 * record whatever cannot reach the replaced file and collects the refused lines of the rest.
 * Comparing the two gives what the new text would newly break elsewhere. File and include ids are
 * positions in the chain's lists, so the chain must stay the same from building the version to the
 * comparison.
 */
#include "sync/config_chain.h"

#include <algorithm>
#include <iterator>

namespace pel {

namespace {

// ssh reads included files this deep (~/.ssh/config is at 0) and gives up on the whole
// configuration past it.
constexpr int kChainIncludeDepth = 16;

// Leaves out the file, as refusal_before does; the two must agree for the duplicates to end up
// side by side.
bool same_refusal(const RefusedLine& a, const RefusedLine& b) {
  return a.line == b.line && a.reason == b.reason;
}

bool refusal_before(const RefusedLine& a, const RefusedLine& b) {
  return std::tie(a.line, a.reason) < std::tie(b.line, b.reason);
}

// A file entered several times reports the same line each time. std::unique only drops neighbours,
// hence the sort first.
void sort_refusals(std::vector<RefusedLine>& lines) {
  std::sort(lines.begin(), lines.end(), refusal_before);
  lines.erase(std::unique(lines.begin(), lines.end(), same_refusal), lines.end());
}

// The files from which ssh's reading may come to the file `target` through Include lines.
std::vector<bool> files_leading_to(const ChainFiles& chain, std::size_t target) {
  // The Include edges turned round, so that the search can start at the target and go back to the
  // files that include it.
  std::vector<std::vector<std::size_t>> included_by(chain.size());
  for (std::size_t id = 0; id < chain.size(); ++id) {
    for (const auto include : chain.file(id).includes)
      for (const auto next : chain.includes()[include].files) included_by[next].push_back(id);
  }
  std::vector<bool> leading(chain.size(), false);
  if (target >= chain.size()) return leading;
  // The target counts as leading to itself, so the replaced file is read anew.
  leading[target] = true;
  std::vector<std::size_t> next{target};
  while (!next.empty()) {
    const auto at = next.back();
    next.pop_back();
    for (const auto from : included_by[at]) {
      if (leading[from]) continue;
      // Marked before it is queued, so files that include each other do not keep the search going.
      leading[from] = true;
      next.push_back(from);
    }
  }
  return leading;
}

// One walk over the chain, used once: read() moves the result out. Without a reference it reads
// everything and collects no refusals; with one it reads only what may have changed.
class ChainWalk {
 public:
  ChainWalk(const ChainFiles& chain, const ChainReading* reference, const ChainVersion* version)
      : chain_(chain), reference_(reference), version_(version) {
    // Stays empty when the version replaces no file of the chain; visit then reuses every exit the
    // reference has.
    if (version_ != nullptr && version_->id) leading_ = files_leading_to(chain_, *version_->id);
  }

  ChainReading read() {
    visit(chain_.root, ChainEntry{}, 0);
    for (auto& [id, lines] : reading_.refused) sort_refusals(lines);
    return std::move(reading_);
  }

 private:
  bool is_version(std::size_t id) const {
    return version_ != nullptr && version_->id && id == *version_->id;
  }

  // What the reading carries on past an Include line that names the files `index` stands for.
  IgnoredKeywords include(std::size_t index, const ChainEntry& entry, int depth) {
    const auto& chain_includes = chain_.includes();
    // Indexes past the chain's own includes belong to the version: with 5 in the chain, index 6 is
    // own_includes[1].
    const auto& named = index < chain_includes.size()
                            ? chain_includes[index]
                            : version_->own_includes[index - chain_includes.size()];
    // Noted before the depth check, so a line nested too deep still reports the files it could not
    // know.
    if (named.unknown) reading_.unknown[*named.unknown].insert(entry);
    // Files included from the root are at depth 1, and those at 16 are still read. Past that
    // nothing is read or remembered, and the keywords pass through unchanged.
    if (depth > kChainIncludeDepth) return entry.carried;
    const auto key = std::make_pair(index, entry);
    if (const auto done = reading_.after.find(key); done != reading_.after.end())
      return done->second;
    IgnoredKeywords now = entry.carried;
    // Each file starts with what the one before it left. Whether the reading holds for every host
    // comes from the Include line and is the same for all of them.
    for (const auto next : named.files) now = visit(next, {now, entry.every_host}, depth);
    reading_.after.emplace(key, now);
    return now;
  }

  IgnoredKeywords visit(std::size_t id, const ChainEntry& entry, int depth) {
    // What the reference read already, and cannot lead to the version, reads the same.
    if (reference_ != nullptr && (leading_.empty() || !leading_[id])) {
      // A hit records neither an entry nor a refusal, so the new reading lists only what was read
      // anew. Files with unknown lines have no exit and are visited each time.
      const auto known = reference_->exits.find({id, entry});
      if (known != reference_->exits.end()) return known->second;
    }
    const ChainFile& file = is_version(id) ? version_->file : chain_.file(id);
    reading_.entries[id].insert(entry);
    // With unknown lines, the file is taken to change nothing. The entry is noted under the file's
    // own cause or, failing that, the one that stopped the reach; chain_gain compares these notes.
    if (!file.refusals) {
      const auto why = file.unread ? file.unread : chain_.stopped;
      if (why) reading_.unknown[*why].insert(entry);
      return entry.carried;
    }
    const auto key = std::make_pair(id, entry);
    if (const auto done = reading_.exits.find(key); done != reading_.exits.end())
      return done->second;
    // Met again on its own way in: a loop, on which ssh gives up anyway.
    if (!reading_now_.insert(key).second) return entry.carried;
    std::vector<RefusedLine>* refused = nullptr;
    if (reference_ != nullptr) {
      // Nested visits may add other files to this map, but its elements do not move, so the
      // pointer stays valid. A nested visit to the same file appends to the same list.
      refused = &reading_.refused[id];
      refused->insert(refused->end(), file.refusals->fixed().begin(), file.refusals->fixed().end());
    }
    const auto sink = [refused](const RefusedLine& line) {
      if (refused != nullptr) refused->push_back(line);
    };
    const auto through = [&](const ConfigFileRefusals::Step& step, const IgnoredKeywords& carried,
                             bool every_host) {
      // An Include step without a recorded index leaves the carried keywords as they are.
      if (step.word >= file.includes.size()) return carried;
      return include(file.includes[step.word], {carried, every_host}, depth + 1);
    };
    const auto carried =
        read_file_steps(*file.refusals, entry.carried, entry.every_host, sink, through);
    if (refused != nullptr)
      for (auto& line : *refused) line.file = file.shown;
    reading_now_.erase(key);
    // Stored only once the file is read to its end, so a later visit with the same entry gets a
    // complete result.
    reading_.exits.emplace(key, carried);
    return carried;
  }

  const ChainFiles& chain_;
  const ChainReading* reference_;
  const ChainVersion* version_;
  std::vector<bool> leading_;
  ChainReading reading_;
  std::set<std::pair<std::size_t, ChainEntry>> reading_now_;
};

}  // namespace

std::size_t ChainFiles::id_of(const std::filesystem::path& path) {
  // The next free position is offered as the id and used only if the path is new, which keeps the
  // map and the list in step. Adding a file may move the others, so a reference from file() must
  // not be held across this call.
  const auto [at, added] = ids_.try_emplace(path, files_.size());
  if (added) files_.emplace_back();
  return at->second;
}

std::optional<std::size_t> ChainFiles::find(const std::filesystem::path& path) const {
  const auto found = ids_.find(path);
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

std::size_t ChainFiles::include_of(ChainInclude include) {
  // The map copies the include as its key, so it can still be moved into the list below.
  const auto [at, added] = include_ids_.try_emplace(include, includes_.size());
  if (added) includes_.push_back(std::move(include));
  return at->second;
}

std::optional<std::size_t> ChainFiles::find_include(const ChainInclude& include) const {
  const auto found = include_ids_.find(include);
  if (found == include_ids_.end()) return std::nullopt;
  return found->second;
}

std::size_t ChainFiles::add_unread(std::string text, UnreadCause cause) {
  // The text and its cause share one index, so both lists must always grow together.
  unread_.push_back(std::move(text));
  unread_causes_.push_back(std::move(cause));
  return unread_.size() - 1;
}

ChainReading read_chain(const ChainFiles& chain) {
  return ChainWalk(chain, nullptr, nullptr).read();
}

ChainReading read_chain_with(const ChainFiles& chain, const ChainReading& reference,
                             const ChainVersion& version) {
  return ChainWalk(chain, &reference, &version).read();
}

// Only looks things up in the chain and adds nothing to it, so weighing a version leaves the chain
// as it was. Includes the chain does not know go into the version itself.
ChainVersion chain_version(
    const ChainFiles& chain, std::string_view text,
    const std::function<std::optional<std::vector<std::filesystem::path>>(const std::string&)>&
        expand) {
  ChainVersion version;
  auto refusals = ConfigFileRefusals::of_text(text);
  for (const auto& step : refusals.steps()) {
    if (step.kind != ConfigFileRefusals::StepKind::include) continue;
    ChainInclude include;
    for (const auto& argument : refusals.arguments(step)) {
      const auto paths = expand(argument);
      // What cannot be known is no plain name of a synced config file: the hold of the lines
      // that may run or load something holds the version for it.
      if (!paths) continue;
      for (const auto& path : *paths) {
        // A file the reach never met is not there today, so ssh reads nothing from it.
        if (const auto id = chain.find(path)) include.files.push_back(*id);
      }
    }
    std::size_t index;
    if (const auto known = chain.find_include(include)) {
      index = *known;
    } else {
      // Numbered on from the chain's own: with 5 there, the first new one gets 5 and the next 6.
      // An include added to the chain afterwards would shift what these numbers mean.
      index = chain.includes().size() + version.own_includes.size();
      version.own_includes.push_back(std::move(include));
    }
    // The slot is the step's word, which is how the walk looks it up; word 2 needs three slots.
    if (version.file.includes.size() <= step.word) version.file.includes.resize(step.word + 1);
    version.file.includes[step.word] = index;
  }
  // Moved only after the loop, which still reads the steps and arguments from it.
  version.file.refusals = std::make_shared<const ConfigFileRefusals>(std::move(refusals));
  return version;
}

// Works out one file's refusals from a finished reading, without walking the chain again.
// `reading` must be the one its entries came from, or the lookups past Include lines will miss.
std::vector<RefusedLine> refused_in_entries(const ChainFile& file,
                                            const std::set<ChainEntry>& entries,
                                            const ChainReading& reading) {
  std::vector<RefusedLine> refused;
  if (!file.refusals) return refused;
  refused = file.refusals->fixed();
  const auto sink = [&refused](const RefusedLine& line) { refused.push_back(line); };
  // The files an Include line names carry on as the reading found them do.
  const auto through = [&](const ConfigFileRefusals::Step& step, const IgnoredKeywords& carried,
                           bool every_host) {
    if (step.word >= file.includes.size()) return carried;
    const auto found =
        reading.after.find({file.includes[step.word], ChainEntry{carried, every_host}});
    // No record, as for an Include line past the depth limit, means the keywords go on unchanged,
    // just as they did in the walk.
    return found == reading.after.end() ? carried : found->second;
  };
  if (entries.empty()) {
    read_file_steps(*file.refusals, {}, true, sink, through);
  } else {
    for (const auto& entry : entries)
      read_file_steps(*file.refusals, entry.carried, entry.every_host, sink, through);
  }
  sort_refusals(refused);
  for (auto& line : refused) line.file = file.shown;
  return refused;
}

// Counts a refusal as new when its line and reason were not both there before, so a line now
// refused for another reason counts too.
ChainGain chain_gain(const ChainFiles& chain, const ChainReading& reference,
                     const ChainReading& incoming, std::optional<std::size_t> version_id,
                     std::size_t kept) {
  ChainGain gain;
  for (const auto& [id, lines] : incoming.refused) {
    // Without a version id this comparison is false for every file, and none is skipped as the
    // version's own.
    if (id == version_id || lines.empty() || id >= chain.size()) continue;
    const ChainFile& file = chain.file(id);
    const auto before = reference.entries.find(id);
    std::vector<RefusedLine> refused_before;
    if (before != reference.entries.end()) {
      // The first reading collects no refusals, so they are worked out here from the entries it
      // recorded.
      refused_before = refused_in_entries(file, before->second, reference);
    } else if (file.refusals) {
      // ssh did not read the file before: each line it refuses is new, also those past the
      // ones the reach kept.
      gain.refused_count += file.refusals->fixed_count() - file.refusals->fixed().size();
    }
    for (const auto& line : lines) {
      // Relies on refused_in_entries returning its lines sorted by this same order.
      if (std::binary_search(refused_before.begin(), refused_before.end(), line, refusal_before))
        continue;
      ++gain.refused_count;
      // Only the list stops at `kept`: with 50 new lines and a limit of 20, the count is 50 and 20
      // are listed.
      if (gain.refused.size() < kept) gain.refused.push_back(line);
    }
  }
  for (const auto& [index, entries] : incoming.unknown) {
    const auto before = reference.unknown.find(index);
    for (const auto& entry : entries) {
      // One entry the reference did not have is enough, since the file may refuse other lines
      // under the newly carried keywords.
      if (before == reference.unknown.end() || !before->second.contains(entry)) {
        gain.unknown.insert(index);
        break;
      }
    }
  }
  return gain;
}

}  // namespace pel
