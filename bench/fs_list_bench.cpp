// Times fs_list of a folder of 100,000 files end to end: through the dispatcher, on the
// runtime and the blocking pool, and serialised to the JSON text the page receives.
//
//   pellmora_bench_fs_list [FILE_COUNT] [RUNS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "lib/call.h"
#include "lib/memory_host.h"
#include "platform/paths.h"
#include "util/json_write.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int file_count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  std::string pattern = (fs::temp_directory_path() / "pellmora-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path folder = pattern;
  for (int i = 0; i < file_count; ++i) {
    // Mixed names, so that the sort has work to do.
    std::string name = (i % 3 == 0   ? "Report-"
                        : i % 3 == 1 ? "photo_"
                                     : "\xc3\x84nderung ") +
                       std::to_string((i * 7919) % file_count) + ".txt";
    int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    ::close(fd);
  }

  auto core = pel::build_app_core(std::make_shared<pel::MemoryHost>(),
                                  pel::platform::places_from_environment());
  std::vector<double> millis;
  std::size_t bytes = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto answer = pel::call_and_wait(*core->dispatcher, "fs_list", {{"path", folder.string()}});
    if (!answer.ok()) {
      std::fprintf(stderr, "fs_list failed: %s\n", answer.error_message().c_str());
      return 1;
    }
    bytes = pel::to_compact_json(answer.value).size();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(millis.begin(), millis.end());
  std::printf("fs_list of %d files, %zu bytes of JSON: best %.1f ms, median %.1f ms over %d runs\n",
              file_count, bytes, millis.front(), millis[millis.size() / 2], runs);

  std::error_code error;
  fs::remove_all(folder, error);
  return 0;
}
