// The processor architecture this program was built for, as the app information and the
// service's user agent name it.
#pragma once

#include <string_view>

namespace pel::platform {

constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace pel::platform
