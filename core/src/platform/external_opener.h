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

// Opens a web link with the opener in force; other "could not open the browser: {}" with the
// opener's own text. Blocking: call it from the blocking pool.
void open_in_browser(const std::string& uri);

// An opener that starts `program` with the link as its one argument and does not wait for it,
// as a browser returns once it has the link.
std::shared_ptr<ExternalOpener> command_opener(std::string program);

}  // namespace pel::platform
