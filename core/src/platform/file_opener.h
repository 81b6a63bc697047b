// Handing local items to the desktop: open one in its default application, or show it in the
// file manager. One process-wide opener; tests put a recording one in its place so that no
// application is ever launched.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pel::platform {

class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Each answers nothing on success, else the reason it failed.
  virtual std::optional<std::string> open(const std::filesystem::path& path) = 0;
  virtual std::optional<std::string> reveal(const std::filesystem::path& path) = 0;
};

// The desktop's own: the default handler of the item's URI; the file manager's ShowItems over
// the session bus, else the parent folder opened in its default handler.
std::shared_ptr<FileOpener> desktop_file_opener();

// The opener in use (the desktop's unless replaced).
std::shared_ptr<FileOpener> file_opener();

// Puts `replacement` in place of the process-wide opener for the guard's lifetime.
class ScopedFileOpener {
 public:
  explicit ScopedFileOpener(std::shared_ptr<FileOpener> replacement);
  ~ScopedFileOpener();
  ScopedFileOpener(const ScopedFileOpener&) = delete;
  ScopedFileOpener& operator=(const ScopedFileOpener&) = delete;

 private:
  std::shared_ptr<FileOpener> previous_;
};

}  // namespace pel::platform
