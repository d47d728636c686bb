#pragma once

// Owning holders for GLib allocations and GObjects. Every transfer of
// ownership is spelled out at the call site: `adopt` takes over a reference
// the caller was given, `ref` adds one, `refSink` claims a floating one.

#include <gio/gio.h>
#include <glib-object.h>
#include <glib/gstdio.h>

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

/// Frees what it holds with `Free`: one deleter for every GLib type that has
/// a free or unref function of its own.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* object) const noexcept {
    if (object) Free(object);
  }
};

/// A string GLib handed over ("transfer full").
using GCharPtr = std::unique_ptr<gchar, FreeWith<g_free>>;
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;

/// Takes over a reference to a variant; a floating one is sunk first, so the
/// holder owns exactly one full reference either way.
[[nodiscard]] inline GVariantPtr adoptVariant(GVariant* value) noexcept {
  return GVariantPtr(value ? g_variant_take_ref(value) : nullptr);
}

using GStrvPtr = std::unique_ptr<gchar*, FreeWith<g_strfreev>>;
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, FreeWith<g_dbus_node_info_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, FreeWith<g_main_context_unref>>;
using GSourcePtr = std::unique_ptr<GSource, FreeWith<g_source_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GDateTimePtr = std::unique_ptr<GDateTime, FreeWith<g_date_time_unref>>;
using GSettingsSchemaPtr = std::unique_ptr<GSettingsSchema, FreeWith<g_settings_schema_unref>>;
using GVariantIterPtr = std::unique_ptr<GVariantIter, FreeWith<g_variant_iter_free>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;

/// A source attached to the default main context, by its id: removed when
/// the holder goes or is given another. A source whose callback ends it
/// (G_SOURCE_REMOVE) is gone by then; the callback says so with `forget`.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) noexcept : id_(id) {}
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) reset(std::exchange(other.id_, 0));
    return *this;
  }
  ~SourceId() { reset(); }

  /// Removes the source held, if any, and holds `id` instead.
  void reset(guint id = 0) noexcept {
    if (id_) g_source_remove(id_);
    id_ = id;
  }
  /// Lets go of the id without removing the source: from the source's own
  /// callback, when it returns G_SOURCE_REMOVE.
  void forget() noexcept { id_ = 0; }
  explicit operator bool() const noexcept { return id_ != 0; }

 private:
  guint id_ = 0;
};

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

/// A file descriptor, closed when the holder goes or is given another.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  /// Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) g_close(fd_, nullptr);
    fd_ = fd;
  }
  /// Lets go of the descriptor without closing it: it has a new owner.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  [[nodiscard]] int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace vorka::gtk
