// Calling a command and waiting for its one answer: for the invoke tool and the tests.
#pragma once

#include <chrono>
#include <future>
#include <string>

#include "lib/dispatcher.h"

namespace pel {

struct CallAnswer {
  enum class Kind { resolved, rejectedRecord, rejectedText, noAnswer };
  Kind kind = Kind::noAnswer;
  ojson value;            // resolved
  std::string written;    // resolved with an answer written as text: that text
  nlohmann::json record;  // rejectedRecord: the error record
  std::string text;       // rejectedText: the host's plain rejection

  bool ok() const { return kind == Kind::resolved; }
  // The error kind of a rejected record, else "".
  std::string error_kind() const;
  std::string error_message() const;
};

// Dispatches and gives the answer to come (unknown names are rejected as by the host).
std::future<CallAnswer> start_call(Dispatcher& dispatcher, const std::string& name,
                                   nlohmann::json args);

// Dispatches and blocks until the answer arrives (unknown names are rejected as by the host).
// Never call from a runtime worker thread.
CallAnswer call_and_wait(Dispatcher& dispatcher, const std::string& name, nlohmann::json args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace pel
