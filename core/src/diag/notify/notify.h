// Desktop notifications of diagnostics runs: the texts that announce a target coming up or going
// down (English and Russian), and the job that shows one unless the app settings turn
// notifications off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "diag/diag_events.h"
#include "lib/host.h"
#include "lib/places.h"

namespace pel {

inline constexpr const char* kNotificationTitle = "Pellmora";

// What the texts of a ping run name: the target, and the target with the probed address.
struct PingSubject {
  std::string name;
  std::string label;
};
// What the texts of a TCP run name; `ssh_port` when the port is the target's own SSH port.
struct TcpSubject {
  std::string target;
  std::uint16_t port = 0;
  bool ssh_port = false;
};
using NotifySubject = std::variant<PingSubject, TcpSubject>;

// The text for a change to `state` (up or down) in the language asked for.
std::string notification_text(const NotifySubject& subject, ProbeState state, bool english);

// Reads the app settings in the app data folder of `places` and shows the notification unless
// they turn notifications off; a missing or unreadable settings file or an unknown folder counts
// as allowing them. Blocking; never fails.
void notify_job(Host& host, const Places& places, const std::string& text);

// Starts notify_job on the blocking pool and returns at once.
void notify_desktop(std::shared_ptr<Host> host, Places places, std::string text);

}  // namespace pel
