#include "host/content_policy.h"

namespace pel {

CspDirectives app_content_security_policy() {
  // Commands travel through the webview's script message handler, not a network request, so
  // the page needs no connection beyond its own origin; it has no local-file asset endpoint.
  return {
      {"connect-src", "'self'"},    {"default-src", "'self'"},
      {"font-src", "'self' data:"}, {"img-src", "'self' data:"},
      {"script-src", "'self'"},     {"style-src", "'self' 'unsafe-inline'"},
  };
}

std::string content_security_policy_text(const CspDirectives& directives,
                                         const std::vector<std::string>& extra_script_sources) {
  std::string text;
  bool script_src_seen = false;
  auto append = [&](const std::string& name, std::string sources) {
    if (name == "script-src") {
      script_src_seen = true;
      for (const auto& source : extra_script_sources) {
        if (!sources.empty()) sources += ' ';
        sources += source;
      }
    }
    if (!text.empty()) text += "; ";
    text += name;
    text += ' ';
    text += sources;
  };
  for (const auto& [name, sources] : directives) append(name, sources);
  // Hashes without a script-src directive would otherwise be dropped and the page's own scripts
  // refused under default-src.
  if (!script_src_seen && !extra_script_sources.empty()) append("script-src", "'self'");
  return text;
}

}  // namespace pel
