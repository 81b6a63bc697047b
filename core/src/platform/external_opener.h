// Handing a link to the system's default handler for its scheme (the user's web browser for
// https). One opener serves the whole process; tests put a recording opener in its place so
// that nothing is ever launched.
#pragma once

#include <memory>
#include <string>

namespace pel::platform {

class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;
  // Returns once the handler accepted the link; it does not wait for the handler to finish.
  // Throws AppError other carrying the system's own error text.
  virtual void open_uri(const std::string& uri) = 0;
};

// The opener in force: the system's default handler unless replaced. Blocking: call it from
// the blocking pool.
std::shared_ptr<ExternalOpener> external_opener();
// Puts `opener` in force for the whole process and answers the one it replaces.
std::shared_ptr<ExternalOpener> set_external_opener(std::shared_ptr<ExternalOpener> opener);

}  // namespace pel::platform
