// Reading and writing a large file through our SFTP client, next to OpenSSH's sftp on the same
// sshd, with no added latency and with 20 ms added round trip. The latency comes from a small
// relay of our own on loopback that holds every chunk 10 ms in each direction, used by both
// clients alike.
//
//   pellmora_bench_sftp [FILE_MIB] [CHUNK_KIB] [REQUESTS_IN_FLIGHT]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "delay_relay.h"
#include "lib/call.h"
#include "ssh/session/connection_actor.h"
#include "ssh/sftp/sftp_session.h"
#include "ssh/ssh_state.h"
#include "support/process.h"
#include "support/sshd_server.h"
#include "support/test_app.h"
#include "util/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
using pel::bench::DelayRelay;

// Set once in main from the optional arguments, before the first transfer, and then read by both
// the download and the upload in ours(). Without arguments it keeps the library's own defaults.
pel::sftp::StreamOptions stream_options;

// Decimal megabytes, while the file size is given in MiB: 256 MiB is 268,435,456 bytes, so a
// transfer of 2 s counts as 134.2 MB/s.
double mb_per_second(std::uint64_t bytes, Clock::duration took) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

struct Figures {
  double download = 0, upload = 0;
};

// Connects through the app's own ssh_connect command, then times a download and an upload over the
// one SFTP session. Both clocks start after the connection is up, so they cover opening, streaming
// and closing the file, but not the login.
Figures ours(const pel::test::SshdServer& server, std::uint16_t port,
             const std::filesystem::path& source, std::uint64_t size,
             const std::filesystem::path& work) {
  pel::test::TestApp app;
  std::filesystem::create_directories(app.home() / ".ssh");
  // The port is the server's own or the relay's, whichever this round goes through, so the config
  // is written anew for each call.
  pel::test::write_text(app.home() / ".ssh" / "config",
                        "Host bench\n  HostName 127.0.0.1\n  Port " + std::to_string(port) +
                            "\n  IdentityFile " + server.client_key().string() + "\n");
  std::filesystem::create_directories(app.app_data());
  // OpenSSH's known_hosts form for a port other than 22 is the bracketed address with the port.
  // The entry must name the port dialled, even when that is the relay's, while the key remains the
  // server's.
  pel::test::write_text(app.app_data() / "known_hosts", "[127.0.0.1]:" + std::to_string(port) +
                                                            " " + server.host_key_algorithm() +
                                                            " " + server.host_key_base64() + "\n");
  auto events = app.host().new_channel();
  auto connected = app.call("ssh_connect", {{"alias", "bench"}, {"onEvent", events.second}});
  if (!connected.ok()) throw std::runtime_error("connect: " + connected.error_message());
  std::uint32_t id = connected.value["sessionId"];
  auto state = app.app().state<pel::SshState>();
  auto client = pel::block_on(pel::sftp_session(*state, id));

  Figures figures;
  const auto local_copy = work / "ours-download.bin";
  auto started = Clock::now();
  pel::block_on([&]() -> asio::awaitable<void> {
    auto handle = co_await client->open(source.string(), pel::sftp::kOpenRead);
    // Local to the coroutine, so the file is flushed and closed when the body ends, before the
    // upload below opens the same path for reading.
    std::ofstream out(local_copy, std::ios::binary);
    co_await client->read_stream(
        handle, 0,
        [&](std::string_view piece) -> asio::awaitable<void> {
          // Written out before the callback returns, so the view is not needed afterwards.
          out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
          co_return;
        },
        stream_options);
    co_await client->close(handle);
  }());
  figures.download = mb_per_second(size, Clock::now() - started);

  started = Clock::now();
  pel::block_on([&]() -> asio::awaitable<void> {
    const std::string target = (server.folder() / "ours-upload.bin").string();
    auto handle = co_await client->open(
        target, pel::sftp::kOpenWrite | pel::sftp::kOpenCreate | pel::sftp::kOpenTruncate);
    // The upload sends back what the download wrote, so the two blocks must keep this order.
    std::ifstream in(local_copy, std::ios::binary);
    co_await client->write_stream(
        handle, 0,
        [&]() -> asio::awaitable<std::optional<std::string>> {
          std::string piece(1024 * 1024, '\0');
          in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
          // A read at the end of the file yields fewer bytes than asked for. With a 256 MiB file,
          // 256 reads fill the piece and the 257th gets 0 bytes, which leaves it empty and ends
          // the stream with nullopt.
          piece.resize(static_cast<std::size_t>(in.gcount()));
          if (piece.empty()) co_return std::nullopt;
          co_return piece;
        },
        stream_options);
    co_await client->close(handle);
  }());
  figures.upload = mb_per_second(size, Clock::now() - started);
  app.call("ssh_disconnect", {{"sessionId", id}});
  return figures;
}

// Each figure here covers a whole sftp process, with its start, connection and login as well as
// the transfer, whereas ours() times the transfer on an open session. The smaller the file, the
// more that difference weighs.
Figures openssh(const pel::test::SshdServer& server, std::uint16_t port,
                const std::filesystem::path& source, std::uint64_t size,
                const std::filesystem::path& work) {
  auto run_batch = [&](const std::string& command) {
    const auto batch = work / "batch";
    pel::test::write_text(batch, command + "\n");
    auto started = Clock::now();
    auto result = pel::test::run_process(
        {"/usr/bin/sftp", "-q", "-b", batch.string(), "-i", server.client_key().string(), "-P",
         std::to_string(port), "-o", "StrictHostKeyChecking=no", "-o",
         "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "127.0.0.1"},
        // A home of its own: the configuration of whoever runs the benchmark stays out.
        {{"HOME", work.string()}}, "", std::chrono::seconds(900));
    // In batch mode sftp stops at the first failing get or put and exits with a non-zero status,
    // so a failed transfer throws instead of being counted as a quick one.
    if (result.exit_code != 0) throw std::runtime_error("sftp failed: " + result.err);
    return Clock::now() - started;
  };
  Figures figures;
  const auto local_copy = work / "openssh-download.bin";
  figures.download =
      mb_per_second(size, run_batch("get " + source.string() + " " + local_copy.string()));
  // Needs the get above to have finished, since it sends that local copy.
  figures.upload =
      mb_per_second(size, run_batch("put " + local_copy.string() + " " +
                                    (server.folder() / "openssh-upload.bin").string()));
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
  const std::uint64_t size = mib * 1024 * 1024;
  // Given in KiB and stored in bytes: 32 becomes 32768.
  if (argc > 2) stream_options.chunk = static_cast<std::uint32_t>(std::stoul(argv[2]) * 1024);
  if (argc > 3) stream_options.window = static_cast<std::uint32_t>(std::stoul(argv[3]));
  pel::test::SshdOptions options;
  options.sftp = pel::test::SftpSubsystem::sftp_server;
  pel::test::SshdServer server(options);
  pel::test::TempDir work;
  const auto source = server.folder() / "source.bin";
  {
    std::ofstream out(source, std::ios::binary);
    // The fixed seed gives the same file contents on every run, and pseudo-random words leave
    // compression nothing to gain.
    std::mt19937_64 random(42);
    // 131,072 words of 8 bytes make one block of 1 MiB. The size is a whole number of MiB, so the
    // loop writes exactly that many bytes.
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
  }
  std::printf("file: %llu MiB\n%-22s %12s %12s\n", static_cast<unsigned long long>(mib), "",
              "download MB/s", "upload MB/s");
  for (int added_ms : {0, 20}) {
    // Lives until the end of the round, so the relay outlasts both clients' transfers. It stays
    // empty at 0 ms, where the clients dial the server's port directly.
    std::optional<DelayRelay> relay;
    std::uint16_t port = server.port();
    if (added_ms > 0) {
      // Half the added round trip goes to each direction: 20 ms becomes 10 ms each way.
      relay.emplace(server.port(), std::chrono::milliseconds(added_ms / 2));
      port = relay->port();
    }
    auto mine = ours(server, port, source, size, work.path());
    auto theirs = openssh(server, port, source, size, work.path());
    std::printf("%2d ms  ours             %12.1f %12.1f\n", added_ms, mine.download, mine.upload);
    std::printf("%2d ms  OpenSSH sftp     %12.1f %12.1f\n", added_ms, theirs.download,
                theirs.upload);
    // Shows each pair of rows as soon as it is measured, even when the output goes to a pipe or
    // file.
    std::fflush(stdout);
  }
  // The sessions are closed; their threads let go of libssh before the process's own clean-up
  // runs, and the temporary files go with their folders.
  pel::ConnectionThreads::wait_all_ended(std::chrono::seconds(30));
  return 0;
}
