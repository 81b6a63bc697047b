// The window host uses the platform layer's GLib owners.
#pragma once

#include "platform/gobject_owner.h"

namespace pel::gtk {

using platform::g_object_ref_ptr;
using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;

}  // namespace pel::gtk
