// The readers of the documents the program keeps on disk, which anyone with the user's rights
// may edit: the app stores (host details, snippets, app and terminal settings), account.json,
// Windows Terminal's settings.json and the Windows Terminal profile store. The first byte picks
// the reader, the rest is the file. Anything gives a value or the reader's error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_file.h"
#include "stores/app_settings.h"
#include "stores/hosts_meta.h"
#include "stores/snippets.h"
#include "stores/terminal_settings.h"
#include "util/app_error.h"
#include "util/json_read.h"
#include "wt/environment.h"
#include "wt/model/store.h"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    std::string made =
        (std::filesystem::temp_directory_path() / "pellmora-fuzz-stored-XXXXXX").string();
    if (::mkdtemp(made.data()) == nullptr) std::abort();
    return std::filesystem::path(made);
  }();
  return path;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class Store>
void read_store(const Store& store, std::string_view bytes) {
  write_file(store.path(), bytes);
  (void)store.read();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 7) {
      case 0:
        read_store(pel::hosts_meta_store(folder()), bytes);
        break;
      case 1:
        read_store(pel::snippets_store(folder()), bytes);
        break;
      case 2:
        read_store(pel::app_settings_store(folder()), bytes);
        break;
      case 3:
        read_store(pel::terminal_settings_store(folder()), bytes);
        break;
      case 4:
        (void)pel::account_file_read(bytes);
        break;
      case 5: {
        pel::wt::WtInstall install;
        install.kind = "stable";
        install.settings_path = folder() / "settings.json";
        install.has_settings = true;
        write_file(install.settings_path, bytes);
        std::vector<std::string> warnings;
        (void)pel::wt::wt_import_schemes({install}, warnings);
        break;
      }
      case 6: {
        const auto path = folder() / "wt-profiles.json";
        write_file(path, bytes);
        (void)pel::wt::wt_store_load(path);
        break;
      }
    }
  } catch (const pel::AppError&) {
  } catch (const pel::JsonError&) {
  }
  return 0;
}
