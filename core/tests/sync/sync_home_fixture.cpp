#include "sync/sync_home_fixture.h"

#include <fstream>

#include "fs/private_dir.h"
#include "ssh/keys/key_fixtures.h"
#include "stores/hosts_meta.h"
#include "stores/terminal_settings.h"
#include "sync/sync_fixtures.h"

namespace pel::test {

SyncHome::SyncHome() {
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(app_data);
}

void SyncHome::write(const std::filesystem::path& path, const std::string& text) const {
  std::filesystem::create_directories(path.parent_path());
  write_text(path, text);
}

void fill_sync_home(const SyncHome& h, const std::string& snippets_text) {
  ensure_private_dir(h.ssh_dir);
  const auto outside = h.root / "elsewhere" / "other.conf";
  h.write(outside, "Host outside\n");
  h.write(h.ssh_dir / "config", "# mine\nHost web\n  IdentityFile " + h.home.string() +
                                    "/.ssh/id_ed25519\n  FancyUnknownKeyword kept as it is\n"
                                    "Include conf.d/*\nInclude " +
                                    outside.string() + "\nInclude config\nInclude conf.d/work\n");
  h.write(h.ssh_dir / "conf.d" / "work", "Host db\n  User ops\n");
  h.write(h.ssh_dir / "conf.d" / "home", "Host nas\n  Port 2222\n");

  make_openssh_fixture(h.ssh_dir, "id_ed25519", {.type = "ed25519"});
  make_openssh_fixture(h.ssh_dir, "id_ecdsa", {.type = "ecdsa"});
  make_openssh_fixture(h.ssh_dir, "id_rsa", {.type = "rsa", .bits = "2048"});
  const auto scratch = h.root / "scratch";
  std::filesystem::create_directories(scratch);
  const auto putty_source = make_openssh_fixture(scratch, "source", {.type = "ed25519"});
  make_putty_fixture(putty_source, scratch / "id_putty", 3, "");
  std::filesystem::copy_file(scratch / "id_putty", h.ssh_dir / "id_putty");

  std::string crlf;
  for (char c : read_text(h.ssh_dir / "id_ed25519")) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  h.write(h.ssh_dir / "id_crlf", crlf);
  h.write(h.ssh_dir / "id_crlf.pub", " \n\t\n");
  std::filesystem::permissions(h.ssh_dir / "id_crlf", std::filesystem::perms(0600));
  h.write(h.ssh_dir / "notes", "not a key\n");

  h.write(h.app_data / "known_hosts",
          known_host("a") + "\n" + known_host("b") + "\n" + known_host("a") + "\n");
  h.write(h.ssh_dir / "known_hosts",
          known_host("b") + "\r\n" + known_host("c") + "\n# comment\n\nMatch exec \"touch x\"\n");

  HostsMeta meta;
  meta.groups = {{"g1", "Work", std::nullopt}};
  meta.hosts["web"].group = "g1";
  meta.hosts["web"].tags = {"prod"};
  meta.hosts["web"].notes = "front door";
  meta.updated_at = 1700000000000;
  hosts_meta_store(h.app_data).replace(meta);
  TerminalSettings settings;
  settings.font_family = "Fira Code";
  settings.updated_at = 1700000000001;
  terminal_settings_store(h.app_data).replace(settings);
  h.write(h.app_data / "snippets.json", snippets_text);
}

mode_t file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace pel::test
