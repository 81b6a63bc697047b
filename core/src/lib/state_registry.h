// Managed states, registered once by type and shared by every command that names them.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace pel {

class StateRegistry {
 public:
  // A second registration of a type already registered keeps the first and drops the new one.
  template <class T>
  std::shared_ptr<T> manage(std::shared_ptr<T> state) {
    std::lock_guard lock(lock_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // The registered state, or nullptr.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(lock_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace pel
