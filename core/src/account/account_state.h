// The managed state of the sign-in in progress.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/loopback/loopback.h"
#include "lib/channel.h"
#include "util/async_mutex.h"
#include "util/one_shot.h"

namespace pel {

// How long a sign-in waits for the browser to come back.
inline constexpr std::chrono::minutes kBrowserWaitMinutes{5};

// Where the news of each opening of a sign-in's page goes: the sign-in's channel, until the
// sign-in stops waiting for the browser. Each message is sent under `lock`, so that news told
// from other threads (a browser that ended in failure) keeps its place among the sign-in's own.
struct SignInPageNews {
  std::mutex lock;
  ChannelPtr channel;
};

struct AccountState {
  // The authorize address of the sign-in that waits, for opening it again, and where the news
  // of such an opening goes.
  std::mutex pending_address_lock;
  std::optional<std::string> pending_address;
  std::shared_ptr<SignInPageNews> pending_news;
  // Fired or dropped: the waiting sign-in ends with cancelled.
  std::mutex pending_cancel_lock;
  std::optional<OneShotSender<bool>> pending_cancel;
  // Held by a running sign-in from just after it cancelled its predecessor.
  AsyncMutex sign_in_lock;
  // Tests shorten these; nothing else changes them.
  std::chrono::milliseconds browser_wait = kBrowserWaitMinutes;
  LoopbackLimits loopback_limits;
};

}  // namespace pel
