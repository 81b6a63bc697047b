// The lines of a client configuration text that OpenSSH's ssh refuses, read as ssh reads them.
// Most make ssh refuse the whole file, so that it stops on every host; a value ssh cannot expand
// stops it on the hosts the line applies to. A save is held on either until the user agrees.
// ssh reads a config and the files it includes as one text: what IgnoreUnknown sets in one file
// decides which unknown keywords of the files read after it are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

enum class RefusalReason {
  // Refused wherever the line stands: ssh reads no host of the file.
  unknownKeyword,  // a keyword ssh does not know (and no IgnoreUnknown before it names)
  noValue,         // nothing, or an empty value, where ssh needs one
  badValue,        // a value ssh does not take for the keyword
  extraValues,     // more values than the keyword takes
  badQuotes,       // a quote left open
  // Refused for the hosts the line applies to.
  unknownToken,     // a %-token, a ${} or a ~user ssh cannot expand in this keyword
  refusedWhenUsed,  // a value ssh reads but refuses once it takes effect
};

struct RefusedLine {
  // Counted from 1.
  std::size_t line = 0;
  // The keyword as written (its first characters when it is long).
  std::string keyword;
  RefusalReason reason = RefusalReason::badValue;
  // The file the line is in, as the user reads it ("~/.ssh/extra.conf"); empty for the text
  // that was weighed itself.
  std::string file;

  bool operator==(const RefusedLine&) const = default;
};

std::string_view refusal_reason_code(RefusalReason reason);

// Every refused line of `text` in line order (lines end at "\n"; a "\r" before it is ssh's white
// space). The text is read as it will be written, every line included, as the first file ssh
// reads.
std::vector<RefusedLine> lines_ssh_refuses(std::string_view text);

// What ssh carries from one line to the next, and into the files a line includes, that decides
// which unknown keywords it refuses: the IgnoreUnknown value it takes for every host.
struct IgnoredKeywords {
  // The patterns of the first IgnoreUnknown that counts for every host.
  std::optional<std::string> patterns;
  // An IgnoreUnknown that counts for some hosts only came before any such line: for those hosts
  // it is the value, so none that follows counts for every host.
  bool unsettled = false;

  // Whether ssh skips a line of this keyword (lower-cased) for every host.
  bool ignores(std::string_view keyword) const;
  bool operator==(const IgnoredKeywords&) const = default;
};

// One file's lines, each read once, as a reading of several files needs them: the lines ssh
// refuses whatever was read before them, and the steps whose verdict or effect depends on it
// (an unknown keyword, IgnoreUnknown, a Host or Match line, Include).
class ConfigFileRefusals {
 public:
  enum class StepKind : std::uint8_t { unknownKeyword, ignoreUnknown, section, include };
  struct Step {
    StepKind kind = StepKind::section;
    // unknownKeyword: the keyword as written; ignoreUnknown: its value; include: its arguments
    // as ssh splits them (words()/arguments()).
    std::uint32_t word = 0;
    std::size_t line = 0;
  };

  // Of the lines refused whatever was read before, the first `fixed_kept` are kept; all are
  // counted.
  explicit ConfigFileRefusals(std::size_t fixed_kept = std::numeric_limits<std::size_t>::max());
  static ConfigFileRefusals of_text(std::string_view text);

  // The next line, without its "\n".
  void add_line(std::string_view line);
  // The next line, of which only its start is known (a line too long to keep): when what ssh
  // makes of it may depend on the rest, the file's steps are not whole.
  void add_line_start(std::string_view start);
  bool whole() const { return whole_; }
  // After the last line.
  void finish();

  // In line order.
  const std::vector<RefusedLine>& fixed() const { return fixed_; }
  std::size_t fixed_count() const { return fixed_count_; }
  const std::vector<Step>& steps() const { return steps_; }
  const std::string& word(const Step& step) const { return words_[step.word]; }
  const std::vector<std::string>& arguments(const Step& step) const { return includes_[step.word]; }

 private:
  void add_fixed(RefusedLine line);
  void add_word_step(StepKind kind, std::string word);
  void end_block();

  std::size_t fixed_kept_;
  bool whole_ = true;
  std::size_t number_ = 0;
  std::vector<RefusedLine> fixed_;
  std::size_t fixed_count_ = 0;
  std::vector<Step> steps_;
  std::vector<std::string> words_;
  std::vector<std::vector<std::string>> includes_;
  // ForkAfterAuthentication lines of the block read last: refused at its end unless the block
  // gives ssh a command to run.
  std::vector<std::size_t> forks_;
  bool block_has_command_ = false;
  bool finished_ = false;
};

// Reads the steps of one file on from what the reading carries, in a section that counts for
// every host when `every_host` (the file's own Host and Match lines end that, for the rest of
// the file). `refused` gets each unknown keyword that is not ignored; `include` gets each Include
// step with what is carried there and whether its files are read for every host, and answers
// what the reading carries after them. Answers what the reading carries after the file.
using RefusedLineSink = std::function<void(const RefusedLine&)>;
using IncludeReader = std::function<IgnoredKeywords(
    const ConfigFileRefusals::Step&, const IgnoredKeywords& carried, bool every_host)>;
IgnoredKeywords read_file_steps(const ConfigFileRefusals& file, IgnoredKeywords carried,
                                bool every_host, const RefusedLineSink& refused,
                                const IncludeReader& include);

}  // namespace pel
