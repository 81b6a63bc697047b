// Times the sync kernel's pure work on the largest documents it accepts and on a large vault:
// the digest of a 1 MiB configuration text and of 200,000 known-hosts lines, each beside a bare
// SHA-256 of the same canonical text, which is the floor any digest has to pay: the hash the
// digest uses (libsodium's) and OpenSSL's, which uses the processor's SHA instructions; and
// plan_sync over a vault of 5,000 items, most in step, some changed on either side.
//
//   pellmora_bench_sync_kernel [RUNS]
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "sync/crypto/fingerprint.h"
#include "sync/crypto/sealing.h"
#include "sync/digest.h"
#include "sync/plan.h"
#include "util/ids.h"

namespace {

using nlohmann::json;

using pel::bench::time_runs;
using pel::bench::Timing;

std::string openssl_sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

// A configuration text of exactly `size` bytes: Host blocks of a few options each.
std::string config_text(std::size_t size) {
  std::string text;
  for (int host = 0; text.size() < size; ++host) {
    text += "Host server-" + std::to_string(host) + "\n  HostName 10.0." +
            std::to_string(host / 250 % 250) + "." + std::to_string(host % 250) +
            "\n  User deploy\n  Port 22\n  IdentityFile ~/.ssh/id_ed25519\n\n";
  }
  text.resize(size);
  return text;
}

// Lines in no particular order, every hundredth repeated, so the sort and de-duplication work.
json known_hosts_lines(std::size_t count) {
  json lines = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    auto n = (i * 7919) % count;
    if (i % 100 == 99) n = (i - 1) * 7919 % count;
    lines.push_back(
        "host-" + std::to_string(n) +
        ".example.net ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9o"
        "kWi0dh2l9GKJl" +
        std::to_string(n));
  }
  return {{"lines", std::move(lines)}};
}

void report_digest(const char* what, pel::ItemKind kind, const json& document, int runs) {
  std::string digest;
  auto ours = time_runs(runs, [&] { digest = pel::document_digest(kind, document); });
  auto canonical = pel::document_canonical_text(kind, document);
  std::string sodium_digest;
  auto sodium =
      time_runs(runs, [&] { sodium_digest = pel::sha256_hex(pel::text_bytes(canonical)); });
  std::string openssl_digest;
  auto openssl = time_runs(runs, [&] { openssl_digest = openssl_sha256_hex(canonical); });
  std::printf(
      "%s (%zu bytes canonical): document_digest best %.2f ms, median %.2f ms; "
      "SHA-256 alone of the canonical text: libsodium best %.2f ms, median %.2f ms, "
      "OpenSSL best %.2f ms, median %.2f ms%s\n",
      what, canonical.size(), ours.best, ours.median, sodium.best, sodium.median, openssl.best,
      openssl.median,
      digest == sodium_digest && digest == openssl_digest ? "" : "  DIGESTS DIFFER");
}

pel::VaultKeys bench_keys() {
  pel::VaultKeys keys;
  keys.key_version = 1;
  keys.key = pel::SecretBytes(pel::Bytes(32, 0x11));
  keys.item_id_key = pel::SecretBytes(pel::Bytes(32, 0x22));
  return keys;
}

// 5,000 configuration items: four in five in step, then changed here, changed there, changed on
// both sides in separate lines (a line merge), and new on the service.
struct Vault {
  pel::LocalItems local;
  pel::RemoteItems remote;
  pel::StateFile state;
};

Vault vault_of(const pel::VaultKeys& keys, int count) {
  Vault vault;
  const std::string base = "Host a\n  Port 1\n\nHost b\n  Port 2\n";
  const std::string here = "Host a\n  Port 11\n\nHost b\n  Port 2\n";
  const std::string there = "Host a\n  Port 1\n\nHost b\n  Port 22\n";
  for (int i = 0; i < count; ++i) {
    auto name = "conf.d/host-" + std::to_string(i);
    auto id = pel::uuid_text(pel::item_id_for(keys, "ssh_config", name));
    int shape = i % 20;
    const std::string& local_text = shape == 16 || shape == 18 ? here : base;
    const std::string& remote_text = shape == 17 || shape == 18 ? there : base;
    json base_document = {{"text", base}};
    json remote_document = {{"text", remote_text}};
    if (shape != 19) {
      vault.local.items.emplace(
          pel::ItemKey{pel::ItemKind::sshConfig, name},
          pel::make_local_item(pel::ItemKind::sshConfig, name, json{{"text", local_text}}));
      vault.state.records.emplace(
          id, pel::Record{"ssh_config", name, 3,
                          pel::document_digest(pel::ItemKind::sshConfig, base_document),
                          base_document});
    }
    pel::RemoteItem item;
    item.digest = pel::document_digest(pel::ItemKind::sshConfig, remote_document);
    item.revision = remote_text == base ? 3 : 4;
    item.kind = pel::ItemKind::sshConfig;
    item.plaintext = pel::Plaintext{1, "ssh_config", name, 1000, "d1", "desk", remote_document};
    vault.remote.items.emplace(id, std::move(item));
  }
  return vault;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

  report_digest("ssh_config of 1 MiB", pel::ItemKind::sshConfig,
                json{{"text", config_text(1048576)}}, runs);
  report_digest("known_hosts of 200,000 lines", pel::ItemKind::knownHosts,
                known_hosts_lines(200000), runs);

  const auto keys = bench_keys();
  const int items = 5000;
  auto vault = vault_of(keys, items);
  std::size_t planned = 0;
  auto plan = time_runs(
      runs, [&] { planned = pel::plan_sync(keys, vault.local, vault.remote, vault.state).size(); });
  std::printf(
      "plan_sync over %d configuration items (%zu planned, 1 in 20 merged by lines): "
      "best %.2f ms, median %.2f ms\n",
      items, planned, plan.best, plan.median);
  return planned == static_cast<std::size_t>(items) ? 0 : 1;
}
