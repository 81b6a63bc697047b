// The page's Content-Security-Policy: the fixed directive map of the application and the text
// of the header sent with every HTML answer.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pel {

// Directive name → its sources, blank-separated.
using CspDirectives = std::map<std::string, std::string>;

// The directives every page of the main window gets before script hashes are added.
CspDirectives app_content_security_policy();

// The header text: each directive as "name sources", joined by "; ", with `extra_script_sources`
// appended to script-src.
std::string content_security_policy_text(const CspDirectives& directives,
                                         const std::vector<std::string>& extra_script_sources);

}  // namespace pel
