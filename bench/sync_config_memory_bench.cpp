// A vault of large config items (by default 80 include files near the editor's 1 MiB limit, a
// team's conf.d) read by a second device on the fake service on loopback, at the real answer
// limit of the change list; then idle sync runs of that device. Each run's peak memory is
// measured from this process's resident size just before it (free pages handed back first), and
// set against the synced config bytes: a run is good when it stays under 4 × those bytes +
// 64 MiB. Beside it, the most the run held at once through operator new, without what the
// allocator keeps besides. There is no peer that reads the same vault; the figure is the ratio.
//
//   pellmora_bench_sync_config_memory [ITEMS] [RUNS]
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "bench_timing.h"
#include "lib/language.h"
#include "platform/memory.h"
#include "ssh/config_file.h"
#include "sync/sync_cycle.h"
#include "sync_bench_device.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t now = live_bytes += malloc_usable_size(block);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void uncounted(void* block) {
  if (block == nullptr) return;
  live_bytes -= malloc_usable_size(block);
  std::free(block);
}

void* aligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  return counted(std::aligned_alloc(align, (size + align - 1) / align * align));
}

}  // namespace

extern "C" void pel_trace_mem(const char* what) {
  std::fprintf(stderr, "  %-22s held %8.1f MiB   peak since last %8.1f MiB\n", what,
               live_bytes.load() / 1048576.0, peak_bytes.load() / 1048576.0);
  peak_bytes.store(live_bytes.load());
}

void* operator new(std::size_t size) {
  return counted(std::malloc(size));
}
void* operator new[](std::size_t size) {
  return counted(std::malloc(size));
}
void* operator new(std::size_t size, std::align_val_t align) {
  return aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return aligned(size, align);
}
void operator delete(void* block) noexcept {
  uncounted(block);
}
void operator delete[](void* block) noexcept {
  uncounted(block);
}
void operator delete(void* block, std::size_t) noexcept {
  uncounted(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  uncounted(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  uncounted(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  uncounted(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  uncounted(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  uncounted(block);
}

namespace {

using namespace pel;

constexpr double kMiB = 1024.0 * 1024.0;

// Host blocks up to just under the editor's limit.
std::string large_config_text(int n) {
  const std::size_t target = kMaxSshConfigBytes - 4096;
  std::string text;
  text.reserve(target + 256);
  for (int host = 0; text.size() < target; ++host) {
    text += "Host team-" + std::to_string(n) + "-" + std::to_string(host) + "\n  HostName 10." +
            std::to_string(n % 250) + "." + std::to_string(host / 250 % 250) + "." +
            std::to_string(host % 250) + "\n  User deploy\n  Port 2222\n\n";
  }
  return text;
}

std::size_t config_bytes(const std::filesystem::path& ssh_dir) {
  std::size_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ssh_dir))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

struct Measured {
  double millis = 0;
  double peak_mib = 0;  // above the resident size the run started from
  double held_mib = 0;  // above what was held through operator new when it started
};

Measured measure(const std::function<void()>& work) {
  platform::release_free_memory();
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = bench::own_size_mib("VmRSS:");
  const std::size_t held = live_bytes.load();
  peak_bytes.store(held);
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return {std::chrono::duration<double, std::milli>(elapsed).count(),
          bench::own_size_mib("VmHWM:") - before,
          static_cast<double>(peak_bytes.load() - held) / kMiB};
}

void print(const char* what, const Measured& measured, double synced) {
  std::printf("%-30s %8.0f ms   peak +%7.1f MiB (%5.2f x)   held +%7.1f MiB (%5.2f x)\n", what,
              measured.millis, measured.peak_mib, measured.peak_mib * kMiB / synced,
              measured.held_mib, measured.held_mib * kMiB / synced);
}

}  // namespace

int main(int argc, char** argv) {
  platform::configure_allocator();
  const int items = argc > 1 ? std::atoi(argv[1]) : 80;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  set_messages_in_english(true);

  bench::BenchVault world;
  auto& [dir, service, accounts, vault, key, made, header, filler, keys] = world;
  // The config names each file: a wildcard would wait for the user on the second device.
  Mirror pushed{0, header.vault_id, 0, {}};
  std::string config;
  for (int n = 1; n <= items; ++n) {
    const auto name = "conf.d/host-" + std::to_string(n);
    config += "Include " + name + "\n";
    block_on(push_item(*filler.engine, keys, "ssh_config", name,
                       SyncDocument{{"text", large_config_text(n)}}, 0, pushed));
  }
  block_on(push_item(*filler.engine, keys, "ssh_config", "config", SyncDocument{{"text", config}},
                     0, pushed));

  auto device = bench::make_device(accounts, service, dir.path() / "second",
                                   "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c", header, key);
  const auto first = measure([&] { block_on(sync_run(device.engine)); });
  const auto ssh_dir = device.engine->home / ".ssh";
  if (!std::filesystem::exists(ssh_dir / "config")) {
    std::fprintf(stderr, "the second device did not take the config\n");
    return 1;
  }
  const double synced = static_cast<double>(config_bytes(ssh_dir));
  const double bound = 4 * synced / kMiB + 64;
  std::printf("%d include files and the config received: %.1f MiB of config text\n", items,
              synced / kMiB);
  print("first run of the second device", first, synced);
  bool good = true;
  for (int run = 0; run < runs; ++run) {
    const auto idle = measure([&] { block_on(sync_run(device.engine)); });
    print("idle run", idle, synced);
    good = good && idle.peak_mib < bound;
  }
  std::printf("bound for an idle run: 4 x the config bytes + 64 MiB = %.1f MiB: %s\n", bound,
              good ? "held" : "passed");
  return good ? 0 : 1;
}
