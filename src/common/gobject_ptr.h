// RAII owners for GLib and GObject handles.
#pragma once

#include <memory>

#include <glib-object.h>

namespace pos {

// Drops one reference, so the owner must be given a reference of its own; a borrowed pointer needs
// g_object_ref first.
struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GMainLoopUnref {
    void operator()(GMainLoop* p) const {
        if (p) g_main_loop_unref(p);
    }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

// A GError has no reference count: this frees it outright, so it must have one owner.
struct GErrorFree {
    void operator()(GError* p) const {
        if (p) g_error_free(p);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GHashTableUnref {
    void operator()(GHashTable* p) const {
        if (p) g_hash_table_unref(p);
    }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct GFree {
    // g_free accepts null, so no check is needed.
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace pos
