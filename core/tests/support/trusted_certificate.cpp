#include "support/trusted_certificate.h"

#include <mutex>

#include "api/http_transport.h"

namespace pel {

namespace {

std::mutex trusted_lock;
std::string& trusted_pem() {
  static std::string pem;
  return pem;
}

}  // namespace

void trust_loopback_certificate(std::string pem) {
  std::lock_guard lock(trusted_lock);
  trusted_pem() = std::move(pem);
}

// Takes the place of the transport's own definition, which trusts nothing extra.
std::string loopback_trusted_certificate() {
  std::lock_guard lock(trusted_lock);
  return trusted_pem();
}

}  // namespace pel
