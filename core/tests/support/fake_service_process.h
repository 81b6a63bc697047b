// The pellmora-fake-service program started for a test and stopped (by its own process id)
// when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pel::test {

class FakeServiceProcess {
 public:
  // `options` as the program takes them ("--tls").
  explicit FakeServiceProcess(const std::vector<std::string>& options = {});
  ~FakeServiceProcess();
  FakeServiceProcess(const FakeServiceProcess&) = delete;
  FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

  std::uint16_t port() const { return port_; }
  // As the program printed it: "http://127.0.0.1:{port}".
  const std::string& base_url() const { return url_; }
  // The TLS program's certificate as PEM; empty for a plain one.
  const std::string& certificate_pem() const { return certificate_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string url_;
  std::string certificate_;
};

}  // namespace pel::test
