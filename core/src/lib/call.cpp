/*
 * Bridges the dispatcher's responder callbacks to a std::future. Each call gets a responder that
 * packs whichever answer arrives into a CallAnswer and fulfils its promise; start_call hands the
 * matching future to the caller. call_and_wait blocks on that future up to a time limit.
 */
#include "lib/call.h"

#include <future>

namespace pel {

namespace {
// The promise can be set once: a second answer would throw std::future_error.
class PromiseResponder : public Responder {
 public:
  std::future<CallAnswer> future() { return promise_.get_future(); }
  void resolve(const ojson& value) override {
    CallAnswer answer;
    answer.kind = CallAnswer::Kind::resolved;
    answer.value = value;
    promise_.set_value(std::move(answer));
  }
  void resolve_text(std::string json_text) override {
    CallAnswer answer;
    answer.kind = CallAnswer::Kind::resolved;
    // Parsed before the move below empties `json_text`, so the answer holds both forms.
    answer.value = ojson::parse(json_text);
    answer.written = std::move(json_text);
    promise_.set_value(std::move(answer));
  }
  void reject_record(const nlohmann::json& record) override {
    CallAnswer answer;
    answer.kind = CallAnswer::Kind::rejectedRecord;
    answer.record = record;
    promise_.set_value(std::move(answer));
  }
  void reject_text(const std::string& text) override {
    CallAnswer answer;
    answer.kind = CallAnswer::Kind::rejectedText;
    answer.text = text;
    promise_.set_value(std::move(answer));
  }

 private:
  std::promise<CallAnswer> promise_;
};
}  // namespace

std::string CallAnswer::error_kind() const {
  return kind == Kind::rejectedRecord ? record.value("kind", "") : "";
}
// A timed-out call gives "" here, just like a resolved one.
std::string CallAnswer::error_message() const {
  if (kind == Kind::rejectedText) return text;
  return kind == Kind::rejectedRecord ? record.value("message", "") : "";
}

std::future<CallAnswer> start_call(Dispatcher& dispatcher, const std::string& name,
                                   nlohmann::json args) {
  auto responder = std::make_shared<PromiseResponder>();
  auto future = responder->future();
  CommandPayload payload;
  payload.json = std::move(args);
  dispatcher.invoke_or_reject(name, std::move(payload), responder);
  return future;
}

CallAnswer call_and_wait(Dispatcher& dispatcher, const std::string& name, nlohmann::json args,
                         std::chrono::milliseconds timeout) {
  auto future = start_call(dispatcher, name, std::move(args));
  // A timeout does not cancel the command: its late answer lands in a promise nobody reads.
  if (future.wait_for(timeout) != std::future_status::ready) return CallAnswer{};
  return future.get();
}

}  // namespace pel
