// The updater's readers of what the service sends: the release manifest, and a package
// signature checked against the program's key. Any text gives a release, or the updater's
// error, never a crash.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "update/minisign.h"
#include "update/update_check.h"
#include "util/app_error.h"
#include "util/base64.h"

namespace {

// A minisign public key file's text, Base64 (key id B60D70C32539F7AD).
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjYwRDcwQzMyNTM5RjdBRApSV1N0OXpr"
    "bHczQU50cjdwVEt1RUE0dXpkRGMvUjBVNDBrOG5NZGc2Q01WTWhwNkJkY01sZlN4QQo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto release = pel::parse_manifest(text);
    if (release.pub_date) (void)pel::published_at_utc(*release.pub_date);
    if (release.download)
      (void)pel::is_allowed_download_url(release.download->url, "https://a.test");
  } catch (const pel::AppError&) {
  }
  // The same bytes as a .minisig file (its Base64 text, as the download carries it), as that
  // text already, and as the key.
  const std::array<unsigned char, 64> hash{};
  const std::string encoded = pel::base64_encode(std::span<const std::uint8_t>(data, size));
  for (auto [key, signature] : {std::pair{kPublicKey, std::string_view(encoded)},
                                std::pair{kPublicKey, text}, std::pair{text, text}}) {
    try {
      pel::minisign_verify(key, signature, hash, "1.2.3");
    } catch (const pel::AppError&) {
    }
  }
  return 0;
}
