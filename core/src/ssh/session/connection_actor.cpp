#include "ssh/session/connection_actor.h"

#include <libssh/server.h>  // ssh_send_keepalive is declared here but serves clients too
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <thread>

#include "ssh/session/keepalive.h"
#include "util/unique_fd.h"

namespace pel {

using Clock = std::chrono::steady_clock;

struct SshConnection::Core {
  ConnectRequest request;
  UniqueFd wake_fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::optional<OneShotSender<std::optional<AppError>>> connected;

  mutable std::mutex lock;
  mutable std::condition_variable finished_changed;
  std::deque<Job> jobs;
  std::vector<std::shared_ptr<ConnectionService>> new_services;
  std::vector<OneShotSender<bool>> disconnect_waiters;
  bool stop_requested = false;
  bool finished = false;

  std::atomic<bool> closed{false};
  std::atomic<std::uint64_t> passes{0};
  std::atomic<std::uint32_t> session_id{0};
  // libssh keeps a pointer to these for as long as the session lives.
  ssh_counter_struct sent{};
  ssh_counter_struct received{};

  void run();
  void serve(SshTransport& transport, Clock::time_point handshake_end);
  void finish();
  // Called with `lock` held.
  void wake_up() const {
    if (!wake_fd.valid()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd.get(), &one, sizeof one);
  }
};

namespace {

// The wake-up is taken back only at the top of a pass, never inside libssh's poll: libssh polls
// the whole event (this descriptor too) from within channel calls made during the pass, and a
// wake-up consumed there would be lost for the sleep that follows.
int leave_wake_fd(socket_t, int, void*) {
  return 0;
}

void drain_wake_fd(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

// libssh's keep-alive call doubles as the collector of the previous request's reply and then
// sends nothing; a second call makes sure one is on its way unless the last is still unanswered.
void send_keepalive(ssh_session session) {
  ssh_send_keepalive(session);
  ssh_send_keepalive(session);
}

bool connection_stands(ssh_session session) {
  return ssh_is_connected(session) != 0 &&
         (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

}  // namespace

void SshConnection::Core::run() {
  std::optional<SshTransport> transport;
  std::optional<AppError> failure;
  try {
    transport.emplace(connect_session(request));
  } catch (...) {
    failure = to_app_error(std::current_exception());
  }
  if (failure) {
    // Everything of a failed attempt is gone before the caller hears of it.
    closed = true;
    transport.reset();
    finish();
    connected->send(std::move(failure));
    return;
  }
  const auto handshake_end = Clock::now();
  connected->send(std::nullopt);
  connected.reset();
  serve(*transport, handshake_end);
  closed = true;
  transport.reset();
  finish();
}

void SshConnection::Core::serve(SshTransport& transport, Clock::time_point handshake_end) {
  ssh_session session = transport.session();
  ssh_set_counters(session, &sent, &received);
  SshEventHandle event(ssh_event_new());
  if (!event || ssh_event_add_session(event.get(), session) != SSH_OK ||
      ssh_event_add_fd(event.get(), wake_fd.get(), POLLIN, leave_wake_fd, nullptr) != SSH_OK) {
    return;
  }
  const auto& settings = request.settings;
  KeepAliveClock keepalive(
      keepalive_settings(settings.server_alive_interval, settings.server_alive_count_max,
                         request.timings.default_keepalive_interval),
      handshake_end);
  std::vector<std::shared_ptr<ConnectionService>> services;
  bool stop = false;
  while (true) {
    ++passes;
    // Armed before the queues are looked at: whatever is queued from here on leaves the
    // descriptor readable, so the sleep below returns at once instead of missing it.
    drain_wake_fd(wake_fd.get());
    const auto packets_before = received.in_packets;
    std::deque<Job> jobs_now;
    {
      std::lock_guard guard(lock);
      jobs_now.swap(jobs);
      for (auto& service : new_services) services.push_back(std::move(service));
      new_services.clear();
      stop = stop_requested;
    }
    for (auto& job : jobs_now) job(session);
    std::erase_if(services, [&](const auto& service) { return !service->pump(session); });
    if (stop || !connection_stands(session)) break;

    auto now = Clock::now();
    keepalive.observe(now, received.in_packets);
    const auto action = keepalive.due(now);
    if (action == KeepAliveClock::Action::give_up) break;
    if (action == KeepAliveClock::Action::send) {
      send_keepalive(session);
      keepalive.observe(now, received.in_packets);
    }

    auto wake_at = keepalive.next_check();
    for (const auto& service : services) {
      if (auto at = service->wake_at()) wake_at = std::min(wake_at, *at);
    }
    auto wait =
        std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - Clock::now()),
                   std::chrono::milliseconds(0), request.timings.idle_wake);
    // Every libssh call of the pass may have read packets for any channel (a reply, an end, a
    // window adjust) into libssh's own buffers, where the socket no longer shows them. A service
    // whose turn came before would sleep on them: every service gets another turn first, and
    // the loop sleeps only after a pass in which libssh took nothing in.
    if (received.in_packets != packets_before) wait = std::chrono::milliseconds(0);
    if (ssh_event_dopoll(event.get(), static_cast<int>(wait.count())) == SSH_ERROR &&
        !connection_stands(session)) {
      break;
    }
  }
  closed = true;
  for (const auto& service : services) service->connection_ended();
  ssh_event_remove_fd(event.get(), wake_fd.get());
  ssh_event_remove_session(event.get(), session);
  if (stop || connection_stands(session)) transport.disconnect();
}

void SshConnection::Core::finish() {
  std::deque<Job> dropped_jobs;
  std::vector<std::shared_ptr<ConnectionService>> dropped_services;
  std::vector<OneShotSender<bool>> waiters;
  {
    std::lock_guard guard(lock);
    finished = true;
    // Nothing wakes the thread any more; an ended session may linger in the registry a while.
    wake_fd.reset();
    dropped_jobs.swap(jobs);
    dropped_services.swap(new_services);
    waiters.swap(disconnect_waiters);
  }
  for (auto& service : dropped_services) service->connection_ended();
  // Dropping a job drops its answer slot: its caller hears notConnected.
  dropped_jobs.clear();
  for (auto& waiter : waiters) waiter.send(true);
  finished_changed.notify_all();
}

std::shared_ptr<SshConnection> SshConnection::start(ConnectRequest request) {
  auto core = std::make_shared<Core>();
  core->request = std::move(request);
  auto [sender, receiver] = make_one_shot<std::optional<AppError>>();
  core->connected.emplace(std::move(sender));
  std::shared_ptr<SshConnection> connection(new SshConnection(core));
  connection->connected_.emplace(std::move(receiver));
  ConnectionThreads::started();
  std::thread([core] {
    core->run();
    ConnectionThreads::ended();
  }).detach();
  return connection;
}

namespace {
std::mutex live_threads_lock;
std::condition_variable live_threads_changed;
std::size_t live_threads = 0;
}  // namespace

void ConnectionThreads::started() {
  std::lock_guard guard(live_threads_lock);
  ++live_threads;
}

void ConnectionThreads::ended() {
  std::lock_guard guard(live_threads_lock);
  --live_threads;
  live_threads_changed.notify_all();
}

bool ConnectionThreads::wait_all_ended(std::chrono::milliseconds timeout) {
  std::unique_lock guard(live_threads_lock);
  return live_threads_changed.wait_for(guard, timeout, [] { return live_threads == 0; });
}

SshConnection::~SshConnection() {
  std::lock_guard guard(core_->lock);
  if (core_->finished) return;
  core_->stop_requested = true;
  core_->wake_up();
}

asio::awaitable<void> SshConnection::wait_connected() {
  auto outcome = co_await connected_->receive();
  if (!outcome) throw AppError::other("background task failed: the connection thread ended");
  if (*outcome) throw **outcome;
}

bool SshConnection::is_closed() const {
  return core_->closed.load();
}

void SshConnection::set_session_id(std::uint32_t session_id) {
  core_->session_id = session_id;
}

std::uint32_t SshConnection::session_id() const {
  return core_->session_id.load();
}

void SshConnection::post(Job job) {
  std::lock_guard guard(core_->lock);
  if (core_->finished) return;  // the job's answer slot drops with it
  core_->jobs.push_back(std::move(job));
  core_->wake_up();
}

asio::awaitable<void> SshConnection::add_service(std::shared_ptr<ConnectionService> service) {
  bool taken = false;
  {
    std::lock_guard guard(core_->lock);
    if (!core_->finished && !core_->closed) {
      core_->new_services.push_back(std::move(service));
      core_->wake_up();
      taken = true;
    }
  }
  if (!taken) throw AppError::not_connected(session_id());
  co_return;
}

std::function<void()> SshConnection::waker() const {
  std::weak_ptr<Core> weak = core_;
  return [weak] {
    auto core = weak.lock();
    if (!core) return;
    std::lock_guard guard(core->lock);
    if (!core->finished) core->wake_up();
  };
}

asio::awaitable<void> SshConnection::disconnect() {
  auto [sender, receiver] = make_one_shot<bool>();
  {
    std::lock_guard guard(core_->lock);
    if (core_->finished) co_return;
    core_->disconnect_waiters.push_back(std::move(sender));
    core_->stop_requested = true;
    core_->wake_up();
  }
  co_await receiver.receive();
}

std::uint64_t SshConnection::passes() const {
  return core_->passes.load();
}

bool SshConnection::wait_finished(std::chrono::milliseconds timeout) const {
  std::unique_lock guard(core_->lock);
  return core_->finished_changed.wait_for(guard, timeout, [&] { return core_->finished; });
}

}  // namespace pel
