// Peak memory of reading one page message of a hostile shape, as the window's bridge reads it,
// with a wrong key, none and this run's key, beside nlohmann's plain parse of the same message
// (how the envelope was read before its key was checked) and python3's json module. The shapes:
// arrays nested 100,000 and 1,000,000 levels deep, 24 MiB of empty arrays, and those of the
// service answers' memory benchmark at 63 MiB (empty arrays, objects of one-character keys,
// small numbers, strings of 1 MiB, one huge number, one huge string, a long string that ends in a
// control byte or is left open, line breaks before a byte that is not JSON).
//
// Each reading runs in a process of its own under GNU time, which gives its peak resident size
// and its processor time: the reader holds the message's bytes as the bridge does (the script
// engine's copy, read from a file here), then reads it. Each peak is also given above the same
// reader's idle process; the bound is what a page's call may take to read (`kPageCallMemoryLimit`)
// above idle, and a refusal stays under 300 characters and is UTF-8 text. Every reader has an
// address-space guard of 4 GiB, so that a shape that would take the machine's memory ends with
// "over the guard" instead.
//
//   pellmora_bench_ipc_message_memory [MiB]      (the size of the large shapes; 63 by default)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/ipc_message.h"
#include "reader_run.h"
#include "util/text_checks.h"

namespace {

namespace fs = std::filesystem;
using namespace pel::bench;

constexpr std::size_t kMiB = 1024 * 1024;
// This run's key, as the bridge script would send it.
constexpr const char* kRunKey = "rA9(/.vL$3zQ{k]x&B2+";

constexpr std::size_t kLongMessageCharacters = 300;

std::string array_filling(const std::string& element, std::size_t bytes) {
  std::string out = "[";
  out.reserve(bytes + element.size() + 2);
  while (out.size() + element.size() + 2 <= bytes) {
    if (out.size() > 1) out += ',';
    out += element;
  }
  return out + "]";
}

std::string one_letter_keys_object() {
  std::string object = "{";
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    for (char c : {letter, static_cast<char>(letter - 'a' + 'A')}) {
      if (object.size() > 1) object += ',';
      object += std::string("\"") + c + "\":0";
    }
  }
  return object + "}";
}

struct Shape {
  const char* name;
  // The terminal input the message carries.
  std::function<std::string()> data;
};

std::vector<Shape> shapes(std::size_t bytes) {
  const std::size_t room = bytes - 128;
  return {
      {"100,000 levels", [] { return std::string(100'000, '[') + std::string(100'000, ']'); }},
      {"1,000,000 levels",
       [] { return std::string(1'000'000, '[') + std::string(1'000'000, ']'); }},
      {"24 MiB of []", [] { return array_filling("[]", 24 * kMiB); }},
      {"empty arrays", [=] { return array_filling("[]", room); }},
      {"one-char keys", [=] { return array_filling(one_letter_keys_object(), room); }},
      {"small numbers", [=] { return array_filling("0", room); }},
      {"1 MiB strings", [=] { return array_filling('"' + std::string(kMiB, 'x') + '"', room); }},
      {"one huge number", [=] { return std::string(room, '7'); }},
      {"one huge string", [=] { return '"' + std::string(room, 'x') + '"'; }},
      {"string, control", [=] { return '"' + std::string(room / 2, 'x') + "\x01\""; }},
      {"string, left open", [=] { return '"' + std::string(room / 2, 'x'); }},
      {"breaks, bad byte", [=] { return std::string(room, '\n') + '!'; }},
  };
}

std::string message_of(const std::string& key_member, const std::string& data) {
  return "{" + key_member + R"("command":"ssh_terminal_write","args":{"id":1,"data":)" + data +
         "}}";
}

// The reading process: the message's bytes as the bridge holds them, then the reader.
int read_message(const std::string& reader, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (reader == "idle") return kRead;
  const rlimit guard{kPeerGuard, kPeerGuard};
  setrlimit(RLIMIT_AS, &guard);
  if (reader == "pellmora") {
    try {
      pel::read_ipc_call(text, kRunKey, 1);
      return kRead;
    } catch (const pel::IpcRefusal& refusal) {
      return refusal_outcome(refusal.what(), kLongMessageCharacters);
    } catch (const std::bad_alloc&) {
      return kOverGuard;
    }
  }
  try {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_object() ? kRead : kRefused;
  } catch (const std::bad_alloc&) {
    return kOverGuard;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--read") return read_message(argv[2], argv[3]);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 63;
  if (mib == 0 || mib > 256) {
    std::fprintf(stderr, "the size is 1 to 256 MiB\n");
    return 2;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path scratch =
      fs::temp_directory_path() / ("ipc-message-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const std::string python_reader = python_json_reader();

  const auto [pellmora_idle, python_idle] = idle_peaks(self, scratch);
  const double bound = static_cast<double>(pel::kPageCallMemoryLimit) / kMiB;

  std::printf("Page messages; the large shapes of %zu MiB; a reading may take %.0f MiB\n", mib,
              bound);
  std::printf("Idle: %.0f MiB (pellmora, nlohmann), %.0f MiB (python3)\n", pellmora_idle,
              python_idle);
  std::printf("%-18s %-20s %-15s %10s %11s %9s %7s\n", "shape", "reader", "outcome", "peak MiB",
              "above idle", "seconds", "CPU s");
  std::fflush(stdout);
  bool all_within = true;
  const std::pair<const char*, std::string> keys[] = {
      {"pellmora, wrong key", R"("key":"AAAAAAAAAAAAAAAAAAAA",)"},
      {"pellmora, no key", ""},
      {"pellmora, right key", std::string(R"("key":")") + kRunKey + "\","},
  };
  for (const auto& shape : shapes(mib * kMiB)) {
    const std::string data = shape.data();
    const fs::path message = scratch / "message.json";
    std::size_t message_bytes = 0;
    for (const auto& [reader, key_member] : keys) {
      {
        const std::string text = message_of(key_member, data);
        message_bytes = text.size();
        std::ofstream(message, std::ios::binary) << text;
      }
      const auto reading =
          run_reader({self.string(), "--read", "pellmora", message.string()}, scratch / "time.txt");
      std::printf("%-18s %-20s %-15s %10.0f %11.0f %9.2f %7.2f\n", shape.name, reader,
                  outcome_text(reading.outcome), reading.peak_mib, reading.peak_mib - pellmora_idle,
                  reading.seconds, reading.cpu_seconds);
      std::fflush(stdout);
      all_within = all_within && (reading.outcome == kRefused || reading.outcome == kRead) &&
                   reading.peak_mib - pellmora_idle < bound;
    }
    // The peers read the message with the right key; any key is the same to them.
    const std::pair<const char*, std::vector<std::string>> peers[] = {
        {"nlohmann parse", {self.string(), "--read", "nlohmann", message.string()}},
        {"python3 json", {"/usr/bin/python3", "-c", python_reader, message.string()}},
    };
    for (const auto& [reader, command] : peers) {
      const auto reading = run_reader(command, scratch / "time.txt");
      const double idle = std::string(reader) == "python3 json" ? python_idle : pellmora_idle;
      std::printf("%-18s %-20s %-15s %10.0f %11.0f %9.2f %7.2f\n", shape.name, reader,
                  outcome_text(reading.outcome), reading.peak_mib, reading.peak_mib - idle,
                  reading.seconds, reading.cpu_seconds);
      std::fflush(stdout);
    }
    std::printf("%-18s (%.1f MiB of message)\n", "", static_cast<double>(message_bytes) / kMiB);
  }
  std::printf("Every reading within %.0f MiB above idle, and every refusal short text: %s\n", bound,
              all_within ? "yes" : "NO");
  fs::remove_all(scratch);
  return 0;
}
