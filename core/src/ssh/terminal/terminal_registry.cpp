/*
 * Looks up a terminal's writer by id and turns a missing entry into an error naming that id, such
 * as "terminal 7 is closed".
 */
#include "ssh/terminal/terminal_registry.h"

#include <string>

#include "ssh/terminal/terminal_writer.h"
#include "util/app_error.h"

namespace pel {

std::shared_ptr<TerminalWriter> terminal_writer(const TerminalRegistry& registry,
                                                std::uint32_t id) {
  auto writer = registry.find(id);
  if (!writer) throw AppError::other("terminal " + std::to_string(id) + " is closed");
  return *writer;
}

}  // namespace pel
