#pragma once

// Owning holders for GLib allocations and GObjects. Every transfer of
// ownership is spelled out at the call site: `adopt` takes over a reference
// the caller was given, `ref` adds one, `refSink` claims a floating one.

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
  ~GErrorHolder() { g_clear_error(&error_); }

  GError** out() noexcept {
    g_clear_error(&error_);
    return &error_;
  }
  [[nodiscard]] GError* get() const noexcept { return error_; }
  explicit operator bool() const noexcept { return error_ != nullptr; }
  [[nodiscard]] const char* message() const noexcept { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

/// Disconnects every handler a C++ object connected with itself as user data
/// when the object goes, so no callback reaches a dead object.
class SignalScope {
 public:
  SignalScope() = default;
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  ~SignalScope() { clear(); }

  void watch(gpointer instance, gpointer data) {
    instance_ = ref(static_cast<GObject*>(instance));
    data_ = data;
  }
  void clear() noexcept {
    if (instance_) g_signal_handlers_disconnect_by_data(instance_.get(), data_);
    instance_.reset();
  }

 private:
  GObjectPtr<GObject> instance_;
  gpointer data_ = nullptr;
};

}  // namespace vorka::gtk
