#pragma once

// Owning holders for the GLib/GIO values the UnifiedPush connector and its
// tests handle. They live in their own namespace so that they cannot clash
// with holders elsewhere in the tree; ownership transfers are spelled out at
// the call site (`adopt` takes over a reference we were given, `ref` adds one).

#include <gio/gio.h>

#include <memory>

namespace vorka::gtk::unifiedpush {

struct ObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

/// Takes over a reference the caller already owns ("transfer full").
template <typename T>
[[nodiscard]] ObjectPtr<T> adopt(T* object) noexcept {
  return ObjectPtr<T>(object);
}

/// Adds a reference of our own to a borrowed object.
template <typename T>
[[nodiscard]] ObjectPtr<T> ref(T* object) noexcept {
  return ObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct VariantUnref {
  void operator()(GVariant* value) const noexcept {
    if (value) g_variant_unref(value);
  }
};
/// Owns one (non-floating) reference to a GVariant.
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

/// Takes over a reference to a variant; a floating one is sunk first, so the
/// holder owns exactly one full reference either way.
[[nodiscard]] inline VariantPtr adoptVariant(GVariant* value) noexcept {
  return VariantPtr(value ? g_variant_take_ref(value) : nullptr);
}

struct CharFree {
  void operator()(gpointer p) const noexcept { g_free(p); }
};
/// A string GLib handed over ("transfer full").
using CharPtr = std::unique_ptr<gchar, CharFree>;

struct StrvFree {
  void operator()(gchar** strv) const noexcept { g_strfreev(strv); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const noexcept {
    if (info) g_dbus_node_info_unref(info);
  }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

struct MainContextUnref {
  void operator()(GMainContext* context) const noexcept {
    if (context) g_main_context_unref(context);
  }
};
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;

struct SourceUnref {
  void operator()(GSource* source) const noexcept {
    if (source) g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceUnref>;

/// The `GError**` out-parameter of a GLib call, freed when it goes.
class ErrorHolder {
 public:
  ErrorHolder() = default;
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  ErrorHolder(ErrorHolder&& other) noexcept : error_(other.error_) { other.error_ = nullptr; }
  ErrorHolder& operator=(ErrorHolder&& other) noexcept {
    if (this != &other) {
      g_clear_error(&error_);
      error_ = other.error_;
      other.error_ = nullptr;
    }
    return *this;
  }
  ~ErrorHolder() { g_clear_error(&error_); }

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

}  // namespace vorka::gtk::unifiedpush
