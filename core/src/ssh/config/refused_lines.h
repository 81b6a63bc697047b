// The lines of a client configuration text that OpenSSH's ssh refuses, read as ssh reads them.
// Most make ssh refuse the whole file, so that it stops on every host; a value ssh cannot expand
// stops it on the hosts the line applies to. A save is held on either until the user agrees.
#pragma once

#include <cstddef>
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
  unknownToken,     // a %-token (or an open ${) ssh cannot expand in this keyword
  refusedWhenUsed,  // a value ssh reads but refuses once it takes effect
};

struct RefusedLine {
  // Counted from 1.
  std::size_t line = 0;
  // The keyword as written (its first characters when it is long).
  std::string keyword;
  RefusalReason reason = RefusalReason::badValue;
};

std::string_view refusal_reason_code(RefusalReason reason);

// Every refused line of `text` in line order (lines end at "\n"; a "\r" before it is ssh's white
// space). The text is read as it will be written, every line included.
std::vector<RefusedLine> lines_ssh_refuses(std::string_view text);

}  // namespace pel
