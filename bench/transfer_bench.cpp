// Copy throughput of transfers beside OpenSSH's sftp client on the same sshd (loopback), once
// straight and once through a relay that adds a round trip: one large file and many small
// files, uploaded and downloaded.
//
//   pellmora_bench_transfer [BIG_MIB] [SMALL_COUNT] [ADDED_RTT_MS...]
//
// Defaults: 1024 MiB, 10,000 files of 4 KiB, added round trips 0 and 20 ms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "delay_relay.h"
#include "support/process.h"
#include "support/sshd_server.h"
#include "support/test_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSmallSize = 4096;

void make_data(const fs::path& root, std::size_t big_mib, int small_count) {
  fs::create_directories(root / "small");
  std::string block(1024 * 1024, '\0');
  std::uint32_t state = 88172645u;
  for (auto& byte : block) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  std::ofstream big(root / "big.bin", std::ios::binary);
  for (std::size_t i = 0; i < big_mib; ++i) {
    block[i % block.size()] ^= 1;  // no two blocks alike
    big.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  for (int i = 0; i < small_count; ++i) {
    std::ofstream small(root / "small" / ("f" + std::to_string(i)), std::ios::binary);
    small.write(block.data() + (i % 1000), kSmallSize);
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One transfer through the dispatcher; seconds until its last message, or -1 when it failed.
double run_transfer(pel::test::TestApp& app, const json& from, const json& to,
                    const std::string& source, const std::string& dest) {
  auto made = app.host().new_channel();
  json request = {
      {"from", from}, {"to", to}, {"sources", {source}}, {"destDir", dest}, {"mode", "copy"}};
  auto start = Clock::now();
  auto answer = app.call("transfer_start", {{"request", request}, {"onEvent", made.second}});
  if (!answer.ok()) {
    std::fprintf(stderr, "transfer_start: %s\n", answer.error_message().c_str());
    return -1;
  }
  made.first->wait_until([](const auto&, bool ended) { return ended; }, std::chrono::hours(2));
  double elapsed = seconds_since(start);
  auto messages = made.first->messages();
  if (messages.empty() || messages.back().json.value("type", "") != "done") {
    std::fprintf(stderr, "transfer: %s\n",
                 messages.empty() ? "no message" : messages.back().json.dump().c_str());
    return -1;
  }
  return elapsed;
}

// The same with OpenSSH's sftp in batch mode.
double run_openssh(const fs::path& config, const std::string& command) {
  fs::path batch = config.parent_path() / "batch";
  std::ofstream(batch) << command << "\n";
  auto start = Clock::now();
  auto result = pel::test::run_process(
      {"/usr/bin/sftp", "-q", "-F", config.string(), "-b", batch.string(), "box"}, {}, "",
      std::chrono::seconds(7200));
  double elapsed = seconds_since(start);
  if (result.exit_code != 0) {
    std::fprintf(stderr, "sftp: %s\n", result.err.c_str());
    return -1;
  }
  return elapsed;
}

void report(const char* what, double bytes, double ours, double openssh) {
  auto rate = [bytes](double seconds) {
    return seconds > 0 ? bytes / seconds / (1024 * 1024) : 0.0;
  };
  std::printf("  %-24s ours %8.1f MiB/s (%7.2f s)   openssh %8.1f MiB/s (%7.2f s)   ratio %.2f\n",
              what, rate(ours), ours, rate(openssh), openssh,
              openssh > 0 && ours > 0 ? openssh / ours : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t big_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  int small_count = argc > 2 ? std::atoi(argv[2]) : 10000;
  std::vector<int> added_rtts;
  for (int i = 3; i < argc; ++i) added_rtts.push_back(std::atoi(argv[i]));
  if (added_rtts.empty()) added_rtts = {0, 20};

  pel::test::TestApp app;
  pel::test::SshdOptions options;
  options.extra_config.push_back("Subsystem sftp /usr/lib/openssh/sftp-server");
  pel::test::SshdServer server(options);
  const fs::path local = app.dir().path() / "local";
  const fs::path remote = app.dir().path() / "remote";
  make_data(local, big_mib, small_count);
  std::printf("data: one file of %zu MiB, %d files of %zu bytes\n", big_mib, small_count,
              kSmallSize);

  int round = 0;
  // The relays' threads run until the process ends, so the relays are kept as long.
  std::vector<std::unique_ptr<pel::bench::DelayRelay>> relays;
  for (int rtt : added_rtts) {
    std::uint16_t port = server.port();
    if (rtt > 0) {
      relays.push_back(std::make_unique<pel::bench::DelayRelay>(
          server.port(), std::chrono::milliseconds(rtt / 2)));
      port = relays.back()->port();
    }
    std::string block = "Host box\n  HostName 127.0.0.1\n  Port " + std::to_string(port) +
                        "\n  IdentityFile " + server.client_key().string() + "\n";
    pel::test::write_ssh_config(app.home(), block);
    std::string known = "[127.0.0.1]:" + std::to_string(port) + " " + server.host_key_algorithm() +
                        " " + server.host_key_base64() + "\n";
    fs::create_directories(app.app_data());
    pel::test::write_text(app.app_data() / "known_hosts", known);
    fs::path openssh_config = app.dir().path() / ("openssh-" + std::to_string(rtt));
    fs::create_directories(openssh_config);
    pel::test::write_text(openssh_config / "known_hosts", known);
    pel::test::write_text(openssh_config / "config",
                          block + "  UserKnownHostsFile " +
                              (openssh_config / "known_hosts").string() +
                              "\n  StrictHostKeyChecking yes\n  BatchMode yes\n");

    auto events = app.host().new_channel();
    auto connected = app.call("ssh_connect", {{"alias", "box"}, {"onEvent", events.second}});
    if (!connected.ok()) {
      std::fprintf(stderr, "ssh_connect: %s\n", connected.error_message().c_str());
      return 1;
    }
    json sftp = {{"kind", "sftp"}, {"sessionId", connected.value["sessionId"]}};
    json here = {{"kind", "local"}};

    ++round;
    std::string tag = std::to_string(round);
    for (const char* folder : {"up-ours", "up-openssh", "down-ours", "down-openssh"}) {
      fs::create_directories(remote / (std::string(folder) + tag));
      fs::create_directories(local / (std::string(folder) + tag));
    }
    const std::string up_ours = (remote / ("up-ours" + tag)).string();
    const std::string up_openssh = (remote / ("up-openssh" + tag)).string();
    const std::string down_ours = (local / ("down-ours" + tag)).string();
    const std::string down_openssh = (local / ("down-openssh" + tag)).string();

    std::printf("added round trip %d ms\n", rtt);
    double big_bytes = static_cast<double>(big_mib) * 1024 * 1024;
    double small_bytes = static_cast<double>(small_count) * kSmallSize;

    double ours = run_transfer(app, here, sftp, (local / "big.bin").string(), up_ours);
    double theirs = run_openssh(openssh_config / "config",
                                "put " + (local / "big.bin").string() + " " + up_openssh + "/");
    report("large file upload", big_bytes, ours, theirs);
    ours = run_transfer(app, sftp, here, up_ours + "/big.bin", down_ours);
    theirs =
        run_openssh(openssh_config / "config", "get " + up_ours + "/big.bin " + down_openssh + "/");
    report("large file download", big_bytes, ours, theirs);
    ours = run_transfer(app, here, sftp, (local / "small").string(), up_ours);
    theirs = run_openssh(openssh_config / "config",
                         "put -r " + (local / "small").string() + " " + up_openssh + "/");
    report("small files upload", small_bytes, ours, theirs);
    ours = run_transfer(app, sftp, here, up_ours + "/small", down_ours);
    theirs = run_openssh(openssh_config / "config",
                         "get -r " + up_ours + "/small " + down_openssh + "/");
    report("small files download", small_bytes, ours, theirs);

    app.call("ssh_disconnect", {{"sessionId", connected.value["sessionId"]}});
    fs::remove_all(remote);
    fs::remove_all(local / ("down-ours" + tag));
    fs::remove_all(local / ("down-openssh" + tag));
  }
  return 0;
}
