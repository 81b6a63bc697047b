/*
 * Turns a dropped URI list into local paths and builds the JSON message that tells the page about
 * a drag phase.
 */
#include "host/drag_drop.h"

#include <glib.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace pel {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::string text(uri_list);
  std::unique_ptr<gchar*, decltype(&g_strfreev)> uris(g_uri_list_extract_uris(text.c_str()),
                                                      &g_strfreev);
  std::vector<std::string> paths;
  for (gchar** uri = uris.get(); uri != nullptr && *uri != nullptr; ++uri) {
    std::unique_ptr<gchar, decltype(&g_free)> path(g_filename_from_uri(*uri, nullptr, nullptr),
                                                   &g_free);
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

ojson drag_drop_message(DragPhase phase, const std::vector<std::string>& paths, double x, double y,
                        int scale) {
  // Indexed by the phase's number, so the order must match DragPhase.
  static constexpr const char* names[] = {"enter", "over", "drop", "leave"};
  ojson message;
  message["type"] = names[static_cast<int>(phase)];
  if (phase == DragPhase::enter || phase == DragPhase::drop) message["paths"] = paths;
  if (phase != DragPhase::leave) {
    // A logical x of 10.5 at scale 2 is sent as 21.
    message["position"] = {{"x", x * scale}, {"y", y * scale}};
  }
  return message;
}

}  // namespace pel
