// RAII owners for the GLib and GIO handles of the platform layer and the window host.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace pel::platform {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes an additional reference.
template <class T>
GObjectPtr<T> g_object_ref_ptr(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The GError a call may fill, freed with the slot.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  GError** out() { return &error_; }
  const GError* get() const { return error_; }
  ~GErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }
  std::string message() const { return error_ != nullptr ? error_->message : "unknown failure"; }

 private:
  GError* error_ = nullptr;
};

}  // namespace pel::platform
