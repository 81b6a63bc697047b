// Starting and stopping the folder watches the page asks for, and turning each batch of
// changes into one channel message.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "fs/watch/folder_watcher.h"
#include "fs/watchers.h"
#include "lib/channel.h"

namespace pel {

// Watches the folder the text names (resolved with check_local_path) and answers the new id.
// Fails with other "watch: {}" when no notifier can be made and "watch {folder}: {}" when the
// folder cannot be watched. A watch whose page is gone (a send fails or the channel reports
// it closed) removes itself.
std::uint32_t start_folder_watch(const std::shared_ptr<Watchers>& watchers, std::string_view path,
                                 ChannelPtr channel);

// Stops and forgets the watch; an id that names none is ignored.
void stop_folder_watch(Watchers& watchers, std::uint32_t id);

// {"type":"changed"} for a batch, {"type":"error","message":...} for an error; answers whether
// the page received it.
bool watch_event_emit(Channel& channel, const WatchReport& report);

}  // namespace pel
