/*
 * Opens or reveals local items by turning their paths into URIs and passing those to GIO or, over
 * the session bus, to the file manager. Reveal tries the bus first and falls back to opening the
 * parent folder, so a failure is reported only when both attempts fail. One process-wide opener
 * sits behind a mutex, and ScopedFileOpener swaps it out and back, so nested guards must end in
 * reverse order.
 */
#include "platform/file_opener.h"

#include <mutex>

#include "platform/gobject_owner.h"
#include "util/app_error.h"

namespace pel::platform {

namespace {

constexpr int kShowItemsTimeoutMs = 5000;

// The URI form escapes spaces and other special characters, which both the launch and the bus call
// rely on.
std::string uri_of(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  return uri.get();
}

std::optional<std::string> launch_default(const std::filesystem::path& path) {
  GErrorSlot error;
  if (g_app_info_launch_default_for_uri(uri_of(path).c_str(), nullptr, error.out())) {
    return std::nullopt;
  }
  return lossy_utf8(error.message());
}

// org.freedesktop.FileManager1.ShowItems: the file manager opens the folder with the item
// selected.
std::optional<std::string> show_items(const std::filesystem::path& path) {
  // Each call gets its own error slot, because GLib expects an empty one.
  GErrorSlot bus_error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  if (!bus) return lossy_utf8(bus_error.message());
  std::string uri = uri_of(path);
  const gchar* uris[] = {uri.c_str(), nullptr};
  GErrorSlot call_error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, call_error.out()));
  if (!reply) return lossy_utf8(call_error.message());
  return std::nullopt;
}

class DesktopFileOpener : public FileOpener {
 public:
  std::optional<std::string> open(const std::filesystem::path& path) override {
    return launch_default(path);
  }

  std::optional<std::string> reveal(const std::filesystem::path& path) override {
    auto shown = show_items(path);
    if (!shown) return std::nullopt;
    // Without a file manager on the bus the folder still opens, only without the selection.
    auto opened = launch_default(path.parent_path());
    if (!opened) return std::nullopt;
    // Both reasons are kept, the bus failure first, as "first; second".
    return *shown + "; " + *opened;
  }
};

std::mutex file_opener_lock;

// Call with file_opener_lock held: the returned reference is to the shared slot itself.
std::shared_ptr<FileOpener>& current_opener() {
  static std::shared_ptr<FileOpener> opener = desktop_file_opener();
  return opener;
}

}  // namespace

std::shared_ptr<FileOpener> desktop_file_opener() {
  return std::make_shared<DesktopFileOpener>();
}

// The caller gets its own share, so an opener replaced meanwhile lives on until that caller lets
// go.
std::shared_ptr<FileOpener> file_opener() {
  std::lock_guard lock(file_opener_lock);
  return current_opener();
}

ScopedFileOpener::ScopedFileOpener(std::shared_ptr<FileOpener> replacement) {
  std::lock_guard lock(file_opener_lock);
  previous_ = std::exchange(current_opener(), std::move(replacement));
}

ScopedFileOpener::~ScopedFileOpener() {
  std::lock_guard lock(file_opener_lock);
  current_opener() = std::move(previous_);
}

}  // namespace pel::platform
