#include "ssh/keys/key_environment.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

#include "platform/paths.h"
#include "ssh/keys/public_key.h"
#include "util/app_error.h"

namespace pel::ssh {

namespace {
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
}  // namespace

std::filesystem::path key_home_folder() {
  auto home = platform::home_dir();
  if (!home) throw AppError::other("home folder: the home folder could not be determined");
  return *home;
}

std::string key_user_name() {
  for (const char* name : {"USERNAME", "USER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && is_utf8(value)) return value;
  }
  return "root";
}

std::vector<KeyHost> key_hosts(const std::filesystem::path&, const std::string&) {
  // The configuration reader is not part of this module yet: no host names a key.
  return {};
}

void key_move_to_trash(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    std::unique_ptr<GFile, ObjectUnref> file(
        g_file_new_for_path(std::filesystem::absolute(path).c_str()));
    GError* raw_error = nullptr;
    if (!g_file_trash(file.get(), nullptr, &raw_error)) {
      std::unique_ptr<GError, ErrorFree> error(raw_error);
      throw AppError::other(std::string("trash: ") + (error ? error->message : "unknown error"));
    }
  }
}

}  // namespace pel::ssh
