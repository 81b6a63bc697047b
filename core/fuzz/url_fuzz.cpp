// The URL reader: any text is a URL or not, without a crash; a URL's serialisation reads back
// as the same URL, alone and against a base.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/url.h"

namespace {

void check_round_trip(const pel::Url& url) {
  const std::string text = url.serialize();
  auto again = pel::parse_url(text);
  if (!again || again->serialize() != text) {
    std::fprintf(stderr, "serialisation does not read back: %s\n", text.c_str());
    std::abort();
  }
  (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = pel::parse_url(text)) check_round_trip(*url);
  static const auto base = *pel::parse_url("https://user@example.com:8443/a/b/c?q#f");
  if (auto url = pel::parse_url(text, base)) check_round_trip(*url);
  return 0;
}
