// The certificate test programs trust for their fake service on loopback (it makes its own at
// start). Linked only into test programs: the shipped program cannot trust anything but the
// system's store.
#pragma once

#include <string>

namespace pel {

// While the loopback-only switch is on, TLS peers are checked against this PEM certificate
// instead of the system's store. Empty forgets it.
void trust_loopback_certificate(std::string pem);

}  // namespace pel
