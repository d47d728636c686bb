#pragma once

// Owning holders for GLib allocations and GObjects. Every transfer of
// ownership is spelled out at the call site: `adopt` takes over a reference
// the caller was given, `ref` adds one, `refSink` claims a floating one.

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace vorka::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object) g_object_unref(object);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

/// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T>
[[nodiscard]] GObjectPtr<T> adopt(T* object) noexcept {
  return GObjectPtr<T>(object);
}

/// Adds a reference of our own to a borrowed object.
template <typename T>
[[nodiscard]] GObjectPtr<T> ref(T* object) noexcept {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

/// Claims a floating reference (a fresh widget), or adds one.
template <typename T>
[[nodiscard]] GObjectPtr<T> refSink(T* object) noexcept {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
/// A string GLib handed over ("transfer full").
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GVariantUnref {
  void operator()(GVariant* v) const noexcept {
    if (v) g_variant_unref(v);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

/// Takes over a reference to a variant; a floating one is sunk first, so the
/// holder owns exactly one full reference either way.
[[nodiscard]] inline GVariantPtr adoptVariant(GVariant* value) noexcept {
  return GVariantPtr(value ? g_variant_take_ref(value) : nullptr);
}

struct GStrvFree {
  void operator()(gchar** strv) const noexcept { g_strfreev(strv); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

struct GDBusNodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const noexcept {
    if (info) g_dbus_node_info_unref(info);
  }
};
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref>;

struct GMainContextUnref {
  void operator()(GMainContext* context) const noexcept {
    if (context) g_main_context_unref(context);
  }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GSourceUnref {
  void operator()(GSource* source) const noexcept {
    if (source) g_source_unref(source);
  }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceUnref>;

struct GBytesUnref {
  void operator()(GBytes* b) const noexcept {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

/// The `GError**` out-parameter of a GLib call, freed when it goes.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  GErrorHolder(GErrorHolder&& other) noexcept : error_(other.error_) { other.error_ = nullptr; }
  GErrorHolder& operator=(GErrorHolder&& other) noexcept {
    if (this != &other) {
      g_clear_error(&error_);
      error_ = other.error_;
      other.error_ = nullptr;
    }
    return *this;
  }
  ~GErrorHolder() { g_clear_error(&error_); }

  GError** out() noexcept {
    g_clear_error(&error_);
    return &error_;
  }
  [[nodiscard]] GError* get() const noexcept { return error_; }
  explicit operator bool() const noexcept { return error_ != nullptr; }
  [[nodiscard]] bool matches(GQuark domain, int code) const noexcept {
    return g_error_matches(error_, domain, code);
  }
  [[nodiscard]] const char* message() const noexcept { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

/// Disconnects every handler a C++ object connected with itself as user data
/// when the object goes, so no callback reaches a dead object. Holds the
/// instance weakly: watching a window must not keep it from being destroyed.
class SignalScope {
 public:
  SignalScope() = default;
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  ~SignalScope() { clear(); }

  void watch(gpointer instance, gpointer data) {
    clear();
    instance_ = instance;
    data_ = data;
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  void clear() noexcept {
    if (!instance_) return;
    g_signal_handlers_disconnect_by_data(instance_, data_);
    g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    instance_ = nullptr;
  }
  /// The instance while it lives; null once it has gone or was let go.
  [[nodiscard]] gpointer get() const noexcept { return instance_; }

 private:
  gpointer instance_ = nullptr;
  gpointer data_ = nullptr;
};

}  // namespace vorka::gtk
