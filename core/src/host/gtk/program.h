// run: assembles the application on the window host and hands control to its event loop for
// the rest of the process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/asset_table.h"
#include "lib/assembly.h"

namespace pel {

namespace gtk {
class MainWindow;
}

// What a test build adds to the program; the shipped program passes nothing.
struct ProgramExtras {
  std::function<void(CommandRegistry&)> extra_commands;
  std::vector<std::string> extra_page_scripts;
  // Replaces the embedded interface files.
  std::function<AssetTable()> assets;
  // Lets a WebDriver session (started by WebKitWebDriver) drive the main window's page.
  bool automation = false;
  // The page's browser languages instead of the locale's.
  std::vector<std::string> preferred_languages;
  // The main window holds no view over its page, so the service's panel opens in a window.
  bool refuse_child_views = false;
  // The page's user agent instead of WebKit's own.
  std::string user_agent;
  // Told the main window once it exists (main thread).
  std::function<void(std::shared_ptr<gtk::MainWindow>)> on_main_window;
};

int run(int argc, char** argv, const AppAssembly& assembly, const ProgramExtras& extras = {});

}  // namespace pel
