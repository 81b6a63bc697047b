/*
 * Stands in for real panel views by writing each operation as a line of text into the host's call
 * list and keeping just enough state to answer questions. Opening a view notes the call, checks
 * and reserves the label, and then stores the view; closing it frees the label. Views share the
 * host's call list, failure set and labels, while each guards its own URL with its own lock. The
 * fire methods run the handlers given at opening directly on the caller's thread, with no lock
 * held.
 */
#include "lib/memory_panel_host.h"

#include <algorithm>
#include <sstream>

namespace pel {

namespace {

// A rectangle at 10,20 that is 300 wide and 400 high becomes "10,20,300x400", the form that
// expected call texts must match exactly.
std::string rect_text(const PanelRect& rect) {
  std::ostringstream out;
  out << rect.x << "," << rect.y << "," << rect.width << "x" << rect.height;
  return out.str();
}

}  // namespace

MemoryPanelView::MemoryPanelView(MemoryPanelHost& host, std::string label, std::string url,
                                 PanelHandlers handlers)
    : host_(host), label_(std::move(label)), url_(std::move(url)), handlers_(std::move(handlers)) {}

// The call is noted before the failure check, so a failing operation still appears in the call
// list. A view labelled "panel" that is hidden gives "panel hide", without a trailing space
// because the detail is empty. With may_fail false the failure set is not consulted.
void MemoryPanelView::record(const std::string& operation, const std::string& detail,
                             bool may_fail) {
  host_.note(label_ + " " + operation + (detail.empty() ? "" : " " + detail));
  if (may_fail && host_.fails(operation))
    throw PanelHostError(PanelHostError::Kind::other, "fake " + operation + " failure");
}

void MemoryPanelView::show() {
  record("show", "", false);
}
void MemoryPanelView::hide() {
  record("hide", "", false);
}
void MemoryPanelView::set_bounds(const PanelRect& rect) {
  record("set_bounds", rect_text(rect), false);
}
void MemoryPanelView::clear_browsing_data() {
  record("clear_browsing_data", "", false);
}

void MemoryPanelView::close() {
  // Must finish before the guard below, because recording takes the host's lock itself.
  record("close", "", false);
  std::lock_guard lock(host_.lock_);
  // Frees the label for a later open; the view object stays in the host's list, so views() still
  // returns it.
  host_.labels_.erase(label_);
}

void MemoryPanelView::navigate(const std::string& url) {
  record("navigate", url, true);
  // Reached only if recording did not throw, so a failed navigation leaves the old URL in place.
  set_url(url);
}

void MemoryPanelView::reload() {
  record("reload", "", true);
}

void MemoryPanelView::run_script(const std::string& script) {
  record("run_script", script, true);
}

std::string MemoryPanelView::current_url() {
  // Unlike the other operations, this one is not noted in the call list.
  if (host_.fails("current_url"))
    throw PanelHostError(PanelHostError::Kind::other, "fake current_url failure");
  std::lock_guard lock(lock_);
  return url_;
}

void MemoryPanelView::set_url(std::string url) {
  std::lock_guard lock(lock_);
  url_ = std::move(url);
}

void MemoryPanelView::fire_load(PanelLoadEvent event, const std::string& url) {
  if (handlers_.page_load) handlers_.page_load(event, url);
}

void MemoryPanelView::fire_title(const std::string& title) {
  if (handlers_.title) handlers_.title(title);
}

void MemoryPanelView::fire_page(const std::string& url) {
  // The URL is set first, so a page_load handler that asks for current_url() already sees the new
  // page.
  set_url(url);
  fire_load(PanelLoadEvent::started, url);
  fire_load(PanelLoadEvent::finished, url);
}

bool MemoryPanelView::fire_navigation(const std::string& url, PanelFrame frame) {
  // Only reports the handler's answer; the view's URL stays as it was even when the answer is
  // true.
  return !handlers_.navigation || handlers_.navigation(url, frame);
}

void MemoryPanelView::fire_new_window(const std::string& url) {
  if (handlers_.new_window) handlers_.new_window(url);
}

bool MemoryPanelView::fire_download(const std::string& url) {
  return !handlers_.download || handlers_.download(url);
}

// Reserves the label for a new view. The check and the insertion share one lock, so two opens with
// the same label cannot both succeed. A failing operation or refused child throws before the label
// is touched, which leaves it free for another attempt, such as open_window after a refused
// open_child.
void MemoryPanelHost::check_open(const std::string& operation, const std::string& label,
                                 bool child) {
  std::lock_guard lock(lock_);
  if (failing_.contains(operation) || (child && refuse_children_))
    throw PanelHostError(PanelHostError::Kind::other, "fake " + operation + " failure");
  if (labels_.contains(label))
    throw PanelHostError(PanelHostError::Kind::labelTaken,
                         "a webview with label `" + label + "` already exists");
  labels_.insert(label);
}

std::shared_ptr<PanelWebview> MemoryPanelHost::open_child(std::string_view parent,
                                                          std::string_view label,
                                                          const std::string& url,
                                                          const PanelRect& rect,
                                                          PanelHandlers handlers) {
  const std::string name(label);
  // Noted before the check, so refused attempts are recorded too.
  note(name + " open_child " + std::string(parent) + " " + rect_text(rect) + " " + url);
  check_open("open_child", name, true);
  auto view = std::make_shared<MemoryPanelView>(*this, name, url, std::move(handlers));
  // Locked only now, since note() and check_open() each take this mutex themselves.
  std::lock_guard lock(lock_);
  views_.push_back(view);
  return view;
}

std::shared_ptr<PanelWebview> MemoryPanelHost::open_window(
    const PanelWindowOptions& options, const std::string& url, PanelHandlers handlers,
    std::function<void(WindowEvent)> window_events) {
  note(options.label + " open_window " + options.title + " " +
       rect_text({0, 0, options.width, options.height}) + " " + url);
  check_open("open_window", options.label, false);
  auto view = std::make_shared<MemoryPanelView>(*this, options.label, url, std::move(handlers));
  std::lock_guard lock(lock_);
  views_.push_back(view);
  // Reopening a closed window's label replaces the handler kept from the earlier window.
  window_events_[options.label] = std::move(window_events);
  return view;
}

void MemoryPanelHost::fail(const std::string& operation) {
  std::lock_guard lock(lock_);
  failing_.insert(operation);
}

void MemoryPanelHost::refuse_children() {
  std::lock_guard lock(lock_);
  refuse_children_ = true;
}

void MemoryPanelHost::take_label(const std::string& label) {
  std::lock_guard lock(lock_);
  // Adds neither a view nor a call; opening this label then throws labelTaken.
  labels_.insert(label);
}

std::vector<std::string> MemoryPanelHost::calls() const {
  std::lock_guard lock(lock_);
  return calls_;
}

bool MemoryPanelHost::wait_for_call(const std::string& call,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lock_);
  // Searches the whole history for the exact text, so a call made before the wait ends it at once.
  return changed_.wait_for(
      lock, timeout, [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
}

std::vector<std::shared_ptr<MemoryPanelView>> MemoryPanelHost::views() const {
  std::lock_guard lock(lock_);
  return views_;
}

std::function<void(WindowEvent)> MemoryPanelHost::window_events(const std::string& label) const {
  std::lock_guard lock(lock_);
  auto found = window_events_.find(label);
  // The empty function also comes back for a child view, since only open_window() stores a
  // handler; test it before calling.
  return found == window_events_.end() ? nullptr : found->second;
}

void MemoryPanelHost::note(const std::string& call) {
  {
    std::lock_guard lock(lock_);
    calls_.push_back(call);
  }
  changed_.notify_all();
}

bool MemoryPanelHost::fails(const std::string& operation) const {
  std::lock_guard lock(lock_);
  return failing_.contains(operation);
}

}  // namespace pel
