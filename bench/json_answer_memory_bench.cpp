// Peak memory of reading one item page just under its size limit, for the shapes whose parsed value
// costs most beside their bytes (empty arrays, objects of one-character keys, small numbers), for
// long strings, for one number and one string filling the page, for a string half the page long
// that ends in a control byte, at the end of the text, in a bad escape or in a byte that is not
// UTF-8, or that is followed by a comma and a byte that is not JSON, or by the end of the text
// inside an object (syntax errors whose message or whose reading would copy the whole string), for
// pages of line breaks or of spaces that end in one byte that is not JSON (a syntax error whose
// message would quote all of the white space) and of nulls between line breaks that end so, for one
// sealed item whose plaintext is all empty arrays and one whose plaintext is all line breaks before
// such a byte, and for a real page of 200 sealed items, beside the same bytes parsed by nlohmann's
// plain parser and by python3's json module (for the sealed hostile items, their plaintexts'
// bytes).
//
// Each reading runs in a process of its own under GNU time, which gives its peak resident size
// and its processor time (the page's bytes read from a file included, the same for every reader):
// the reader holds the page's bytes as the HTTP client does (appended as they arrive), then
// parses them; for a sealed item it then opens it and reads its plaintext, as decoding does.
// Each peak is also given above the same reader's idle process; a hostile shape's bound is three
// times the page's size above idle, and a refusal's message, as the reader answers it, stays
// under 1,000 characters and is UTF-8 text. The peers have an address-space guard, so that a shape
// that would take the machine's memory ends with "over the guard" instead.
//
//   pellmora_bench_json_answer_memory [MiB]      (the page size, at most 64; 63 by default)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "api/api_client.h"
#include "reader_run.h"
#include "sync/api/items_api.h"
#include "sync/crypto/sealing.h"
#include "sync/item_exchange.h"
#include "util/base64.h"
#include "util/ids.h"
#include "util/text_checks.h"

namespace {

namespace fs = std::filesystem;
using namespace pel::bench;

constexpr std::size_t kMiB = 1024 * 1024;

constexpr std::size_t kLongMessageCharacters = 1000;

std::string list_of(const std::string& element, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + element.size() + 1);
  while (out.size() + element.size() + 1 <= bytes) {
    if (!out.empty()) out += ',';
    out += element;
  }
  return out;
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

// 200 items whose ciphertexts fill the page.
std::string sealed_items_page(std::size_t bytes) {
  const std::size_t per_item = (bytes - 4096) / 200 / 4 * 3;
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 200; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "3f2504e0-4f89-41d3-9a0c-%012d", i);
    nlohmann::json wire = {{"itemId", id},
                           {"revision", 1},
                           {"seq", i + 1},
                           {"deleted", false},
                           {"ciphertext", std::string(per_item / 3 * 4, 'A')},
                           {"keyVersion", 1},
                           {"deviceId", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
                           {"updatedAt", nullptr}};
    items.push_back(std::move(wire));
  }
  return nlohmann::json{{"items", items}, {"nextSeq", 200}, {"hasMore", false}}.dump();
}

// The keys the page's sealed item is sealed under: the same in every reading process.
pel::VaultKeys hostile_vault_keys() {
  pel::VaultKeys keys;
  keys.vault_id = *pel::parse_uuid("0b7e4d4c-1f57-4c3e-8a39-8d0c2f6a1b11");
  keys.key_version = 1;
  keys.key = pel::SecretBytes(pel::Bytes(pel::kKeySize, 0x42));
  keys.item_id_key = pel::SecretBytes(pel::Bytes(pel::kKeySize, 0x43));
  return keys;
}

constexpr const char* kHostileItemId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// The size of the largest plaintext a page of `bytes` can carry sealed.
std::size_t plaintext_room(std::size_t bytes) {
  const std::size_t sealed = (bytes - 4096) / 4 * 3;
  return sealed - pel::kNonceSize - pel::kTagSize;
}

// A plaintext whose data is all empty arrays, as large as a page of `bytes` can carry sealed.
std::string hostile_plaintext(std::size_t bytes) {
  const std::string head = R"({"v":1,"kind":"ssh_config","name":"config","data":[)";
  return head + list_of("[]", plaintext_room(bytes) - head.size() - 2) + "]}";
}

// A byte no JSON value starts with.
constexpr char kBadByte = '!';

// One item holding `plaintext` sealed, alone on a page.
std::string sealed_plaintext_page(const std::string& plaintext) {
  const auto keys = hostile_vault_keys();
  const auto aad =
      pel::item_aad(keys.vault_id, keys.key_version, *pel::parse_uuid(kHostileItemId), 1);
  const auto sealed = pel::aead_seal(
      keys.key.span(), aad,
      pel::ByteView(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
  std::string page = R"({"items":[{"itemId":")" + std::string(kHostileItemId) +
                     R"(","revision":1,"seq":1,"deleted":false,"ciphertext":")";
  pel::base64_append(page, sealed);
  page += R"(","keyVersion":1,"deviceId":"3f2504e0-4f89-41d3-9a0c-0305e82c3302"}],"nextSeq":1})";
  return page;
}

struct Shape {
  const char* name;
  std::string page;
  // What the peers parse instead of the page (the sealed item's plaintext); empty: the page.
  std::string peer_text = {};
  // Whether the reading must stay within its bound: a hostile shape's.
  bool bounded = true;
};

std::vector<Shape> shapes(std::size_t bytes) {
  const std::size_t room = bytes - 64;
  std::vector<Shape> out;
  out.push_back({"empty arrays", R"({"items":[)" + list_of("[]", room) + "]}"});
  out.push_back({"one-character keys",
                 R"({"items":[],"extra":[)" + list_of(one_letter_keys_object(), room) + "]}"});
  out.push_back({"small numbers", R"({"items":[],"extra":[)" + list_of("0", room) + "]}"});
  out.push_back({"long strings", R"({"items":[],"extra":[)" +
                                     list_of('"' + std::string(kMiB, 'x') + '"', room) + "]}"});
  out.push_back({"one huge number", R"({"items":[],"extra":)" + std::string(room, '7') + "}"});
  out.push_back({"one huge string", R"({"items":[],"extra":")" + std::string(room, 'x') + "\"}"});
  // A string as long as a page may carry readably (a longer one is refused for its memory) that
  // ends in a fault, or is followed by one: the parser's error would hold copies of the string.
  const std::string long_string = R"({"items":[],"extra":")" + std::string(room / 2, 'x');
  out.push_back({"string, control", long_string + "\x01\"}"});
  out.push_back({"string, cut short", long_string});
  out.push_back({"string, bad escape", long_string + "\\q\"}"});
  out.push_back({"string, not UTF-8", long_string + "\xC3(\"}"});
  out.push_back({"string, comma, !", long_string + "\", !}"});
  out.push_back({"string, left open", long_string + "\""});
  out.push_back({"breaks, bad byte", std::string(room, '\n') + kBadByte});
  out.push_back({"spaces, bad byte", std::string(room, ' ') + kBadByte});
  // Null after null, each after as many line breaks as may stand between two tokens.
  out.push_back({"breaks among nulls",
                 R"({"items":[],"extra":[null,)" +
                     list_of(std::string(pel::kMaxJsonWhiteSpace, '\n') + "null", room) +
                     kBadByte});
  auto plaintext = hostile_plaintext(bytes);
  auto page = sealed_plaintext_page(plaintext);
  out.push_back({"huge plaintext", std::move(page), std::move(plaintext)});
  // Half the room: the page around a larger one would be refused for its ciphertext's size.
  // Shown without a bound: before its plaintext is read, the page held whole, its ciphertext read
  // out of it and opened, and the plaintext take nearly four times the page, whatever the
  // plaintext holds.
  auto broken = std::string(plaintext_room(bytes) / 2, '\n') + kBadByte;
  auto broken_page = sealed_plaintext_page(broken);
  out.push_back({"plaintext breaks", std::move(broken_page), std::move(broken), false});
  out.push_back({"200 sealed items", sealed_items_page(bytes), {}, false});
  return out;
}

// The reading process: the page's bytes as the HTTP client holds them, then the reader.
int read_page(const std::string& reader, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string body;
  std::vector<char> chunk(16 * 1024);
  while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0)
    body.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
  if (reader == "idle") return kRead;
  if (reader == "pellmora") {
    try {
      const auto page = pel::read_service_answer<pel::Page>(
          pel::ApiResponse{200, std::move(body), pel::kItemAnswerLimit});
      // Each item opened and its plaintext read, as decoding does with the mirror's items.
      const auto keys = hostile_vault_keys();
      for (const auto& item : page.items) {
        if (item.item_id != kHostileItemId) continue;
        const auto plaintext =
            pel::open_item(keys, item.item_id, item.revision, item.key_version, item.ciphertext);
        pel::parse_plaintext(plaintext.span());
      }
      std::fprintf(stderr, "    (%zu items)\n", page.items.size());
      return kRead;
    } catch (const pel::AppError& error) {
      return refusal_outcome(error.message(), kLongMessageCharacters);
    } catch (const pel::JsonError& error) {
      return refusal_outcome(error.what(), kLongMessageCharacters, "the plaintext: ");
    }
  }
  const rlimit guard{kPeerGuard, kPeerGuard};
  setrlimit(RLIMIT_AS, &guard);
  try {
    const auto value = nlohmann::json::parse(body);
    return value.is_object() ? kRead : kRefused;
  } catch (const nlohmann::json::exception&) {
    return kRefused;
  } catch (const std::bad_alloc&) {
    return kOverGuard;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--read") return read_page(argv[2], argv[3]);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 63;
  if (mib == 0 || mib * kMiB > pel::kItemAnswerLimit) {
    std::fprintf(stderr, "the page size is 1 to %zu MiB\n", pel::kItemAnswerLimit / kMiB);
    return 2;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path scratch =
      fs::temp_directory_path() / ("json-answer-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const std::string python_reader = python_json_reader();

  const auto [pellmora_idle, python_idle] = idle_peaks(self, scratch);

  std::printf("Item pages of %zu MiB (the limit is %zu MiB; the parse may take %zu MiB)\n", mib,
              pel::kItemAnswerLimit / kMiB,
              pel::service_answer_memory_limit(pel::kItemAnswerLimit) / kMiB);
  std::printf("Idle: %.0f MiB (pellmora, nlohmann), %.0f MiB (python3)\n", pellmora_idle,
              python_idle);
  std::printf("%-20s %-16s %-15s %10s %11s %9s %7s\n", "shape", "reader", "outcome", "peak MiB",
              "above idle", "seconds", "CPU s");
  std::fflush(stdout);
  bool all_within = true;
  for (auto& shape : shapes(mib * kMiB)) {
    const fs::path page = scratch / "page.json";
    const fs::path peer_page = scratch / "peer.json";
    std::ofstream(page, std::ios::binary) << shape.page;
    std::ofstream(peer_page, std::ios::binary)
        << (shape.peer_text.empty() ? shape.page : shape.peer_text);
    const std::size_t page_bytes = shape.page.size();
    shape.page = {};
    shape.peer_text = {};
    const double bound = 3.0 * static_cast<double>(page_bytes) / kMiB;
    const std::tuple<const char*, std::vector<std::string>, double> readers[] = {
        {"pellmora", {self.string(), "--read", "pellmora", page.string()}, pellmora_idle},
        {"nlohmann parse",
         {self.string(), "--read", "nlohmann", peer_page.string()},
         pellmora_idle},
        {"python3 json",
         {"/usr/bin/python3", "-c", python_reader, peer_page.string()},
         python_idle},
    };
    for (const auto& [name, command, idle] : readers) {
      const auto reading = run_reader(command, scratch / "time.txt");
      std::printf("%-20s %-16s %-15s %10.0f %11.0f %9.2f %7.2f\n", shape.name, name,
                  outcome_text(reading.outcome), reading.peak_mib, reading.peak_mib - idle,
                  reading.seconds, reading.cpu_seconds);
      std::fflush(stdout);
      if (std::string(name) == "pellmora" && shape.bounded) {
        all_within = all_within && (reading.outcome == kRefused || reading.outcome == kRead) &&
                     reading.peak_mib - idle < bound;
      }
    }
    std::printf("%-20s (%.1f MiB of text%s)\n", "", static_cast<double>(page_bytes) / kMiB,
                shape.bounded ? ("; the bound is " + std::to_string(static_cast<int>(bound)) +
                                 " MiB above idle")
                                    .c_str()
                              : "");
  }
  std::printf("Every hostile shape within its bound: %s\n", all_within ? "yes" : "NO");
  fs::remove_all(scratch);
  return 0;
}
