// Handing a link to the system's default handler for its scheme (the user's web browser for
// https). One opener serves the whole process; tests put a recording opener in its place so
// that nothing is ever launched.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/app_error.h"

namespace pel::platform {

// Told at most once, on a thread of its own, that a link the handler had accepted did not open
// after all: the program the handler started for it (the browser) ended in failure.
using OnOpenFailed = std::function<void(AppError)>;

class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;
  // Returns once the handler accepted the link; it does not wait for the handler to finish.
  // Throws AppError other carrying the system's own error text, with the cause noBrowser where
  // no application is set for the link's scheme. Where the handler starts a program of its own
  // and it ends in failure, `on_failed` (when given) hears of it later.
  virtual void open_uri(const std::string& uri, OnOpenFailed on_failed = nullptr) = 0;
};

// The opener in force: the system's default handler unless replaced. Blocking: call it from
// the blocking pool.
std::shared_ptr<ExternalOpener> external_opener();
// Puts `opener` in force for the whole process and answers the one it replaces.
std::shared_ptr<ExternalOpener> set_external_opener(std::shared_ptr<ExternalOpener> opener);

// Opens a web link with the opener in force; other "could not open the browser: {}" with the
// opener's own text and cause browserNotOpened (noBrowser when the opener said so), thrown now
// or told to `on_failed` later.
// Blocking: call it from the blocking pool.
void open_in_browser(const std::string& uri, OnOpenFailed on_failed = nullptr);

// An opener that starts `program` with the link as its one argument and does not wait for it,
// as a browser returns once it has the link; the program ending in failure is the link's
// failure.
std::shared_ptr<ExternalOpener> command_opener(std::string program);

// The system's default handler, the opener in force until one is put in its place.
std::shared_ptr<ExternalOpener> system_opener();

}  // namespace pel::platform
