#include "platform/external_opener.h"

#include <gio/gio.h>

#include <mutex>

#include "platform/child_process.h"
#include "util/app_error.h"

namespace pel::platform {

namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorOwner = std::unique_ptr<GError, ErrorFree>;

// GIO picks the application registered for the scheme (x-scheme-handler/https and the like).
class DefaultHandlerOpener final : public ExternalOpener {
 public:
  void open_uri(const std::string& uri) override {
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) return;
    ErrorOwner error(raw_error);
    throw AppError::other(error ? error->message : "no application accepted the link");
  }
};

class CommandOpener final : public ExternalOpener {
 public:
  explicit CommandOpener(std::string program) : program_(std::move(program)) {}
  void open_uri(const std::string& uri) override { spawn_detached(program_, {uri}); }

 private:
  std::string program_;
};

std::mutex opener_lock;

std::shared_ptr<ExternalOpener>& opener_slot() {
  static std::shared_ptr<ExternalOpener> opener = std::make_shared<DefaultHandlerOpener>();
  return opener;
}

}  // namespace

std::shared_ptr<ExternalOpener> external_opener() {
  std::lock_guard lock(opener_lock);
  return opener_slot();
}

std::shared_ptr<ExternalOpener> set_external_opener(std::shared_ptr<ExternalOpener> opener) {
  std::lock_guard lock(opener_lock);
  return std::exchange(opener_slot(), std::move(opener));
}

void open_in_browser(const std::string& uri) {
  try {
    external_opener()->open_uri(uri);
  } catch (const AppError& error) {
    throw AppError::other("could not open the browser: " + error.message());
  }
}

std::shared_ptr<ExternalOpener> command_opener(std::string program) {
  return std::make_shared<CommandOpener>(std::move(program));
}

}  // namespace pel::platform
