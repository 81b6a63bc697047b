/*
 * Holds the language choice in one atomic flag, so any thread reads or switches it without
 * locking.
 */
#include "lib/language.h"

#include <atomic>

namespace pel {

namespace {
std::atomic<bool> english{false};
}

bool messages_in_english() {
  return english.load(std::memory_order_relaxed);
}
void set_messages_in_english(bool value) {
  english.store(value, std::memory_order_relaxed);
}

}  // namespace pel
