/*
 * Runs a real sshd on a loopback port with its keys, configuration and log in a temporary folder,
 * and lets tests pause it, cut its connections or look at its processes. The constructor makes the
 * keys and calls start, which writes the configuration, forks sshd and waits until it accepts
 * connections. The process methods begin at pid_ and find its descendants through /proc afresh on
 * each call, as sshd starts further processes for its connections.
 */
#include "support/sshd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/process.h"
#include "support/wait.h"

namespace pel::test {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";

// Binds to port 0, reads the port the kernel chose and lets it go again. Another program can take
// it before sshd binds, which is why the constructor tries more than once.
std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Succeeds only once something listens on the port; a socket that is merely bound refuses the
// connection.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

void generate_key(const std::filesystem::path& path, const std::string& type) {
  // The empty -N sets no passphrase, so ssh-keygen does not stop to ask for one.
  auto result =
      run_process({kSshKeygen, "-q", "-t", type, "-N", "", "-C", "", "-f", path.string()});
  if (result.exit_code != 0) throw std::runtime_error("ssh-keygen failed: " + result.err);
}

std::vector<std::string> words_of(const std::filesystem::path& path) {
  std::vector<std::string> words;
  std::istringstream text(read_text(path));
  std::string word;
  while (text >> word) words.push_back(word);
  return words;
}

// Reads the parent from the second field after the name: "42 (a b) S 7" leaves " S 7", so the
// state is "S" and the parent 7. A process that has ended meanwhile gives no text and so -1.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The command name may hold spaces and parentheses: the fields after it follow the last ')'.
  auto end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream rest(text.substr(end + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

}  // namespace

SshdServer::SshdServer(SshdOptions options) {
  // The result is not looked at, since a folder that already exists serves as well.
  if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
  generate_key(dir_.path() / "host_key", options.host_key_type);
  generate_key(client_key(), "ed25519");
  // A .pub file holds the key type and then the base64 text, which become words 0 and 1.
  auto host_words = words_of(dir_.path() / "host_key.pub");
  host_key_algorithm_ = host_words.at(0);
  host_key_base64_ = host_words.at(1);
  // A copy, so that authorize can add keys to it and leave the client's own .pub file as it was.
  std::filesystem::copy_file(dir_.path() / "client_key.pub", dir_.path() / "authorized_keys");
  // A port taken between choosing and binding it just means another try.
  for (int attempt = 0;; ++attempt) {
    try {
      start(options);
      return;
    } catch (const std::exception&) {
      // Attempts 0 to 4 make five tries, and the last error goes to the caller. Every failure is
      // tried again, so a configuration that sshd rejects is reported only after the fifth.
      if (attempt == 4) throw;
    }
  }
}

void SshdServer::start(const SshdOptions& options) {
  port_ = free_loopback_port();
  const auto& dir = dir_.path();
  std::ostringstream config;
  // sshd keeps the first value it reads for a keyword, so these lines must come before the
  // defaults to win over them.
  for (const auto& line : options.overriding_config) config << line << "\n";
  config << "Port " << port_ << "\n"
         << "ListenAddress 127.0.0.1\n"
         << "HostKey " << (dir / "host_key").string() << "\n"
         << "PidFile " << (dir / "sshd.pid").string() << "\n"
         << "AuthorizedKeysFile " << (dir / "authorized_keys").string()
         << "\n"
         // The test folders belong to whoever runs the tests, often root with a loose umask.
         << "StrictModes no\n"
         << "UsePAM no\n"
         << "PasswordAuthentication no\n"
         << "KbdInteractiveAuthentication no\n"
         << "PermitRootLogin prohibit-password\n"
         << "MaxAuthTries 50\n"
         << "MaxStartups 100\n"
         << "LogLevel DEBUG1\n"
         // The sessions' shells start in an empty home: the start-up files of whoever runs the
         // tests (bash reads ~/.bashrc even for commands run over SSH) would otherwise add
         // their cost, often hundreds of milliseconds, to every exec, subsystem and terminal.
         << "SetEnv HOME=" << (dir / "home").string() << "\n";
  std::filesystem::create_directories(dir / "home");
  config << sftp_config_line(options);
  // Coming last, these lines can add settings but not replace a value such as MaxAuthTries above.
  for (const auto& line : options.extra_config) config << line << "\n";
  write_text(dir / "sshd_config", config.str());

  // -D keeps sshd in the foreground, so the forked pid stays the server's own and can be waited
  // for. -E sends its messages to the file that log() reads.
  std::vector<std::string> argv{
      kSshd, "-D", "-f", (dir / "sshd_config").string(), "-E", (dir / "sshd.log").string()};
  // Built before the fork, so the child has little left to do before execv; the pointers lead into
  // argv, which must not change any more.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("could not start sshd");
  if (pid == 0) {
    // Never outlive the test, and never hold the test runner's output pipes open.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execv(kSshd, args.data());
    ::_exit(127);
  }
  pid_ = pid;
  const bool listening = wait_until([&] {
    int status = 0;
    // Asked before the port is probed, so an sshd that ended at once is reported with its log
    // instead of using up the wait. waitpid has then reaped it, and pid_ is cleared because the
    // number may be given to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("sshd ended at start: " + log());
    }
    return accepts_connections(port_);
  });
  if (listening) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // The process has been killed and reaped, so the next attempt begins without it.
  pid_ = -1;
  throw std::runtime_error("sshd did not start listening: " + log());
}

SshdServer::~SshdServer() {
  if (pid_ <= 0) return;
  // Listed before any signal is sent: once a parent dies, its children get another parent and the
  // walk from pid_ no longer finds them.
  auto all = processes();
  // A stopped process acts on SIGTERM only after it continues, so without this the wait for sshd
  // would hang.
  if (paused_) {
    for (pid_t pid : all) ::kill(pid, SIGCONT);
  }
  for (pid_t pid : all) ::kill(pid, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<pid_t> SshdServer::processes() const {
  std::vector<pid_t> found{pid_};
  // Descendants: walk /proc until no new child of a known process turns up.
  bool grew = true;
  // /proc may list a grandchild before its parent. If 50 is a child of 70, and 70 of pid_, the
  // first pass skips 50 and adds 70, the second adds 50, and the third finds nothing new and ends
  // the loop.
  while (grew) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const auto name = entry.path().filename().string();
      // Only names made of digits are processes, and only those can go through stoi.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (std::find(found.begin(), found.end(), pid) != found.end()) continue;
      const pid_t parent = parent_of(pid);
      if (std::find(found.begin(), found.end(), parent) != found.end()) {
        found.push_back(pid);
        grew = true;
      }
    }
  }
  return found;
}

void SshdServer::pause() {
  ::kill(pid_, SIGSTOP);  // first, so it starts nothing new while the rest are found
  for (pid_t pid : processes()) ::kill(pid, SIGSTOP);
  // Tells the destructor to continue the processes before it ends them.
  paused_ = true;
}

void SshdServer::resume() {
  // Stopped processes keep their entries in /proc, so the same walk finds them again.
  for (pid_t pid : processes()) ::kill(pid, SIGCONT);
  paused_ = false;
}

void SshdServer::drop_connections() {
  for (pid_t pid : processes()) {
    // The listening sshd is spared, so clients can connect again afterwards.
    if (pid != pid_) ::kill(pid, SIGKILL);
  }
}

std::string SshdServer::sftp_config_line(const SshdOptions& options) const {
  // Writes a shell script into the server's folder, makes it executable and gives the line that
  // names it as the SFTP subsystem.
  const auto stub = [&](const std::string& name, const std::string& body) {
    const auto path = dir_.path() / name;
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return "Subsystem sftp " + path.string() + "\n";
  };
  switch (options.sftp) {
    case SftpSubsystem::none:
      return "";
    case SftpSubsystem::command: {
      std::string line = "Subsystem sftp";
      // Parts are joined by spaces without quoting, so a part that itself holds a space does not
      // stay one argument.
      for (const auto& part : options.sftp_command) line += " " + part;
      return line + "\n";
    }
    case SftpSubsystem::sftp_server:
      return "Subsystem sftp /usr/lib/openssh/sftp-server\n";
    case SftpSubsystem::silent_after_version:
      // INIT is 9 bytes; VERSION 3 with no extensions is the 9 bytes printed. The shell keeps
      // its standard output open while cat reads, so the server sends no end of the channel.
      return stub("sftp-version-then-silent",
                  "head -c 9 >/dev/null\n"
                  "printf '\\000\\000\\000\\005\\002\\000\\000\\000\\003'\n"
                  "cat >/dev/null\n");
    case SftpSubsystem::silent:
      // Takes in whatever the client sends and never answers, so the client waits for the version
      // reply.
      return stub("sftp-silent", "cat >/dev/null\n");
  }
  return "";
}

std::vector<pid_t> SshdServer::processes_named(const std::string& name) const {
  std::vector<pid_t> found;
  for (pid_t pid : processes()) {
    // Linux cuts this name to 15 characters, so a longer `name` matches nothing. A process that
    // has just ended gives an empty text.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) found.push_back(pid);
  }
  return found;
}

// Gives an empty text when sshd has not made its log file yet, so the start errors can use it at
// any time.
std::string SshdServer::log() const {
  std::ifstream file(dir_.path() / "sshd.log");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string SshdServer::config_block(const std::string& alias,
                                     const std::vector<std::string>& extra) const {
  std::ostringstream block;
  block << "Host " << alias << "\n"
        << "  HostName 127.0.0.1\n"
        << "  Port " << port_ << "\n"
        << "  IdentityFile " << client_key().string() << "\n";
  // Still part of this Host block. ssh takes the first value it finds, so these lines cannot
  // replace the HostName or Port above.
  for (const auto& line : extra) block << "  " << line << "\n";
  return block.str();
}

// Returns the private key's path; ssh-keygen puts the public half beside it with ".pub" added.
// `name` must be new in the folder, since ssh-keygen asks before it overwrites a file.
std::filesystem::path SshdServer::make_client_key(const std::string& name,
                                                  const std::string& passphrase, bool authorized,
                                                  const std::string& type) {
  const auto path = dir_.path() / name;
  auto result =
      run_process({kSshKeygen, "-q", "-t", type, "-N", passphrase, "-C", "", "-f", path.string()});
  if (result.exit_code != 0) throw std::runtime_error("ssh-keygen failed: " + result.err);
  if (authorized) authorize(path.string() + ".pub");
  return path;
}

void SshdServer::authorize(const std::filesystem::path& public_key_file) {
  // Appends, so keys accepted earlier stay valid. sshd reads the file at each login, so a running
  // server needs no restart.
  std::ofstream(dir_.path() / "authorized_keys", std::ios::app) << read_text(public_key_file);
}

void write_ssh_config(const std::filesystem::path& home, const std::string& text) {
  std::filesystem::create_directories(home / ".ssh");
  write_text(home / ".ssh" / "config", text);
}

}  // namespace pel::test
