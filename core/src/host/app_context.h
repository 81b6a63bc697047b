// The application context the window host starts from: identity, the one main window, the
// page's content policy, the embedded files, the host operations open to the page and the window
// icon. Built once at start and read-only afterwards.
#pragma once

#include <string>

#include "host/asset_table.h"
#include "host/content_policy.h"
#include "host/host_operations.h"
#include "host/window_icons.h"

namespace pel {

struct MainWindowConfig {
  std::string label = "main";
  std::string title = "Pellmora";
  std::string page = "index.html";
  int width = 1280;  // inner size, logical pixels
  int height = 800;
  int min_width = 960;
  int min_height = 600;
  bool centred = true;
  // The page draws its own title bar and window buttons only on Windows; elsewhere the window
  // keeps the system frame, or it could be neither moved nor closed.
  bool decorated = true;
  bool resizable = true;
};

struct AppContext {
  std::string product_name = "Pellmora";
  std::string version;
  std::string identifier = "net.ternwick.pellmora";
  MainWindowConfig main_window;
  CspDirectives content_security_policy;
  AssetTable assets;
  HostCapability capability;
  // Set as every window's icon before the first window shows.
  std::vector<WindowIcon> window_icons;
};

AppContext build_app_context(AssetTable assets);

}  // namespace pel
