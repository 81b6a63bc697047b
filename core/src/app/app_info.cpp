/*
 * Answers get_app_info from constants fixed at build time; the commit fields appear only when the
 * revision is a complete hash.
 */
#include <string_view>

#include "build_info.h"
#include "lib/dispatcher.h"
#include "platform/build_arch.h"

namespace pel {

namespace {

// Accepts exactly 40 hex digits in either case. A shortened hash such as "3fa9c1d2" has 8
// characters and fails at once, so commit and commitShort both become "unknown".
bool is_full_revision(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

ojson app_info() {
  std::string_view revision = PELLMORA_REVISION;
  bool known = is_full_revision(revision);
  ojson info;
  info["name"] = "Pellmora";
  info["version"] = PELLMORA_VERSION;
  info["commit"] = known ? std::string(revision) : "unknown";
  info["commitShort"] = known ? std::string(revision.substr(0, 12)) : "unknown";
  info["dirty"] = PELLMORA_DIRTY;
  info["buildDate"] = PELLMORA_BUILD_DATE;
  info["os"] = "linux";
  info["arch"] = platform::build_arch();
  return info;
}

void register_app_info_commands(CommandRegistry& registry) {
  registry.add(
      at_once_command("get_app_info", answers("AppInfo"), [](Invocation&) { return app_info(); }));
}

}  // namespace pel
