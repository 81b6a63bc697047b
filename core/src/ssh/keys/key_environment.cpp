#include "ssh/keys/key_environment.h"

#include <gio/gio.h>

#include <memory>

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
