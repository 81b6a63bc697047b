// Listing one local folder into the shared listing record.
#pragma once

#include <string_view>

#include "fs/listing.h"

namespace pel {

// The sorted listing of the folder the text names (resolved with check_local_path). Entries
// that vanish or cannot be inspected while the folder is read are left out.
DirListing fs_list_job(std::string_view path);

}  // namespace pel
