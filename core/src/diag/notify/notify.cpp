/*
 * Builds the English or Russian sentence that announces a target coming up or going down, and
 * shows it as a desktop notification. notification_text picks the wording by the kind of subject
 * and depends on nothing but its arguments. notify_desktop moves the host, the places and the text
 * into a job on the blocking pool, where notify_job reads the settings and then calls the host.
 */
#include "diag/notify/notify.h"

#include <asio/post.hpp>

#include "stores/app_settings.h"
#include "util/failure_log.h"
#include "util/runtime.h"

namespace pel {

namespace {

std::string tcp_text(const TcpSubject& subject, bool up, bool english) {
  std::string label =
      subject.ssh_port ? (english ? "SSH port" : "SSH-порт") : (english ? "Port" : "Порт");
  const std::string port = std::to_string(subject.port);
  // A colon in the target marks an IPv6 literal, which needs brackets to keep the port apart:
  // 2001:db8::1 with port 22 gives [2001:db8::1]:22.
  std::string endpoint = subject.target.find(':') != std::string::npos
                             ? "[" + subject.target + "]:" + port
                             : subject.target + ":" + port;
  if (up) return label + " " + endpoint + (english ? " is open again" : " снова открыт");
  return label + " " + endpoint + (english ? " stopped responding" : " перестал отвечать");
}

std::string ping_text(const PingSubject& subject, bool up, bool english) {
  if (up) return subject.label + (english ? " is answering ping again" : " снова отвечает на ping");
  return subject.name + (english ? " stopped responding" : " перестал отвечать");
}

}  // namespace

std::string notification_text(const NotifySubject& subject, ProbeState state, bool english) {
  // Every state but up gets the wording for down, so a state still unknown must not be passed.
  const bool up = state == ProbeState::up;
  if (const auto* tcp = std::get_if<TcpSubject>(&subject)) return tcp_text(*tcp, up, english);
  return ping_text(std::get<PingSubject>(subject), up, english);
}

void notify_job(Host& host, const Places& places, const std::string& text) {
  bool allowed = true;
  try {
    allowed = app_settings_store(places.app_data()).read().settings.notifications_system;
  } catch (...) {
    // No data folder or an unreadable settings file: the notification is shown.
    log_passed_failure("notification settings not read");
  }
  if (!allowed) return;
  try {
    host.send_notification({kNotificationTitle, text});
  } catch (...) {
    // A desktop that refuses the notification does not concern the run.
    log_passed_failure("desktop notification not shown");
  }
}

void notify_desktop(std::shared_ptr<Host> host, Places places, std::string text) {
  asio::post(Runtime::instance().blocking_pool(),
             [host = std::move(host), places = std::move(places), text = std::move(text)] {
               notify_job(*host, places, text);
             });
}

}  // namespace pel
