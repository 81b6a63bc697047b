/*
 * Logs a tolerated failure as one warning line; the one-argument form takes its reason from the
 * exception being handled.
 */
#include "util/failure_log.h"

#include <glib.h>

#include <exception>
#include <string>

#include "util/app_error.h"

namespace pel {

void log_passed_failure(std::string_view what, std::string_view why) {
  const std::string line = std::string(what) + ": " + std::string(why);
  g_log_structured("pellmora", G_LOG_LEVEL_WARNING, "MESSAGE", "%s", line.c_str());
}

void log_passed_failure(std::string_view what) {
  std::string why = "unknown failure";
  try {
    // Outside a catch block there is no current exception, so nothing is thrown and "unknown
    // failure" stays.
    if (auto current = std::current_exception()) std::rethrow_exception(current);
  } catch (const AppError& error) {
    why = error.message();
  } catch (const std::exception& error) {
    why = error.what();
  } catch (...) {
  }
  log_passed_failure(what, why);
}

}  // namespace pel
