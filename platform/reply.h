#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace vorka::platform {

/// A request that must be answered exactly once: a policy decision, a script
/// dialog, a permission request, a completion handler.
///
/// Move-only. The first call answers; later calls are ignored. A handle that
/// is destroyed unanswered answers with the safe default it was made with, so
/// "exactly once" holds on every path, the forgotten ones included.
/// Main thread only.
template <typename Answer>
class Reply {
 public:
  using Handler = std::function<void(Answer)>;

  Reply() = default;
  Reply(Handler handler, Answer fallback)
      : handler_(std::move(handler)), fallback_(std::move(fallback)) {}
  Reply(Reply&& other) noexcept
      : handler_(std::exchange(other.handler_, nullptr)), fallback_(std::move(other.fallback_)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      settle();
      handler_ = std::exchange(other.handler_, nullptr);
      fallback_ = std::move(other.fallback_);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { settle(); }

  /// Answers the request; does nothing when it was answered already.
  void operator()(Answer answer) {
    if (auto handler = std::exchange(handler_, nullptr)) handler(std::move(answer));
  }

  [[nodiscard]] bool pending() const { return static_cast<bool>(handler_); }

 private:
  void settle() {
    if (auto handler = std::exchange(handler_, nullptr)) handler(std::move(*fallback_));
  }

  Handler handler_;
  std::optional<Answer> fallback_;
};

/// The answer-once handle for requests that take no value (an alert's
/// completion).
template <>
class Reply<void> {
 public:
  using Handler = std::function<void()>;

  Reply() = default;
  explicit Reply(Handler handler) : handler_(std::move(handler)) {}
  Reply(Reply&& other) noexcept : handler_(std::exchange(other.handler_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      (*this)();
      handler_ = std::exchange(other.handler_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { (*this)(); }

  void operator()() {
    if (auto handler = std::exchange(handler_, nullptr)) handler();
  }

  [[nodiscard]] bool pending() const { return static_cast<bool>(handler_); }

 private:
  Handler handler_;
};

}  // namespace vorka::platform
