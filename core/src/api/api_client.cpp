#include "api/api_client.h"

#include "api/server_url.h"
#include "util/app_error.h"

namespace pel {

std::string ApiClient::base_url() const {
  std::optional<std::string> server;
  {
    std::lock_guard lock(account_lock_);
    server = account_.server;
  }
  if (server) {
    try {
      return server_url_validate(*server);
    } catch (const AppError&) {
      // A stored server that no longer passes the check is ignored.
    }
  }
  return default_service_url();
}

}  // namespace pel
