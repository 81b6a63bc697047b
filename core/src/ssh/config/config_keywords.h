// The words ssh's config reader takes as keywords: every keyword of OpenSSH's client (current,
// deprecated, vendor and older spellings alike). A line whose first word is none of them gives
// the reader nothing it acts on.
#pragma once

#include <string_view>

namespace pel {

// Compared ignoring ASCII case, as ssh compares them.
bool is_ssh_config_keyword(std::string_view word);

}  // namespace pel
