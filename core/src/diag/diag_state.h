// The managed state of the running diagnostics runs: the registry of at most four runs, each with
// its record and the sending side of its cancel signal, under ids counted from 1.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "diag/cancel_signal.h"
#include "diag/diag_events.h"
#include "util/id_registry.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace pel {

enum class DiagKind { ping, traceroute, tcp };

std::string_view diag_kind_name(DiagKind kind);

struct NotifyOptions {
  bool on_up = false;
  bool on_down = false;
  bool stop_on_up = false;

  // An object with any of onUp, onDown, stopOnUp (missing ones false, others ignored), or an
  // array of at most three booleans in that order.
  static NotifyOptions from_json(const JsonValue& value);
  ojson to_json() const;
};

// What `diag_runs` lists of one run.
struct DiagRunRecord {
  std::uint32_t run_id = 0;
  DiagKind kind = DiagKind::tcp;
  std::string target;
  std::optional<std::uint16_t> port;
  std::int64_t started_at = 0;
  ProbeState state = ProbeState::unknown;
  NotifyOptions notify;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;

  // Keys runId, kind, target, port, startedAt, state, notify, sent, received.
  ojson to_json() const;
};

// One running run, shared by its registry entry and its task.
class DiagRun {
 public:
  explicit DiagRun(DiagRunRecord record) : record_(std::move(record)) {}

  DiagRunRecord snapshot() const;
  // The run's counters and state after a probe.
  void record_probe(std::uint64_t sent, std::uint64_t received, ProbeState state);

 private:
  mutable std::mutex lock_;
  DiagRunRecord record_;
};

struct DiagEntry {
  std::shared_ptr<DiagRun> run;
  // Shared so a cancel can signal outside the registry lock; the run stops once the entry and
  // any such copy are gone.
  std::shared_ptr<CancelSender> cancel;
};

class Diag : public IdRegistry<DiagEntry> {
 public:
  static constexpr std::size_t kMaxRuns = 4;

  Diag() : IdRegistry(1) {}
};

struct RegisteredRun {
  std::shared_ptr<DiagRun> run;
  std::uint32_t id = 0;
  CancelReceiver cancel;
};

// Registers a new run under the next free id (ids wrap at 2^32 and skip ids still registered),
// or throws tooManyRuns when four are registered (the counter then does not move).
RegisteredRun register_run(Diag& diag, DiagKind kind, std::string target,
                           std::optional<std::uint16_t> port, NotifyOptions notify);
void unregister_run(Diag& diag, std::uint32_t id);

// Signals the run of that id, if there is one.
void diag_cancel(Diag& diag, std::uint32_t id);
// The registered runs by ascending id.
ojson diag_runs(Diag& diag);

}  // namespace pel
