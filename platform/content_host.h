#pragma once

#include <memory>

#include "platform/application.h"

namespace vorka::platform {

/// What a backend's window does with the declared content: makes the
/// coordinator, then the view, and owns both for the life of the window.
/// Main thread only.
class ContentHost {
 public:
  explicit ContentHost(ContentView content) : content_(std::move(content)) {
    context_.coordinator = content_.representable->makeCoordinator();
    view_ = content_.representable->makeUIView(context_);
  }

  [[nodiscard]] const ContentView& content() const { return content_; }
  [[nodiscard]] const std::shared_ptr<WebEngineView>& view() const { return view_; }
  [[nodiscard]] const std::shared_ptr<ViewCoordinator>& coordinator() const {
    return context_.coordinator;
  }

  /// The commands the window offers for its content, for a window of `form`.
  [[nodiscard]] std::vector<ContentCommandSection> commands(FormFactor form) {
    return content_.representable->commands(context_, form);
  }

 private:
  ContentView content_;
  ViewRepresentable::Context context_;
  std::shared_ptr<WebEngineView> view_;
};

}  // namespace vorka::platform
