/*
 * Runs an SFTP server program as a child process and carries bytes between its standard input and
 * output and a client. write sends requests down one pipe, while the reader thread that attach
 * starts hands replies to on_data and reports the end of the stream through on_closed. stop joins
 * that reader, so it must not be called from it.
 */
#include "support/sftp_pipe_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "util/runtime.h"

namespace pel::test {

std::vector<std::string> fake_sftp_command(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), PELLMORA_FAKE_SFTP_PATH);
  return arguments;
}

SftpPipeServer::SftpPipeServer(const std::filesystem::path& start_dir,
                               std::vector<std::string> command) {
  if (command.empty()) command = {kSftpServerPath, "-e", "-l", "QUIET"};
  std::vector<char*> argv;
  for (auto& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  int to_server[2], from_server[2];
  // The flag closes these descriptors at execv, while the dup2 copies on 0 and 1 stay open. A
  // server that kept its own spare pipe ends would never see its input end.
  if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_server[0], 0);
    dup2(from_server[1], 1);
    if (chdir(start_dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent drops the child's ends, so that read reports the end once the child is gone.
  close(to_server[0]);
  close(from_server[1]);
  in_ = to_server[1];
  out_ = from_server[0];
  // Holds for the whole process: writing to a dead server then fails, and write returns false,
  // instead of ending the tests.
  signal(SIGPIPE, SIG_IGN);
}

SftpPipeServer::~SftpPipeServer() {
  stop();
}

void SftpPipeServer::stop() {
  // Makes a second call harmless, as when the session has stopped the server and the destructor
  // follows.
  if (pid_ < 0) return;
  close(in_);
  // Killing comes before the join, because the child's death is what ends the reader's blocking
  // read. out_ is closed only after the join, when no one reads it.
  kill(pid_, SIGKILL);
  if (reader_.joinable()) reader_.join();
  close(out_);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void SftpPipeServer::kill_server() {
  if (pid_ >= 0) kill(pid_, SIGKILL);
}

void SftpPipeServer::attach(const std::shared_ptr<sftp::SftpClient>& client) {
  std::weak_ptr<sftp::SftpClient> weak = client;
  reader_ = std::thread([this, weak] {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      if (auto c = weak.lock()) c->on_data(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (auto c = weak.lock()) c->on_closed("the server ended the stream");
  });
}

bool SftpPipeServer::write(std::string bytes) {
  std::lock_guard lock(write_lock_);
  std::size_t done = 0;
  // A pipe may take only part of the bytes; the lock is held for the whole message so that two
  // messages never mix.
  while (done < bytes.size()) {
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

SftpPipeSession::SftpPipeSession(const std::filesystem::path& start_dir,
                                 std::vector<std::string> command)
    : server(std::make_shared<SftpPipeServer>(start_dir, std::move(command))),
      client(std::make_shared<sftp::SftpClient>(server)) {
  // The reader must run before start, whose reply from the server arrives through it.
  server->attach(client);
  block_on(client->start());
}

SftpPipeSession::~SftpPipeSession() {
  server->stop();
}

}  // namespace pel::test
