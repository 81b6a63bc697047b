/*
 * Appends the app's identifier to the data folder and touches nothing on disk.
 */
#include "lib/places.h"

#include "util/app_error.h"

namespace pel {

std::filesystem::path Places::app_data() const {
  if (!data_home) throw AppError::other("app data folder: unknown home folder");
  return *data_home / kAppIdentifier;
}

}  // namespace pel
