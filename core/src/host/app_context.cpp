/*
 * Fills one context with version, content policy, capability, icons and the moved-in asset table;
 * other fields keep their defaults.
 */
#include "host/app_context.h"

namespace pel {

AppContext build_app_context(AssetTable assets) {
  AppContext context;
  context.version = PELLMORA_VERSION;
  context.content_security_policy = app_content_security_policy();
  context.assets = std::move(assets);
  context.capability = main_window_capability();
  context.window_icons = window_icons();
  return context;
}

}  // namespace pel
