// The application handle: the host, the user's places and the managed states, passed to every
// command and hook.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "lib/host.h"
#include "lib/local_changes.h"
#include "lib/places.h"
#include "lib/state_registry.h"

namespace pel {

class App {
 public:
  App(std::shared_ptr<Host> host, Places places)
      : host_(std::move(host)), places_(std::move(places)) {}

  Host& host() { return *host_; }
  const Places& places() const { return places_; }
  // For work that may outlive the command that started it (a notification shown later).
  std::shared_ptr<Host> shared_host() const { return host_; }
  StateRegistry& states() { return states_; }
  LocalChanges& local_changes() { return local_changes_; }

  // A managed state that must exist (the registered states all exist once setup has run).
  template <class T>
  std::shared_ptr<T> state() {
    auto found = states_.try_get<T>();
    if (!found)
      throw std::logic_error(std::string("managed state not registered: ") + typeid(T).name());
    return found;
  }

 private:
  std::shared_ptr<Host> host_;
  const Places places_;
  StateRegistry states_;
  LocalChanges local_changes_;
};

}  // namespace pel
