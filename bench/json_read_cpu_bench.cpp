// Processor time of the strict reader on valid texts, beside nlohmann's plain parse of the same
// bytes in the same run: our own files (read without a bound) and answers of the service (read
// under the bound their size limit gives). Each figure is the best of several rounds of the
// process's user and system time, divided by the readings in a round.
//
//   pellmora_bench_json_read_cpu [rounds]      (5 by default)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "api/api_client.h"
#include "bench_timing.h"
#include "util/json_read.h"

namespace {

double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return pel::bench::seconds_of(usage.ru_utime) + pel::bench::seconds_of(usage.ru_stime);
}

// Milliseconds of processor time per call: the best of `rounds` rounds of `calls` calls.
double best_millis(int rounds, int calls, const std::function<void()>& work) {
  double best = 1e12;
  for (int round = 0; round < rounds; ++round) {
    const double start = processor_seconds();
    for (int call = 0; call < calls; ++call) work();
    best = std::min(best, (processor_seconds() - start) / calls * 1000);
  }
  return best;
}

std::string short_strings(std::size_t bytes) {
  std::string out = "[";
  for (std::size_t i = 0; out.size() < bytes; ++i) out += "\"host-" + std::to_string(i) + "\",";
  return out + "\"end\"]";
}

std::string host_records(int count) {
  nlohmann::ordered_json hosts = nlohmann::ordered_json::array();
  for (int i = 0; i < count; ++i) {
    hosts.push_back({{"alias", "web-" + std::to_string(i)},
                     {"port", 22 + i % 100},
                     {"tags", {"prod", "eu"}},
                     {"color", nullptr},
                     {"pinned", i % 2 == 0}});
  }
  return nlohmann::ordered_json{{"version", 1}, {"hosts", hosts}}.dump(2) + "\n";
}

std::string ciphertext_page(int items, std::size_t bytes_each) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < items; ++i) {
    list.push_back({{"itemId", "3f2504e0-4f89-41d3-9a0c-0305e82c33" + std::to_string(10 + i)},
                    {"revision", 1},
                    {"ciphertext", std::string(bytes_each, 'A')}});
  }
  return nlohmann::ordered_json{{"items", list}, {"nextSeq", items}}.dump();
}

std::string booleans(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += i ? ",true" : "true";
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t answer_bound = pel::service_answer_memory_limit(pel::kServiceAnswerLimit);
  const std::size_t page_bound = pel::service_answer_memory_limit(pel::kItemAnswerLimit);
  struct Text {
    const char* name;
    std::string text;
    std::size_t bound;
  };
  const Text texts[] = {
      {"short strings, own file", short_strings(5 << 20), pel::kNoJsonMemoryLimit},
      {"host records, own file", host_records(20'000), pel::kNoJsonMemoryLimit},
      {"host records, an answer", host_records(20'000), page_bound},
      {"ciphertexts, an answer", ciphertext_page(4, 512 * 1024), answer_bound},
      {"ciphertexts, an item page", ciphertext_page(200, 300 * 1024), page_bound},
      {"booleans, an answer", booleans(110'000), answer_bound},
  };
  std::printf("%-28s %10s %14s %14s\n", "text", "KiB", "pellmora ms", "nlohmann ms");
  for (const auto& [name, text, bound] : texts) {
    const int calls = std::max<int>(1, static_cast<int>((16u << 20) / text.size()));
    try {
      (void)pel::parse_json_document(text, pel::kMaxJsonDepth, bound);
    } catch (const pel::JsonError& error) {
      std::printf("%-28s %10.0f  refused: %s\n", name, static_cast<double>(text.size()) / 1024,
                  error.what());
      continue;
    }
    const double reader = best_millis(rounds, calls, [&, &text = text, bound = bound] {
      (void)pel::parse_json_document(text, pel::kMaxJsonDepth, bound);
    });
    const double peer = best_millis(rounds, calls, [&, &text = text] {
      const auto value = nlohmann::json::parse(text);
      (void)value;
    });
    std::printf("%-28s %10.0f %14.1f %14.1f\n", name, static_cast<double>(text.size()) / 1024,
                reader, peer);
    std::fflush(stdout);
  }
  return 0;
}
