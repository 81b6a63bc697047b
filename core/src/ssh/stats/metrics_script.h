// The shell script that prints a host's metrics under section markers; it is fed to
// "/bin/sh -s" on the server, byte for byte as written here.
#pragma once

#include <string_view>

namespace pel {

inline constexpr std::string_view kMetricsScript = R"SCRIPT({
LC_ALL=C
export LC_ALL
echo
echo @@os
uname -s 2>/dev/null
echo @@stat
head -n 1 /proc/stat 2>/dev/null
echo @@mem
grep -E '^(MemTotal|MemAvailable):' /proc/meminfo 2>/dev/null
echo @@uptime
cat /proc/uptime 2>/dev/null
echo @@df
df -Pk / 2>/dev/null | tail -n 1
echo @@net
cat /proc/net/dev 2>/dev/null
w=$(who 2>/dev/null)
echo @@who
[ -n "$w" ] && printf '%s\n' "$w"
echo @@loginctl
[ -z "$w" ] && loginctl list-sessions --no-legend --no-pager 2>/dev/null
echo @@end
} </dev/null 2>/dev/null
)SCRIPT";

}  // namespace pel
