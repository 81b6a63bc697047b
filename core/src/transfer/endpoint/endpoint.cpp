#include "transfer/endpoint/endpoint.h"

#include <unistd.h>

#include <array>
#include <atomic>

#include "fs/atomic_write.h"
#include "fs/listing.h"
#include "fs/name_rules.h"
#include "util/ids.h"

namespace pel {

AppError listed_invalid_name(std::string_view name) {
  return AppError::refused("the server listed an invalid name: " + debug_name(name));
}

void require_entry_names(const std::vector<std::string>& components) {
  for (const auto& name : components) {
    if (!is_entry_name(name)) throw listed_invalid_name(name);
  }
}

std::string temporary_file_name(std::string_view name) {
  // Seeded at random: two programs of the same process id writing into one remote folder
  // should not meet on a name.
  static std::atomic<std::uint64_t> next = [] {
    std::array<std::uint8_t, 4> seed{};
    secure_random_bytes(seed);
    return std::uint64_t{seed[0]} << 24 | std::uint64_t{seed[1]} << 16 |
           std::uint64_t{seed[2]} << 8 | seed[3];
  }();
  // What the temporary adds: ".", ".pel-tmp-", a process id, "-" and a counter.
  constexpr std::size_t kNameMax = 255;
  constexpr std::size_t kAdded = 1 + 9 + 10 + 1 + 20;
  std::size_t keep = std::min(name.size(), kNameMax - kAdded);
  // Cut on a character boundary: some file systems refuse names that are not UTF-8.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return atomic_temporary_name(std::string(name.substr(0, keep)), static_cast<long>(::getpid()),
                               next.fetch_add(1));
}

std::string numbered_name(const std::string& name, bool is_folder, std::uint64_t number) {
  std::string stem = name;
  std::string extension;
  auto dot = name.rfind('.');
  if (!is_folder && dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  return stem + " (" + std::to_string(number) + ")" + extension;
}

}  // namespace pel
