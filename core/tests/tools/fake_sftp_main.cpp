// pellmora-fake-sftp: an SFTP version 3 server over standard input and output that misbehaves
// on purpose, for the tests of what the client does with a hostile or broken server. Test-only;
// never part of the shipped program. It serves a made-up tree (nothing on disk is read or
// written) and refuses every request that would change anything.
//
//   pellmora-fake-sftp hostile   folders whose listings hold names that would leave them:
//                                /dotdot "../../x.txt", /absolute "/abs/path.txt", /empty "",
//                                /slash "a/b", /nul "a\0b", /all all of them; /dots lists "."
//                                and ".." as files. Each also lists good.txt.
//   pellmora-fake-sftp endless   /endless never ends its listing: every READDIR answers one
//                                more sub-folder.
//   pellmora-fake-sftp deep      every folder holds one sub-folder of a 200-byte name, without end.
//   pellmora-fake-sftp stall     /stall.bin (4 MiB): reads of its first 64 KiB are answered,
//                                later ones never.
//   pellmora-fake-sftp version N answers INIT with VERSION N.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ssh/sftp/sftp_wire.h"

namespace {

using namespace pel::sftp;

constexpr std::uint64_t kStallSize = 4 * 1024 * 1024;
constexpr std::uint64_t kStallAnswered = 64 * 1024;
const std::string kFileContent = "hostile\n";
const std::string kDeepName(200, 'd');

struct Listed {
  std::string name;
  bool folder = false;
};

std::string mode;

const std::map<std::string, std::vector<std::string>>& hostile_folders() {
  static const std::map<std::string, std::vector<std::string>> folders = {
      {"/dotdot", {"../../x.txt"}},
      {"/absolute", {"/abs/path.txt"}},
      {"/empty", {""}},
      {"/slash", {"a/b"}},
      {"/nul", {std::string("a\0b", 3)}},
      {"/all", {"../../x.txt", "/abs/path.txt", "", "a/b", std::string("a\0b", 3)}},
      {"/dots", {".", ".."}},
  };
  return folders;
}

bool is_folder(const std::string& path) {
  if (path == "/" || mode == "deep") return true;
  if (mode == "hostile") return hostile_folders().contains(path);
  if (mode == "endless") return path.starts_with("/endless");
  return false;
}

std::uint64_t file_size(const std::string& path) {
  return mode == "stall" && path == "/stall.bin" ? kStallSize : kFileContent.size();
}

// One READDIR's worth of entries of `path` (`batch` counts the READDIRs of its handle so far),
// or nothing once the listing is over, which for /endless it never is.
std::optional<std::vector<Listed>> list(const std::string& path, std::uint64_t batch) {
  if (mode == "endless" && path == "/endless")
    return std::vector<Listed>{{"d" + std::to_string(batch), true}};
  if (batch > 0) return std::nullopt;
  std::vector<Listed> entries{{".", true}, {"..", true}};
  if (mode == "hostile" && path == "/") {
    for (const auto& [folder, names] : hostile_folders())
      entries.push_back({folder.substr(1), true});
  } else if (mode == "hostile") {
    // "." and ".." come first from every server; /dots lists them once more, as files.
    for (const auto& name : hostile_folders().at(path)) entries.push_back({name, false});
    entries.push_back({"good.txt", false});
  } else if (mode == "endless" && path == "/") {
    entries.push_back({"endless", true});
  } else if (mode == "deep") {
    entries.push_back({kDeepName, true});
  } else if (mode == "stall" && path == "/") {
    entries.push_back({"stall.bin", false});
  }
  return entries;
}

Attributes attributes(const std::string& path, bool folder) {
  Attributes attrs;
  attrs.permissions = folder ? 040755 : 0100644;
  if (!folder) attrs.size = file_size(path);
  attrs.mtime = 1700000000;
  return attrs;
}

void send(const WireWriter& packet) {
  const std::string framed = packet.framed();
  std::size_t done = 0;
  while (done < framed.size()) {
    const ssize_t count = ::write(1, framed.data() + done, framed.size() - done);
    if (count <= 0) std::exit(0);
    done += static_cast<std::size_t>(count);
  }
}

void send_status(std::uint32_t id, std::uint32_t code, std::string_view message) {
  WireWriter out;
  out.u8(kStatus).u32(id).u32(code).string(message).string("en");
  send(out);
}

struct Handle {
  std::string path;
  std::uint64_t batches = 0;
};

// Answers one request after INIT (a read this server stalls on is left unanswered).
void answer(std::string_view packet, std::map<std::string, Handle>& handles) {
  WireReader in(packet);
  const std::uint8_t type = in.u8();
  const std::uint32_t id = in.u32();
  switch (type) {
    case kRealpath: {
      std::string path(in.string());
      if (path.empty() || path == ".") path = "/";
      WireWriter out;
      out.u8(kName).u32(id).u32(1).string(path).string(path);
      write_attrs(out, attributes(path, is_folder(path)));
      send(out);
      return;
    }
    case kStat:
    case kLstat: {
      const std::string path(in.string());
      WireWriter out;
      out.u8(kAttrs).u32(id);
      write_attrs(out, attributes(path, is_folder(path)));
      send(out);
      return;
    }
    case kOpendir:
    case kOpen: {
      const std::string path(in.string());
      if ((type == kOpendir) != is_folder(path)) return send_status(id, kFailure, "wrong kind");
      if (type == kOpen && in.u32() != kOpenRead)
        return send_status(id, kPermissionDenied, "read only");
      const std::string handle = std::to_string(handles.size() + 1);
      handles[handle] = {path, 0};
      WireWriter out;
      out.u8(kHandle).u32(id).string(handle);
      send(out);
      return;
    }
    case kReaddir: {
      auto found = handles.find(std::string(in.string()));
      if (found == handles.end()) return send_status(id, kFailure, "no such handle");
      auto entries = list(found->second.path, found->second.batches++);
      if (!entries) return send_status(id, kEof, "end");
      WireWriter out;
      out.u8(kName).u32(id).u32(static_cast<std::uint32_t>(entries->size()));
      for (const auto& entry : *entries) {
        out.string(entry.name).string(entry.name);
        write_attrs(out, attributes(found->second.path + "/" + entry.name, entry.folder));
      }
      send(out);
      return;
    }
    case kRead: {
      auto found = handles.find(std::string(in.string()));
      if (found == handles.end()) return send_status(id, kFailure, "no such handle");
      const std::uint64_t offset = in.u64();
      const std::uint32_t length = in.u32();
      const std::uint64_t size = file_size(found->second.path);
      if (mode == "stall" && offset >= kStallAnswered) return;  // never answered
      if (offset >= size) return send_status(id, kEof, "end");
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
      std::string data;
      if (mode == "stall") {
        data.assign(count, 's');
      } else {
        data = kFileContent.substr(static_cast<std::size_t>(offset), count);
      }
      WireWriter out;
      out.u8(kData).u32(id).string(data);
      send(out);
      return;
    }
    case kClose:
      handles.erase(std::string(in.string()));
      return send_status(id, kOk, "");
    default:
      return send_status(id, kOpUnsupported, "this server changes nothing");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  mode = argv[1];
  const std::uint32_t version = mode == "version" && argc > 2 ? std::stoul(argv[2]) : 3;
  std::map<std::string, Handle> handles;
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(0, chunk, sizeof chunk);
    if (count <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(count));
    while (buffer.size() >= 4) {
      const std::uint32_t length = WireReader(std::string_view(buffer).substr(0, 4)).u32();
      if (buffer.size() < 4 + std::size_t{length}) break;
      const std::string packet = buffer.substr(4, length);
      buffer.erase(0, 4 + std::size_t{length});
      if (!packet.empty() && static_cast<std::uint8_t>(packet[0]) == kInit) {
        WireWriter out;
        out.u8(kVersion).u32(version);
        send(out);
        continue;
      }
      answer(packet, handles);
    }
  }
}
