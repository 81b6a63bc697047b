// Parsing the metrics script's output into the host statistics record. The output is
// untrusted: numbers are parsed strictly and texts are cleaned before they leave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"

namespace pel {

struct LoginSession {
  std::string user;
  std::optional<std::string> tty, from, since;
};

struct DiskUsage {
  std::string mount;
  std::uint64_t total_kb = 0, used_kb = 0, available_kb = 0;
  std::uint32_t use_percent = 0;
};

struct CpuTimes {
  std::uint64_t total = 0, idle = 0;
};
struct MemoryFigures {
  std::uint64_t total_kb = 0, available_kb = 0;
};
struct NetworkFigures {
  std::uint64_t rx_bytes = 0, tx_bytes = 0;
};

struct HostStats {
  std::string os;
  bool supported = false;
  std::optional<CpuTimes> cpu;
  std::optional<MemoryFigures> memory;
  std::optional<NetworkFigures> network;
  std::optional<double> uptime_secs;
  std::vector<LoginSession> sessions;
  std::optional<DiskUsage> disk;
  std::int64_t sampled_at_ms = 0;

  ojson to_json() const;
};

struct MetricsSection {
  std::string name;
  std::vector<std::string_view> lines;
};

// Cuts the output into the sections closed by a following marker.
std::vector<MetricsSection> split_metrics_sections(std::string_view text);
// The lines of the first section with that name, or none.
std::vector<std::string_view> metrics_section(const std::vector<MetricsSection>& sections,
                                              std::string_view name);

HostStats parse_host_stats(std::string_view text, std::int64_t sampled_at_ms);
std::optional<LoginSession> parse_who_line(std::string_view line);
std::optional<LoginSession> parse_loginctl_line(std::string_view line);

}  // namespace pel
