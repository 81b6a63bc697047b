// The managed state of the running transfers: the cancel flag of each under its id. Ids count
// from 1.
#pragma once

#include "util/cancel_flag.h"
#include "util/id_registry.h"

namespace pel {

class Transfers : public IdRegistry<CancelFlag> {
 public:
  Transfers() : IdRegistry(1) {}
};

}  // namespace pel
