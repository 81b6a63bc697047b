// Update package download beside curl on the same loopback TLS service: one package streamed to
// a private file with its hash and progress messages (ours) and the same file written by curl.
// Each client runs as a process of its own under GNU time, so its peak resident memory is its
// own; the service runs in this process.
//
//   pellmora_bench_update_download [MIB] [RUNS]
//
// Defaults: 200 MiB, 3 runs; the figures are the medians.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/http_transport.h"
#include "lib/memory_host.h"
#include "peer_run.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/trusted_certificate.h"
#include "update/update_install.h"
#include "util/runtime.h"

namespace {

using pel::bench::PeerRun;

// The client side, in a process of its own: download URL into FOLDER trusting CERT.
int download(const std::string& url, const std::string& certificate, const std::string& folder) {
  pel::set_loopback_only(true);
  std::ifstream file(certificate);
  pel::trust_loopback_certificate(
      std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
  pel::AccountFile account;
  account.server = url.substr(0, url.find('/', 8));
  pel::ApiClient client(account, std::nullopt);
  pel::UpdaterSettings settings;
  settings.download_parent = folder;
  pel::UpdateHandle handle{"0.3.0", url, "", "nsis"};
  auto progress = std::make_shared<pel::MemoryChannel>(0);
  try {
    auto package = pel::block_on(pel::update_download(client, handle, settings, progress));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

PeerRun median(std::vector<PeerRun> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const PeerRun& a, const PeerRun& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--client") return download(argv[2], argv[3], argv[4]);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

  pel::test::FakeService service(pel::test::FakeService::Options{.tls = true});
  std::string body(mib * 1024 * 1024, '\0');
  std::uint32_t state = 88172645u;
  for (auto& byte : body) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  const std::string path = "/downloads/desktop/0.3.0/pellmora-setup.exe";
  service.route("GET", path, [&body](const pel::test::FakeRequest&) {
    return pel::test::FakeResponse::text(200, body, "application/octet-stream");
  });
  pel::test::TempDir dir;
  const auto certificate = dir / "fake.pem";
  pel::test::write_text(certificate, service.certificate_pem());
  const std::string url = service.base_url() + path;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  std::vector<PeerRun> ours, curl;
  for (int run = 0; run < runs; ++run) {
    ours.push_back(pel::bench::run_peer(
        {self, "--client", url, certificate.string(), dir.path().string()}, dir / "time"));
    curl.push_back(pel::bench::run_peer({"curl", "-sS", "--fail", "--cacert", certificate.string(),
                                         "-o", (dir / "curl.bin").string(), url},
                                        dir / "time"));
    std::filesystem::remove(dir / "curl.bin");
  }
  std::printf("update download of %zu MiB over loopback TLS, median of %d runs\n", mib, runs);
  std::printf("%-10s %10s %10s %12s\n", "client", "MB/s", "CPU s", "peak RSS MiB");
  for (const auto& [name, figures] :
       {std::pair{"pellmora", median(ours)}, {"curl", median(curl)}}) {
    const double rate =
        figures.seconds > 0 ? static_cast<double>(body.size()) / 1e6 / figures.seconds : 0;
    std::printf("%-10s %10.1f %10.2f %12.1f\n", name, rate, figures.cpu_seconds, figures.peak_mib);
  }
  return 0;
}
