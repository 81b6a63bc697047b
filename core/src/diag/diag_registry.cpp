/*
 * Keeps the list of running diagnostics runs and converts their records to and from JSON.
 * register_run creates the record and a cancel signal together: the registry entry keeps the
 * sender, the caller gets the receiver. While the run works, record_probe updates the shared
 * record and diag_runs reads copies of it. unregister_run ends the listing.
 */
#include <vector>

#include "diag/diag_state.h"
#include "util/time.h"

namespace pel {

std::string_view diag_kind_name(DiagKind kind) {
  switch (kind) {
    case DiagKind::ping:
      return "ping";
    case DiagKind::traceroute:
      return "traceroute";
    case DiagKind::tcp:
      break;
  }
  return "tcp";
}

NotifyOptions NotifyOptions::from_json(const JsonValue& value) {
  NotifyOptions options;
  if (value.raw().is_object()) {
    options.on_up = read_member_or(value, "onUp", false);
    options.on_down = read_member_or(value, "onDown", false);
    options.stop_on_up = read_member_or(value, "stopOnUp", false);
    return options;
  }
  if (!value.raw().is_array()) value.fail_type("struct NotifyOptions");
  auto elements = value.elements();
  if (elements.size() > 3) {
    throw JsonError("invalid length " + std::to_string(elements.size()) +
                    ", expected fewer elements in array");
  }
  bool* fields[] = {&options.on_up, &options.on_down, &options.stop_on_up};
  // Array elements are matched by position, and the length check above keeps the index inside the
  // three fields. [true] sets only on_up, and [] leaves all three false.
  for (std::size_t i = 0; i < elements.size(); ++i) *fields[i] = elements[i].as_bool();
  return options;
}

ojson NotifyOptions::to_json() const {
  ojson out;
  out["onUp"] = on_up;
  out["onDown"] = on_down;
  out["stopOnUp"] = stop_on_up;
  return out;
}

ojson DiagRunRecord::to_json() const {
  ojson out;
  out["runId"] = run_id;
  out["kind"] = diag_kind_name(kind);
  out["target"] = target;
  // The key is present even without a port, as null, so every listed run has the same keys.
  out["port"] = port ? ojson(*port) : ojson(nullptr);
  out["startedAt"] = started_at;
  out["state"] = probe_state_name(state);
  out["notify"] = notify.to_json();
  out["sent"] = sent;
  out["received"] = received;
  return out;
}

DiagRunRecord DiagRun::snapshot() const {
  // Copying under the lock keeps sent, received and state from the same record_probe call; the
  // JSON is then built from the copy without holding it.
  std::lock_guard lock(lock_);
  return record_;
}

void DiagRun::record_probe(std::uint64_t sent, std::uint64_t received, ProbeState state) {
  std::lock_guard lock(lock_);
  record_.sent = sent;
  record_.received = received;
  record_.state = state;
}

RegisteredRun register_run(Diag& diag, DiagKind kind, std::string target,
                           std::optional<std::uint16_t> port, NotifyOptions notify) {
  DiagRunRecord record;
  record.kind = kind;
  record.target = std::move(target);
  record.port = port;
  record.started_at = now_ms();
  record.notify = notify;
  std::shared_ptr<DiagRun> run;
  // CancelReceiver has no default constructor, so an optional carries it out of the callback
  // below.
  std::optional<CancelReceiver> receiver;
  // After the counter wraps, an id may still belong to a live run: replacing that entry would
  // cancel the live run and let its end remove the new one, so the registry passes such ids over.
  auto id = diag.insert_new(
      [&](std::uint32_t new_id) {
        record.run_id = new_id;
        // Moves the record away, so the callback can serve one insertion only. The id has to be
        // written into the record before this.
        run = std::make_shared<DiagRun>(std::move(record));
        auto [sender, cancel] = make_cancel_signal();
        receiver.emplace(std::move(cancel));
        return DiagEntry{run, std::make_shared<CancelSender>(std::move(sender))};
      },
      Diag::kMaxRuns);
  if (!id) throw AppError::too_many_runs(Diag::kMaxRuns);
  return RegisteredRun{std::move(run), *id, std::move(*receiver)};
}

void unregister_run(Diag& diag, std::uint32_t id) {
  // The taken entry goes outside the registry lock: dropping its sender wakes the run's watchers.
  diag.take(id);
}

void diag_cancel(Diag& diag, std::uint32_t id) {
  // Only signals: the entry stays registered, and diag_runs goes on listing the run until
  // unregister_run takes it out.
  if (auto entry = diag.find(id)) entry->cancel->send(true);
}

ojson diag_runs(Diag& diag) {
  ojson out = ojson::array();
  // Each run is copied under its own lock, so figures of different runs may come from slightly
  // different moments.
  for (const auto& entry : diag.values()) out.push_back(entry.run->snapshot().to_json());
  return out;
}

}  // namespace pel
