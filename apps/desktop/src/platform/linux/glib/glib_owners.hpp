// Owners for GLib handles (see voxquill/c_owner.hpp): objects, strings, errors, main loops and contexts.
// Thread rules: those of GLib; an owner may be released on any thread that the object allows.
#pragma once

#include <glib-object.h>

#include "voxquill/c_owner.hpp"

namespace platform::glib {

// Any GObject (GCancellable, GFile, …): released with g_object_unref.
template <class T>
using ObjectPtr = vq::COwner<T, g_object_unref>;
// A string GLib hands over (gchar*): released with g_free.
using CharPtr = vq::COwner<gchar, g_free>;
// A NULL-terminated string array (gchar**): released with g_strfreev.
using StrvPtr = vq::COwner<gchar*, g_strfreev>;
using ErrorPtr = vq::COwner<GError, g_error_free>;
using MainLoopPtr = vq::COwner<GMainLoop, g_main_loop_unref>;
using MainContextPtr = vq::COwner<GMainContext, g_main_context_unref>;
using KeyFilePtr = vq::COwner<GKeyFile, g_key_file_free>;

}  // namespace platform::glib
