/*
 * Turns a host into IP addresses without blocking the calling strand. A literal is answered on the
 * spot; other names go to the blocking pool, whose job leaves its result in a shared slot and
 * notifies the wakeup. One coroutine loop weighs that result, the time limit and an optional
 * cancellation at every wakeup, and both public lookups are thin layers over it. Resolver failures
 * travel as text through the slot and become exceptions only in the waiting coroutine.
 */
#include "diag/target/lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <cstring>
#include <mutex>
#include <variant>

#include "diag/target/target.h"
#include "platform/name_resolution.h"
#include "util/app_error.h"
#include "util/runtime.h"

namespace pel {

namespace {

using Clock = std::chrono::steady_clock;

// The answer of one lookup on the blocking pool: the addresses or the resolver's error text.
struct LookupSlot {
  // Guards answer, which a pool thread writes and the waiting coroutine reads.
  std::mutex lock;
  std::optional<std::variant<AddressList, std::string>> answer;
};

asio::ip::address address_of(const in_addr& raw) {
  // The raw bytes are already in network order, which is the order bytes_type expects, so no
  // swapping is needed.
  asio::ip::address_v4::bytes_type bytes;
  std::memcpy(bytes.data(), &raw, bytes.size());
  return asio::ip::address_v4(bytes);
}

// Without scope or flow label: the probes go to the address alone.
asio::ip::address address_of(const in6_addr& raw) {
  asio::ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), &raw, bytes.size());
  return asio::ip::address_v6(bytes);
}

std::optional<asio::ip::address> socket_address(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET)
    return address_of(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (address->sa_family == AF_INET6)
    return address_of(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return std::nullopt;
}

std::variant<AddressList, std::string> system_lookup(const std::string& host) {
  auto answer = platform::resolve_host(host, 0);
  if (auto* failure = std::get_if<platform::ResolveFailure>(&answer))
    return std::move(failure->text);
  AddressList addresses;
  for (const addrinfo* entry = std::get<platform::AddrInfoList>(answer).get(); entry != nullptr;
       entry = entry->ai_next) {
    auto address = socket_address(entry->ai_addr);
    // A resolver list can name an address more than once; only its first appearance is kept, so A,
    // B, A becomes A, B.
    if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end())
      addresses.push_back(*address);
  }
  // Turning an empty result into an error text is what lets callers rely on a list with at least
  // one address.
  if (addresses.empty()) return std::string("no addresses");
  return addresses;
}

// The lookup of `host` on the blocking pool; `wakeup` is notified when its answer is in `slot`.
void start_lookup(const std::string& host, std::shared_ptr<LookupSlot> slot,
                  std::shared_ptr<Wakeup> wakeup) {
  // The job owns copies of the host and both pointers, so it can finish after the waiting
  // coroutine has timed out or been cancelled.
  asio::post(Runtime::instance().blocking_pool(), [host, slot, wakeup] {
    auto answer = system_lookup(host);
    {
      std::lock_guard lock(slot->lock);
      slot->answer = std::move(answer);
    }
    // Notified only after the answer is stored and the lock released, so the woken coroutine finds
    // it in the slot.
    wakeup->notify();
  });
}

// Waits for the lookup of `host`, its 10 seconds, or (when given) the run's cancellation.
// Nothing means cancelled.
asio::awaitable<std::optional<AddressList>> lookup_or_cancel(std::string host,
                                                             const CancelReceiver* cancel,
                                                             std::shared_ptr<Wakeup> wakeup) {
  std::optional<AddressList> literal;
  if (auto address = ip_literal(host)) literal = AddressList{*address};
  auto slot = std::make_shared<LookupSlot>();
  if (!literal) start_lookup(host, slot, wakeup);
  auto executor = co_await asio::this_coro::executor;
  WakeTimer limit(executor, wakeup);
  limit.set(Clock::now() + kLookupLimit);

  for (;;) {
    // The lookup counts as ready with its answer or at its time limit.
    std::optional<std::variant<AddressList, std::string>> answer;
    if (literal) {
      answer = *literal;
    } else {
      std::lock_guard lock(slot->lock);
      // Copied out under the lock, which is then released before the coroutine can suspend.
      answer = slot->answer;
    }
    const bool lookup_ready = answer || limit.due();
    const bool cancelled = cancel != nullptr && cancel->stopped();
    // The draw happens only when both are ready: 0 takes the cancellation, 1 falls through to the
    // lookup. A lookup that hit its limit counts as ready too, so a cancelled run can still end in
    // the timeout error.
    if (cancelled && (!lookup_ready || randombytes_uniform(2) == 0)) co_return std::nullopt;
    if (lookup_ready) {
      // Reached only with an empty slot; an answer that is there when the limit falls due is still
      // used.
      if (!answer) throw AppError::resolve(host, "the DNS lookup timed out");
      if (auto* text = std::get_if<std::string>(&*answer)) throw AppError::resolve(host, *text);
      co_return std::get<AddressList>(std::move(*answer));
    }
    // The wakeup may be shared with other sources, so waking proves nothing and every condition is
    // checked again.
    co_await wakeup->wait();
  }
}

}  // namespace

// Text that inet_pton rejects, such as "1.2.3" or an address with a zone, is not a literal and
// goes to the resolver.
std::optional<asio::ip::address> ip_literal(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return address_of(v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return address_of(v6);
  return std::nullopt;
}

asio::awaitable<AddressList> lookup_target(std::string host) {
  auto wakeup = std::make_shared<Wakeup>();
  auto found = co_await lookup_or_cancel(host, nullptr, std::move(wakeup));
  // Without a cancel receiver the loop either returns a list or throws, so found holds a value
  // here.
  co_return std::move(*found);
}

asio::awaitable<std::optional<asio::ip::address>> resolve_or_cancel(
    std::string host, const CancelReceiver& cancel, std::shared_ptr<Wakeup> wakeup) {
  auto found = co_await lookup_or_cancel(host, &cancel, std::move(wakeup));
  if (!found) co_return std::nullopt;
  co_return found->front();
}

asio::awaitable<ojson> diag_resolve(const Places& places, std::string target_text) {
  DiagTarget target = co_await resolve_target(places, std::move(target_text));
  // The host is passed as a copy because the reply below still needs it.
  AddressList addresses = co_await lookup_target(target.host);
  ojson texts = ojson::array();
  for (const auto& address : addresses) texts.push_back(address.to_string());
  ojson out;
  out["target"] = target.target;
  out["host"] = target.host;
  out["port"] = target.port;
  out["addresses"] = std::move(texts);
  co_return out;
}

}  // namespace pel
