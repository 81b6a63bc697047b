// The interface files compiled into the program (the source is generated at build time from the
// front end's output folder).
#pragma once

#include "host/asset_table.h"

namespace pel {

AssetTable embedded_asset_table();

}  // namespace pel
