// Failures the design lets pass (a setup step that falls back, a send to a page that went away,
// a close that failed) still leave one line: a warning in GLib's structured log under the
// domain "pellmora", which goes to standard error (the journal on a desktop). Callers name what
// failed and why; the text never holds a secret, a key's contents or a token.
#pragma once

#include <string_view>

namespace pel {

void log_passed_failure(std::string_view what, std::string_view why);

// The same with the exception being handled as the reason: call it inside a catch block.
void log_passed_failure(std::string_view what);

}  // namespace pel
