/*
 * Only the presence of CI counts, so even an empty value requires peers.
 */
#include "support/peers.h"

#include <cstdlib>

namespace pel::test {

bool peers_required() {
  return std::getenv("CI") != nullptr;
}

}  // namespace pel::test
