// The known-hosts reader: any file's bytes give its entries (lines that are not entries are
// skipped) without a crash.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ssh/known_hosts/known_hosts_entries.h"
#include "ssh/known_hosts/known_hosts_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto entries = pel::known_hosts_entries(bytes, "user");
  (void)pel::known_hosts_json(entries);
  for (const auto& line : pel::split_known_hosts_lines(bytes)) {
    if (auto record = pel::parse_known_hosts_line(line.text, line.number))
      (void)pel::key_blob_algorithm(record->key_blob);
  }
  return 0;
}
