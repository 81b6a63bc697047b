/*
 * Turns run events and summaries into JSON text by appending to one string, without building a
 * document tree. diag_event_serialize opens the object, lets the visitor write the members of
 * whichever event the variant holds, and closes it. The order of the key calls is therefore the
 * key order in the output. Summaries go through one shared writer, so the nested and the
 * standalone form have the same layout.
 */
#include "diag/diag_events.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace pel {

namespace {

// Appends values in JSON form to one text.
class JsonText {
 public:
  // Puts a comma before each key except the first since open(). The caller must append exactly one
  // value next, or the text is no longer valid JSON.
  JsonText& key(std::string_view name) {
    out_ += first_ ? "" : ",";
    first_ = false;
    text(name);
    out_ += ':';
    return *this;
  }
  void text(std::string_view value) {
    // The replace handler substitutes invalid UTF-8 with U+FFFD; the default handler would throw,
    // and one odd byte in an error message would lose the whole event.
    out_ += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  void optional_text(const std::optional<std::string>& value) {
    if (value) {
      text(*value);
    } else {
      out_ += "null";
    }
  }
  void integer(std::uint64_t value) { out_ += std::to_string(value); }
  void signed_integer(std::int64_t value) { out_ += std::to_string(value); }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  // The shortest text that reads back to the same double, with ".0" after a whole number; an
  // absent or non-finite value is null.
  void number(std::optional<double> value) {
    // JSON has no notation for NaN or infinity, so both are written like a missing value.
    if (!value || !std::isfinite(*value)) {
      out_ += "null";
      return;
    }
    // The shortest form of a double takes at most 24 characters, so the conversion fits and the
    // error result needs no check.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *value);
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    out_ += digits;
    // 12 is printed as "12" and becomes "12.0"; 0.5 already has a point, and 1e+30 has an
    // exponent, so both stay as they are.
    if (digits.find_first_of(".e") == std::string_view::npos) out_ += ".0";
  }
  void raw(std::string_view json) { out_ += json; }
  void open() {
    out_ += '{';
    first_ = true;
  }
  void close() {
    out_ += '}';
    // A nested object is itself a member of the outer one, so the next outer key needs a comma.
    // Without this reset of what open() set, an empty nested object would leave it out.
    first_ = false;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

void write_summary(JsonText& json, const DiagSummary& summary) {
  json.open();
  json.key("sent").integer(summary.sent);
  json.key("received").integer(summary.received);
  json.key("lossPct").number(summary.loss_pct);
  json.key("minMs").number(summary.min_ms);
  json.key("avgMs").number(summary.avg_ms);
  json.key("maxMs").number(summary.max_ms);
  json.key("jitterMs").number(summary.jitter_ms);
  json.close();
}

// Writes members only; the surrounding braces come from diag_event_serialize. Each variant
// alternative needs an overload here, or std::visit does not compile.
struct EventWriter {
  JsonText& json;

  void summary_event(std::string_view type, const DiagSummary& summary) {
    json.key("type").text(type);
    json.key("summary");
    write_summary(json, summary);
  }

  void operator()(const diag_event::Probe& event) {
    json.key("type").text("probe");
    json.key("seq").integer(event.seq);
    json.key("rttMs").number(event.rtt_ms);
    json.key("ttl");
    if (event.ttl) {
      json.integer(*event.ttl);
    } else {
      json.raw("null");
    }
    json.key("address").text(event.address);
  }
  void operator()(const diag_event::Hop& event) {
    json.key("type").text("hop");
    json.key("hop").integer(event.hop);
    json.key("address").optional_text(event.address);
    json.key("rttMs").raw("[");
    // Array elements do not pass through key(), so their commas are set here: a reply of 1.5 ms
    // followed by a lost one gives [1.5,null], and no probes give [].
    for (std::size_t i = 0; i < event.rtt_ms.size(); ++i) {
      if (i > 0) json.raw(",");
      json.number(event.rtt_ms[i]);
    }
    json.raw("]");
  }
  void operator()(const diag_event::Tcp& event) {
    json.key("type").text("tcp");
    json.key("seq").integer(event.seq);
    json.key("ok").boolean(event.ok);
    json.key("rttMs").number(event.rtt_ms);
    json.key("error").optional_text(event.error);
  }
  void operator()(const diag_event::Summary& event) { summary_event("summary", event.summary); }
  void operator()(const diag_event::State& event) {
    json.key("type").text("state");
    json.key("state").text(probe_state_name(event.state));
    json.key("initial").boolean(event.initial);
    json.key("at").signed_integer(event.at);
  }
  void operator()(const diag_event::Done& event) { summary_event("done", event.summary); }
  void operator()(const diag_event::Error& event) {
    json.key("type").text("error");
    json.key("kind").text(event.kind);
    json.key("message").text(event.message);
  }
};

}  // namespace

std::string_view probe_state_name(ProbeState state) {
  switch (state) {
    case ProbeState::up:
      return "up";
    case ProbeState::down:
      return "down";
    case ProbeState::unknown:
      break;
  }
  return "unknown";
}

std::string diag_event_serialize(const DiagEvent& event) {
  JsonText json;
  json.open();
  std::visit(EventWriter{json}, event);
  json.close();
  return json.take();
}

std::string summary_serialize(const DiagSummary& summary) {
  JsonText json;
  write_summary(json, summary);
  return json.take();
}

diag_event::Error diag_error_event(const AppError& error) {
  return {std::string(error.kind()), error.message()};
}

}  // namespace pel
