// Files dropped onto the window from the operating system, as the page receives them: the
// phases enter, over, drop and leave, positions in physical pixels, paths on enter and drop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"

namespace pel {

enum class DragPhase { enter, over, drop, leave };

// The local paths of a text/uri-list; entries that are not local files are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// `x`, `y` are logical pixels of the view; `scale` its scale factor.
ojson drag_drop_message(DragPhase phase, const std::vector<std::string>& paths, double x, double y,
                        int scale);

}  // namespace pel
