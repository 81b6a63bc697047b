// Collecting a large home: a 2,000-host configuration, 100 key pairs, 100,000 known_hosts
// lines, 5,000 host entries and 1,000 snippets. The peer in the same run reads the bytes of the
// same files and nothing more, the floor any collection pays.
//
//   pellmora_bench_sync_collect [runs]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_timing.h"
#include "stores/hosts_meta.h"
#include "stores/snippets.h"
#include "support/temp_dir.h"
#include "sync/local_sources.h"

namespace {

using namespace pel;

// Needs the parent folder to exist, since an output stream creates the file but no folders; an
// existing file is replaced.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Holds one file in memory at a time, as the string is freed before the next entry. Folders and
// other entries that are not regular files add nothing to the sum.
std::size_t read_all_bytes(const std::filesystem::path& folder) {
  std::size_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    total += bytes.size();
  }
  return total;
}

// Linux gives this figure in KiB as the highest resident size since the process started, so it
// never falls when memory is freed.
long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  test::TempDir root;
  const SyncPlaces places{root / "home", root / "data"};
  const auto ssh_dir = places.ssh_dir();
  std::filesystem::create_directories(ssh_dir);
  std::filesystem::create_directories(places.app_data);

  std::string config;
  // Dividing by 250 keeps each octet in range: host 1999 gets 10.0.7.249. The remainder by 100
  // points 20 hosts at each of the key pairs made below, so host 1999 uses id_99.
  for (int i = 0; i < 2000; ++i)
    config += "Host h" + std::to_string(i) + "\n  HostName 10.0." + std::to_string(i / 250) + "." +
              std::to_string(i % 250) + "\n  IdentityFile " + places.home.string() + "/.ssh/id_" +
              std::to_string(i % 100) + "\n";
  write_file(ssh_dir / "config", config);
  for (int i = 0; i < 100; ++i) {
    const auto key = (ssh_dir / ("id_" + std::to_string(i))).string();
    // The empty passphrase and the input from /dev/null keep ssh-keygen from waiting at a prompt.
    // The single quotes hold a path with spaces together as one argument.
    const auto command = "ssh-keygen -q -t ed25519 -N '' -C bench -f '" + key + "' </dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ssh-keygen failed\n");
      return 1;
    }
  }
  std::string known_hosts;
  for (int i = 0; i < 100000; ++i)
    known_hosts +=
        "host" + std::to_string(i) +
        " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
  write_file(ssh_dir / "known_hosts", known_hosts.substr(0, known_hosts.size() / 2));
  write_file(places.app_data / "known_hosts", known_hosts.substr(known_hosts.size() / 2));
  HostsMeta meta;
  for (int i = 0; i < 5000; ++i) {
    auto& entry = meta.hosts["h" + std::to_string(i)];
    entry.tags = {"t" + std::to_string(i % 7)};
    entry.notes = "notes of host " + std::to_string(i);
  }
  // Both stores are filled before any timing starts, so the cost of writing them stays out of the
  // figures.
  hosts_meta_store(places.app_data).replace(meta);
  SnippetList snippets;
  for (int i = 0; i < 1000; ++i)
    snippets.push_back({"s" + std::to_string(i),
                        "Snippet " + std::to_string(i),
                        "echo " + std::to_string(i),
                        "",
                        {},
                        1700000000000 + i});
  snippets_store(places.app_data).replace(snippets);

  std::size_t items = 0;
  const auto ours =
      bench::time_runs(runs, [&] { items = collect_local_items(places).items.size(); });
  // Must be read before the peer runs: the peak cannot fall, so a higher one from the peer would
  // be counted as the collection's. It still includes the set-up above, such as the known_hosts
  // text of about 9 MB.
  const long rss_ours = max_rss_kb();
  std::size_t bytes = 0;
  const auto peer = bench::time_runs(
      runs, [&] { bytes = read_all_bytes(ssh_dir) + read_all_bytes(places.app_data); });
  std::printf("collect_local_items (%zu items): best %.1f ms, median %.1f ms\n", items, ours.best,
              ours.median);
  std::printf("peer: reading the same files' %zu bytes: best %.1f ms, median %.1f ms\n", bytes,
              peer.best, peer.median);
  std::printf("max RSS after collecting: %ld KiB\n", rss_ours);
  return 0;
}
