// One SSH connection = one thread. The thread makes the connection, then owns the libssh
// session and everything on it, polling them without blocking on any one of them. Everyone else
// posts work into its queue and awaits the answer; libssh is never touched from another thread.
#pragma once

#include <libssh/libssh.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ssh/session/connect_session.h"
#include "util/app_error.h"
#include "util/one_shot.h"
#include "util/runtime.h"

namespace pel {

// Something that lives on a connection's thread beside the session (a terminal, the SFTP
// channel): it is given a turn on every pass of the loop.
class ConnectionService {
 public:
  virtual ~ConnectionService() = default;
  // Does whatever can be done without waiting. False when the service is finished; it is then
  // dropped.
  virtual bool pump(ssh_session session) = 0;
  // The latest moment the loop should wake up for this service, if it has one.
  virtual std::optional<std::chrono::steady_clock::time_point> wake_at() const {
    return std::nullopt;
  }
  // The connection ended (for any reason); the service is dropped right after.
  virtual void connection_ended() {}
};

// The connection threads are detached; a process that ends by returning from main (the tests)
// waits for them first, so none is still inside libssh or OpenSSL while their exit-time clean-up
// runs. The program itself ends with _exit and needs no such wait.
struct ConnectionThreads {
  static void started();
  static void ended();
  static bool wait_all_ended(std::chrono::milliseconds timeout);
};

class SshConnection {
 public:
  // Starts the thread, which makes the connection described by `request`.
  static std::shared_ptr<SshConnection> start(ConnectRequest request);
  // Dropping the last handle ends the connection.
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // Returns once authenticated; rethrows the failure of the attempt otherwise.
  asio::awaitable<void> wait_connected();

  // True once the connection has ended for any reason.
  bool is_closed() const;

  // The registry's id, named by notConnected when work arrives after the end.
  void set_session_id(std::uint32_t session_id);
  std::uint32_t session_id() const;

  // Runs `work` on the connection's thread with the live session and awaits its result. An
  // AppError thrown by the work passes through; a connection that ends first gives
  // notConnected.
  template <class T>
  asio::awaitable<T> run(std::function<T(ssh_session)> work);

  // Hands a service to the connection's thread; notConnected when the connection has ended.
  asio::awaitable<void> add_service(std::shared_ptr<ConnectionService> service);

  // A call that wakes the connection's thread for another pass (a service with new work).
  // It holds the connection weakly and does nothing once the connection has finished.
  std::function<void()> waker() const;

  // Asks the server to disconnect and waits until the thread has let go of the session. A
  // connection that already ended answers at once.
  asio::awaitable<void> disconnect();

  // How many passes the connection's loop has made: each wake-up is one (for tests).
  std::uint64_t passes() const;

  // Blocks until the thread has finished with the session (for tests and tools).
  bool wait_finished(std::chrono::milliseconds timeout) const;

  struct Core;

 private:
  using Job = std::function<void(ssh_session)>;
  explicit SshConnection(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  void post(Job job);

  std::shared_ptr<Core> core_;
  std::optional<OneShotReceiver<std::optional<AppError>>> connected_;
};

template <class T>
asio::awaitable<T> SshConnection::run(std::function<T(ssh_session)> work) {
  auto [sender, receiver] = make_one_shot<Settled<T>>();
  // The job owns the only sender: a job dropped unrun (the connection ended) reads as no answer.
  Job job = [work = std::move(work), answer = std::make_shared<OneShotSender<Settled<T>>>(
                                         std::move(sender))](ssh_session session) {
    auto call = [&] { return work(session); };
    answer->send(detail::capture_outcome(call));
  };
  post(std::move(job));
  auto outcome = co_await receiver.receive();
  if (!outcome) throw AppError::not_connected(session_id());
  co_return outcome->take();
}

}  // namespace pel
