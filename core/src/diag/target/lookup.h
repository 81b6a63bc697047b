// Looking a target's host up to IP addresses with the system resolver, within 10 seconds, and
// racing a run's lookup against the run's cancellation.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/cancel_signal.h"
#include "lib/places.h"
#include "util/json_write.h"
#include "util/wakeup.h"

namespace pel {

inline constexpr std::chrono::seconds kLookupLimit{10};

// Each address once (same family and bytes), in the resolver's order; never empty.
using AddressList = std::vector<asio::ip::address>;

// The address a text of an IPv4 address (four decimal parts) or an IPv6 address (no brackets,
// no zone) stands for.
std::optional<asio::ip::address> ip_literal(const std::string& host);

// The addresses of `host`: an IP literal as it is, else the system resolver's answer. Throws
// resolve "could not resolve {host}: {detail}" when the resolver fails, answers nothing, or
// takes longer than 10 seconds (it then goes on in the background, its answer discarded).
asio::awaitable<AddressList> lookup_target(std::string host);

// The first address of `host`, or nothing when `cancel` stops the run first. `wakeup` is the
// run's own, which `cancel` is watched with. When both are ready at a wake-up, which one is
// taken is chosen at random.
asio::awaitable<std::optional<asio::ip::address>> resolve_or_cancel(std::string host,
                                                                    const CancelReceiver& cancel,
                                                                    std::shared_ptr<Wakeup> wakeup);

// The answer of diag_resolve: {target, host, port, addresses}.
asio::awaitable<ojson> diag_resolve(const Places& places, std::string target);

}  // namespace pel
