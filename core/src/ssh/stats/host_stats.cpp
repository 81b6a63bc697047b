/*
 * Turns the sectioned text a remote host printed into a HostStats, and that into JSON.
 * split_metrics_sections cuts the text at its "@@" marker lines, and parse_host_stats hands the
 * lines of each section to the parser for it. Those lines are views, so the text must outlive the
 * sections. A parser that cannot read its section returns nothing, which leaves the other figures
 * intact. Names, mounts and other remote strings pass through the sanitizing functions before they
 * are stored.
 */
#include "ssh/stats/host_stats.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "ssh/stats/remote_text.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// The names accepted after "@@". Any other "@@" line is ordinary content of the section it stands
// in.
constexpr std::array<std::string_view, 9> kSectionNames = {
    "os", "stat", "mem", "uptime", "df", "net", "who", "loginctl", "end"};
constexpr std::size_t kMaxSessions = 64;

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits at runs of white space (ASCII and the other Unicode white space alike).
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  // Tells whether the character at a position is white space and stores its length in bytes, which
  // is the step both loops below advance by.
  auto white_at = [&](std::size_t at, std::size_t* size) {
    unsigned char c = static_cast<unsigned char>(line[at]);
    if (c < 0x80) {
      *size = 1;
      return is_ascii_space(static_cast<char>(c));
    }
    // The lead byte gives the length of a UTF-8 character, so 0xE2 means three bytes are tested
    // together. A stray continuation byte counts as one, and a character cut off by the end of the
    // line is shortened to what is there.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    length = std::min(length, line.size() - at);
    *size = length;
    std::string text(line.substr(at, length));
    return trim_white_space(text).empty();
  };
  while (i < line.size()) {
    std::size_t size = 1;
    if (white_at(i, &size)) {
      i += size;
      continue;
    }
    std::size_t start = i;
    while (i < line.size() && !white_at(i, &size)) i += size;
    fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// The text without trailing white space (Unicode White_Space).
std::string_view trim_end_view(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Moves back over continuation bytes (10xxxxxx) to the start of the last character, so a
    // multi-byte space is tested and removed whole.
    std::size_t cut = end - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (!trim_white_space(text.substr(cut, end - cut)).empty()) break;
    end = cut;
  }
  return text.substr(0, end);
}

// An unsigned decimal number: optional leading "+", then digits only.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit 5
    // gives exactly the 64-bit maximum and passes, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// On overflow this returns false and leaves the sum as it was.
bool add_checked(std::uint64_t& sum, std::uint64_t value) {
  if (sum > std::numeric_limits<std::uint64_t>::max() - value) return false;
  sum += value;
  return true;
}

// Uses the first line whose first field is exactly "cpu", the total over all cores; "cpu0" and the
// like do not match. For example "cpu 100 0 50 800 50 0 0 0" gives total 1000 and idle 850.
std::optional<CpuTimes> parse_cpu(const std::vector<std::string_view>& lines) {
  for (auto line : lines) {
    auto fields = fields_of(line);
    if (fields.empty() || fields[0] != "cpu") continue;
    std::vector<std::uint64_t> numbers;
    // Stops after eight numbers because the later columns of Linux's /proc/stat are guest time,
    // which user and nice time already contain; adding them would count it twice.
    for (std::size_t i = 1; i < fields.size() && numbers.size() < 8; ++i) {
      auto number = parse_u64(fields[i]);
      if (!number) return std::nullopt;
      numbers.push_back(*number);
    }
    // The fourth number is the idle time, so a shorter line is of no use.
    if (numbers.size() < 4) return std::nullopt;
    CpuTimes cpu;
    for (auto number : numbers) {
      if (!add_checked(cpu.total, number)) return std::nullopt;
    }
    cpu.idle = numbers[3];
    // The fifth number, the time spent waiting for I/O, counts as idle too when the line has it.
    if (numbers.size() > 4 && !add_checked(cpu.idle, numbers[4])) return std::nullopt;
    return cpu;
  }
  return std::nullopt;
}

std::optional<MemoryFigures> parse_memory(const std::vector<std::string_view>& lines) {
  std::optional<std::uint64_t> total, available;
  for (auto line : lines) {
    auto fields = fields_of(line);
    if (fields.empty()) continue;
    // A label without a readable number yields nothing here, and that also replaces a value found
    // earlier under the same label.
    auto value = fields.size() > 1 ? parse_u64(fields[1]) : std::nullopt;
    if (fields[0] == "MemTotal:") total = value;
    if (fields[0] == "MemAvailable:") available = value;
  }
  if (!total || *total == 0 || !available) return std::nullopt;
  // Available memory is capped at the total, so that total minus available cannot wrap below zero.
  return MemoryFigures{*total, std::min(*available, *total)};
}

// The first line that is not blank decides: its first field is the uptime, and later lines are not
// tried when it fails.
std::optional<double> parse_uptime(const std::vector<std::string_view>& lines) {
  for (auto line : lines) {
    auto fields = fields_of(line);
    if (fields.empty()) continue;
    std::string text(fields[0]);
    // A decimal number as the host prints it; hexadecimal forms are not decimal.
    if (text.find_first_of("xX") != std::string::npos) return std::nullopt;
    char* parsed_end = nullptr;
    double value = std::strtod(text.c_str(), &parsed_end);
    // strtod stops at the first character it cannot use, so a field like "12s" is caught by
    // checking that it read to the end.
    if (parsed_end != text.c_str() + text.size()) return std::nullopt;
    // strtod also accepts "inf" and "nan", which are no uptime.
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Adds up the received and sent bytes of the interfaces, which are the first and ninth numbers
// after the colon in the layout of /proc/net/dev. Lines that do not fit, such as the headers, are
// skipped.
std::optional<NetworkFigures> parse_network(const std::vector<std::string_view>& lines) {
  NetworkFigures sums;
  bool counted = false;
  for (auto line : lines) {
    // The line is cut at the colon first because the number may follow it without a space, as in
    // "eth0:1234".
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = trim_white_space(line.substr(0, colon));
    if (name.empty()) continue;
    auto fields = fields_of(line.substr(colon + 1));
    if (fields.size() < 9) continue;
    auto rx = parse_u64(fields[0]);
    auto tx = parse_u64(fields[8]);
    if (!rx || !tx) continue;
    // Set before the loopback test, so a host with nothing but "lo" reports zero traffic rather
    // than no figures.
    counted = true;
    if (name == "lo") continue;
    if (!add_checked(sums.rx_bytes, *rx) || !add_checked(sums.tx_bytes, *tx)) return std::nullopt;
  }
  if (!counted) return std::nullopt;
  return sums;
}

// Finds the percentage column and reads the numbers to its left, so a file system name with spaces
// does no harm. "/dev/sda1 1000 400 600 40% /mnt/my disk" gives total 1000, used 400, available
// 600 and the mount "/mnt/my disk".
std::optional<DiskUsage> parse_df_line(std::string_view line) {
  auto fields = fields_of(line);
  std::optional<std::size_t> percent_at;
  for (std::size_t i = fields.size(); i-- > 0;) {
    auto field = fields[i];
    // At least one digit must stand before the sign, which also keeps a heading such as "Use%"
    // from matching.
    if (field.size() >= 2 && field.back() == '%' &&
        field.substr(0, field.size() - 1).find_first_not_of("0123456789") ==
            std::string_view::npos) {
      percent_at = i;
      break;
    }
  }
  // Four fields must come before the percentage: the name and the three numbers. This also keeps
  // the subtractions below from wrapping.
  if (!percent_at || *percent_at < 4) return std::nullopt;
  std::size_t p = *percent_at;
  auto percent = parse_u64(fields[p].substr(0, fields[p].size() - 1));
  auto available = parse_u64(fields[p - 1]);
  auto used = parse_u64(fields[p - 2]);
  auto total = parse_u64(fields[p - 3]);
  if (!percent || !available || !used || !total) return std::nullopt;
  std::string mount;
  for (std::size_t i = p + 1; i < fields.size(); ++i) {
    // The mount is rebuilt from its fields, so a run of white space inside it becomes one space.
    if (!mount.empty()) mount += ' ';
    mount += fields[i];
  }
  mount = sanitize_remote_text(mount);
  if (mount.empty()) return std::nullopt;
  DiskUsage disk;
  disk.mount = mount;
  disk.total_kb = *total;
  disk.used_kb = *used;
  disk.available_kb = *available;
  disk.use_percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(*percent, 100));
  return disk;
}

bool is_two_digits(std::string_view part) {
  return part.size() == 2 && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts two or three colon-separated pairs of digits: "09:15" and "09:15:30" pass, "9:15" does
// not. Only the shape is tested, not the range of the numbers.
bool is_time_field(std::string_view field) {
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    auto colon = field.find(':', start);
    auto part = field.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!is_two_digits(part)) return false;
    ++parts;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts == 2 || parts == 3;
}

bool is_day_field(std::string_view field) {
  return (field.size() == 1 || field.size() == 2) &&
         field.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_month_field(std::string_view field) {
  static constexpr std::array<std::string_view, 12> months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::find(months.begin(), months.end(), field) != months.end();
}

bool is_iso_date(std::string_view field) {
  // The length is tested first, so that the fixed positions used here and below exist.
  if (field.size() != 10 || field[4] != '-' || field[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (field[i] < '0' || field[i] > '9') return false;
  }
  return true;
}

std::string join_from(const std::vector<std::string_view>& fields, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < fields.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += fields[i];
  }
  return trim_white_space(out);
}

// The "from" value made of the remaining fields: parentheses around it are removed.
std::optional<std::string> remaining_value(const std::vector<std::string_view>& fields,
                                           std::size_t from) {
  std::string text = join_from(fields, from);
  // A closing parenthesis is removed only if an opening one was: "(laptop)" becomes "laptop", but
  // "laptop)" stays as it is.
  if (!text.empty() && text.front() == '(') {
    text.erase(0, 1);
    if (!text.empty() && text.back() == ')') text.pop_back();
  }
  return sanitize_remote_text_optional(text);
}

}  // namespace

// Lines before the first marker and after "@@end" belong to no section and are dropped. A section
// still open when the text stops is kept only if a later marker closed it, so output that was cut
// short loses its last section.
std::vector<MetricsSection> split_metrics_sections(std::string_view text) {
  std::vector<MetricsSection> sections;
  std::optional<MetricsSection> open;
  std::size_t start = 0;
  // The bound includes the end of the text, so text that finishes with a line feed yields one last
  // empty line.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view marker = trim_end_view(line);
    bool is_marker = false;
    if (marker.substr(0, 2) == "@@") {
      auto name = marker.substr(2);
      if (std::find(kSectionNames.begin(), kSectionNames.end(), name) != kSectionNames.end()) {
        is_marker = true;
        if (open) sections.push_back(std::move(*open));
        // A moved-from optional still holds a value. Without the reset, the lines after "@@end"
        // would be collected into it.
        open.reset();
        if (name != "end") open = MetricsSection{std::string(name), {}};
      }
    }
    if (!is_marker && open) open->lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return sections;
}

// When a name occurs twice, the first section wins. A missing one gives no lines, which the
// parsers treat like an empty section.
std::vector<std::string_view> metrics_section(const std::vector<MetricsSection>& sections,
                                              std::string_view name) {
  for (const auto& section : sections) {
    if (section.name == name) return section.lines;
  }
  return {};
}

// Tries three layouts of the login time, then a fallback. "alice pts/0 Jan 5 09:15 (laptop)" gives
// the time "Jan 5 09:15" and the origin "laptop". The second layout has an ISO date, and the third
// has one extra field before the month, which is not used.
std::optional<LoginSession> parse_who_line(std::string_view line) {
  auto fields = fields_of(line);
  if (fields.size() < 2 || (fields[0] == "USER" && fields[1] == "TTY")) return std::nullopt;
  LoginSession session;
  session.user = sanitize_remote_text(fields[0]);
  if (session.user.empty()) return std::nullopt;
  session.tty = sanitize_remote_text_optional(fields[1]);
  auto n = fields.size();
  if (n >= 5 && is_month_field(fields[2]) && is_day_field(fields[3]) && is_time_field(fields[4])) {
    session.since = sanitize_remote_text_optional(
        std::string(fields[2]) + " " + std::string(fields[3]) + " " + std::string(fields[4]));
    session.from = remaining_value(fields, 5);
  } else if (n >= 4 && is_iso_date(fields[2]) && is_time_field(fields[3])) {
    session.since =
        sanitize_remote_text_optional(std::string(fields[2]) + " " + std::string(fields[3]));
    session.from = remaining_value(fields, 4);
  } else if (n >= 6 && is_month_field(fields[3]) && is_day_field(fields[4]) &&
             is_time_field(fields[5])) {
    session.since = sanitize_remote_text_optional(
        std::string(fields[3]) + " " + std::string(fields[4]) + " " + std::string(fields[5]));
    session.from = remaining_value(fields, 6);
  } else {
    // No time was recognised, so it stays unset, and only a closing parenthesis at the very end
    // marks an origin. In "x (laptop)" the opening one is at 2 and the size is 10, so 10 - 2 - 2 =
    // 6 characters are taken.
    std::string rest = join_from(fields, 2);
    auto open = rest.find('(');
    if (!rest.empty() && rest.back() == ')' && open != std::string::npos) {
      session.from = sanitize_remote_text_optional(rest.substr(open + 1, rest.size() - open - 2));
    }
  }
  return session;
}

std::optional<LoginSession> parse_loginctl_line(std::string_view line) {
  auto fields = fields_of(line);
  if (fields.size() < 3) return std::nullopt;
  auto uid = parse_u64(fields[1]);
  // The second field must be a 32-bit user id. This also drops a heading and a closing line like
  // "2 sessions listed.", whose second field is no number.
  if (!uid || *uid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  for (std::size_t i = 3; i < fields.size(); ++i) {
    // systemd uses these classes for a user's service manager, which is not a login.
    if (fields[i] == "manager" || fields[i] == "manager-early") return std::nullopt;
  }
  LoginSession session;
  session.user = sanitize_remote_text(fields[2]);
  if (session.user.empty()) return std::nullopt;
  std::optional<std::string_view> tty;
  for (std::size_t i = 3; i < fields.size() && !tty; ++i) {
    if (fields[i].substr(0, 4) == "pts/" || fields[i].substr(0, 3) == "tty") tty = fields[i];
  }
  // Runs only if no terminal was found, so "seat0 tty2" gives "tty2", and "seat0" is used when it
  // stands alone.
  for (std::size_t i = 3; i < fields.size() && !tty; ++i) {
    if (char_count(fields[i]) >= 4 && fields[i].substr(0, 4) == "seat") tty = fields[i];
  }
  if (tty) session.tty = sanitize_remote_text_optional(*tty);
  return session;
}

HostStats parse_host_stats(std::string_view text, std::int64_t sampled_at_ms) {
  auto sections = split_metrics_sections(text);
  HostStats stats;
  for (auto line : metrics_section(sections, "os")) {
    auto cleaned = sanitize_remote_text(line);
    if (!cleaned.empty()) {
      stats.os = cleaned;
      break;
    }
  }
  stats.cpu = parse_cpu(metrics_section(sections, "stat"));
  stats.memory = parse_memory(metrics_section(sections, "mem"));
  stats.uptime_secs = parse_uptime(metrics_section(sections, "uptime"));
  stats.network = parse_network(metrics_section(sections, "net"));
  for (auto line : metrics_section(sections, "who")) {
    if (stats.sessions.size() >= kMaxSessions) break;
    if (auto session = parse_who_line(line)) stats.sessions.push_back(std::move(*session));
  }
  // The loginctl lines are a substitute for an empty who list, not an addition, so a login seen by
  // both is not listed twice.
  if (stats.sessions.empty()) {
    for (auto line : metrics_section(sections, "loginctl")) {
      if (stats.sessions.size() >= kMaxSessions) break;
      if (auto session = parse_loginctl_line(line)) stats.sessions.push_back(std::move(*session));
    }
  }
  auto df = metrics_section(sections, "df");
  // Searches from the bottom, so the last readable line supplies the disk.
  for (auto it = df.rbegin(); it != df.rend(); ++it) {
    if (auto disk = parse_df_line(*it)) {
      stats.disk = std::move(disk);
      break;
    }
  }
  // One readable figure is enough, but disk and sessions do not count towards it.
  stats.supported =
      stats.os == "Linux" && (stats.cpu || stats.memory || stats.network || stats.uptime_secs);
  stats.sampled_at_ms = sampled_at_ms;
  return stats;
}

// Every key is written each time, with null for a figure that is absent, so a consumer can tell
// "unknown" from zero.
ojson HostStats::to_json() const {
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? ojson(*text) : ojson(nullptr);
  };
  ojson out;
  out["os"] = os;
  out["supported"] = supported;
  out["cpu"] = cpu ? ojson{{"total", cpu->total}, {"idle", cpu->idle}} : ojson(nullptr);
  out["memory"] = memory
                      ? ojson{{"totalKb", memory->total_kb}, {"availableKb", memory->available_kb}}
                      : ojson(nullptr);
  out["network"] = network ? ojson{{"rxBytes", network->rx_bytes}, {"txBytes", network->tx_bytes}}
                           : ojson(nullptr);
  out["uptimeSecs"] = uptime_secs ? ojson(*uptime_secs) : ojson(nullptr);
  ojson list = ojson::array();
  for (const auto& session : sessions) {
    list.push_back(ojson{{"user", session.user},
                         {"tty", optional_text(session.tty)},
                         {"from", optional_text(session.from)},
                         {"since", optional_text(session.since)}});
  }
  out["sessions"] = list;
  out["disk"] = disk ? ojson{{"mount", disk->mount},
                             {"totalKb", disk->total_kb},
                             {"usedKb", disk->used_kb},
                             {"availableKb", disk->available_kb},
                             {"usePercent", disk->use_percent}}
                     : ojson(nullptr);
  out["sampledAtMs"] = sampled_at_ms;
  return out;
}

}  // namespace pel
