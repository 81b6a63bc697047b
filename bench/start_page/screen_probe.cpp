// Watches the X display a start is measured on and prints when the window shows, when its
// content first shows the page's background and (with --hosts) when a column through the hosts
// grid crosses both white cards and background, each as a CLOCK_MONOTONIC time in nanoseconds.
// One connection polled every two milliseconds for a pixel or a column: a spawned screenshot per
// look would cost tens of milliseconds of the same cores the start runs on, and make every start
// look slower than it is.
//
//   screen_probe [--hosts] [--limit-ms N] [--resize WxH]
//
// Prints "ready" once connected, then "window T", "painted T" and "listed T" as they happen, and
// exits after the last one (status 1 when the limit passes first). --resize gives the window that
// inner size once it has painted, so that a browser whose window size cannot be chosen keeps the
// same area of page as the program it is compared with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

namespace {

using Rgb = std::array<int, 3>;
constexpr Rgb kPage{238, 241, 247};
constexpr Rgb kCard{255, 255, 255};

struct Geometry {
  Window id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool near(Rgb a, Rgb b) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > 3) return false;
  }
  return true;
}

Rgb rgb_of(XImage* image, int x, int y) {
  const unsigned long value = XGetPixel(image, x, y);
  return {static_cast<int>((value & image->red_mask) >> 16),
          static_cast<int>((value & image->green_mask) >> 8),
          static_cast<int>(value & image->blue_mask)};
}

// The first viewable top-level window larger than 200 x 200 (one program runs at a time, on a
// display of its own without a window manager).
std::optional<Geometry> find_window(Display* display) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Geometry> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    if (attributes.map_state != IsViewable || attributes.width <= 200 || attributes.height <= 200)
      continue;
    found = Geometry{children[i], attributes.x, attributes.y, attributes.width, attributes.height};
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Whether the root window's pixels in the rectangle satisfy `test`, given the image.
template <typename Test>
bool look(Display* display, int x, int y, int width, int height, Test test) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const bool result = test(image);
  XDestroyImage(image);
  return result;
}

bool painted(Display* display, const Geometry& window) {
  const int x = window.x + window.width * 7 / 10;
  const int y = window.y + window.height * 6 / 10;
  return look(display, x, y, 1, 1, [](XImage* image) { return near(rgb_of(image, 0, 0), kPage); });
}

// The column at 60 % of the width, from 20 % to 90 % of the height, where the grid of cards
// stands: at least a card's height of white and of background. Neither the blank window (all
// white), the start frame (no white) nor the list's grey placeholder cards show both.
bool hosts_listed(Display* display, const Geometry& window) {
  const int x = window.x + window.width * 6 / 10;
  const int top = window.y + window.height * 2 / 10;
  const int height = window.height * 7 / 10;
  return look(display, x, top, 1, height, [height](XImage* image) {
    int card = 0;
    int page = 0;
    for (int row = 0; row < height; ++row) {
      const Rgb each = rgb_of(image, 0, row);
      if (near(each, kCard))
        ++card;
      else if (near(each, kPage))
        ++page;
    }
    return card >= 30 && page >= 30;
  });
}

}  // namespace

int main(int argc, char** argv) {
  bool hosts = false;
  long long limit_ms = 30000;
  int resize_width = 0;
  int resize_height = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hosts")
      hosts = true;
    else if (arg == "--limit-ms" && i + 1 < argc)
      limit_ms = std::atoll(argv[++i]);
    else if (arg == "--resize" && i + 1 < argc &&
             std::sscanf(argv[++i], "%dx%d", &resize_width, &resize_height) == 2) {
    } else {
      std::fprintf(stderr, "usage: screen_probe [--hosts] [--limit-ms N] [--resize WxH]\n");
      return 2;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "screen_probe: no X display\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::puts("ready");
  const long long started = now_ns();
  std::optional<Geometry> window;
  bool seen_paint = false;
  bool listed = false;
  const timespec pause{0, 2000000};
  while (now_ns() - started < limit_ms * 1000000LL) {
    if (!window) {
      window = find_window(display);
      if (window) std::printf("window %lld\n", now_ns());
    }
    if (window && !seen_paint && painted(display, *window)) {
      seen_paint = true;
      std::printf("painted %lld\n", now_ns());
      if (!hosts) break;
    }
    if (seen_paint && hosts && hosts_listed(display, *window)) {
      std::printf("listed %lld\n", now_ns());
      listed = true;
      break;
    }
    nanosleep(&pause, nullptr);
  }
  if (seen_paint && resize_width > 0 && resize_height > 0) {
    XResizeWindow(display, window->id, static_cast<unsigned>(resize_width),
                  static_cast<unsigned>(resize_height));
    XSync(display, False);
  }
  XCloseDisplay(display);
  return seen_paint && (!hosts || listed) ? 0 : 1;
}
