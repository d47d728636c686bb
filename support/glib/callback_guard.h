#pragma once

// The boundary between the C libraries and our code. Every function GLib,
// GTK, WebKit or GDBus calls back is reached through `guarded<function>`: an
// exception stops there, is logged in one line, and the library is answered
// with the return type's zero (FALSE, G_SOURCE_REMOVE, nothing), which lets
// it go on with its own default. The function itself may throw; what it
// holds is released on the way out, so the object it works on stays as it
// was before the failing step.

#include <glib.h>

#include <exception>
#include <string_view>
#include <type_traits>

namespace vorka::glib {

/// Writes the one line for an exception stopped at `where`.
inline void logStoppedException(std::string_view where, const char* what) noexcept {
  g_log_structured("vorka", G_LOG_LEVEL_WARNING, "MESSAGE",
                   "[vorka] stopped an exception in %.*s: %s", static_cast<int>(where.size()),
                   where.data(), what);
}

/// What the exception being handled says, for a log line: only inside a
/// `catch` block (the text lives as long as the exception does).
inline const char* whatWasThrown() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of an unknown type";
  }
}

/// Runs `body` at a C boundary; false when it threw (logged already).
template <typename Body>
bool runGuarded(std::string_view where, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    logStoppedException(where, whatWasThrown());
  }
  return false;
}

namespace detail {

/// The name of `Callback` as the compiler spells the trampoline.
constexpr std::string_view callbackName(std::string_view signature) {
  constexpr std::string_view key = "Callback = ";
  const auto start = signature.find(key);
  if (start == std::string_view::npos) return signature;
  const auto name = signature.substr(start + key.size());
  return name.substr(0, name.find_first_of(";]"));
}

template <auto Callback>
struct Guarded;

template <typename R, typename... Args, R (*Callback)(Args...)>
struct Guarded<Callback> {
  static R call(Args... args) noexcept {
    if constexpr (std::is_void_v<R>) {
      runGuarded(callbackName(__PRETTY_FUNCTION__), [&] { Callback(args...); });
    } else {
      R result{};
      runGuarded(callbackName(__PRETTY_FUNCTION__), [&] { result = Callback(args...); });
      return result;
    }
  }
};

}  // namespace detail

/// `Callback` as a C callback that stops exceptions (see above).
template <auto Callback>
inline constexpr auto guarded = &detail::Guarded<Callback>::call;

}  // namespace vorka::glib

namespace vorka::gtk {
using namespace vorka::glib;
}  // namespace vorka::gtk
