// A command through the dispatcher as the window calls it, up to the reply text it would hand the
// page.
#pragma once

#include <cstdio>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/ipc_message.h"
#include "lib/dispatcher.h"

namespace pel::bench {

// The window's answer slot: the reply text's size, and nothing kept after.
class ReplyResponder : public Responder {
 public:
  std::future<std::size_t> reply_size() { return done_.get_future(); }
  void resolve(const ojson& value) override { done_.set_value(ipc_reply_ok(value).size()); }
  void resolve_text(std::string json_text) override {
    done_.set_value(ipc_reply_ok_text(std::move(json_text)).size());
  }
  void reject_record(const nlohmann::json& record) override {
    std::fprintf(stderr, "rejected: %s\n", record.dump().c_str());
    done_.set_value(0);
  }
  void reject_text(const std::string& text) override {
    std::fprintf(stderr, "rejected: %s\n", text.c_str());
    done_.set_value(0);
  }

 private:
  std::promise<std::size_t> done_;
};

// `command` with `args` through the dispatcher; the reply text's size in bytes, 0 when refused.
inline std::size_t reply_size(Dispatcher& dispatcher, const std::string& command,
                              nlohmann::json args) {
  auto responder = std::make_shared<ReplyResponder>();
  auto reply = responder->reply_size();
  CommandPayload payload;
  payload.json = std::move(args);
  dispatcher.invoke_or_reject(command, std::move(payload), std::move(responder));
  return reply.get();
}

}  // namespace pel::bench
