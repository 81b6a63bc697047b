// What an operation fails with, as one comparable text, for tables of refusals.
#pragma once

#include <string>

#include "util/app_error.h"

namespace pel::test {

// "kind: message" of the AppError that `action` throws, or "none" when it succeeds.
template <class Action>
std::string failure_of(Action action) {
  try {
    action();
    return "none";
  } catch (const AppError& error) {
    return std::string(error.kind()) + ": " + error.message();
  }
}

}  // namespace pel::test
