#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorka::platform {

enum class AlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

class AlertController;

/// A dialog button. The handler runs on the main thread when the button is
/// tapped, after the platform has copied the fields' texts into the dialog.
struct AlertAction {
  std::string title;
  AlertActionStyle style = AlertActionStyle::Default;
  std::function<void(AlertController&)> handler;
};

struct TextField {
  /// The field's text; nothing when it holds none.
  std::optional<std::string> text;
};

/// A native dialog as the app builds it; the platform shows it as it stands
/// and answers through exactly one action: the tapped one, or, when the user
/// closes the dialog another way, the cancel-style action (else the only
/// action).
class AlertController {
 public:
  AlertController(std::optional<std::string> title, std::string message,
                  AlertControllerStyle preferredStyle)
      : title_(std::move(title)), message_(std::move(message)), style_(preferredStyle) {}

  void addAction(AlertAction action) { actions_.push_back(std::move(action)); }
  /// Adds a field; `configure` runs at once to set it up.
  void addTextField(const std::function<void(TextField&)>& configure) {
    textFields_.emplace_back();
    if (configure) configure(textFields_.back());
  }

  [[nodiscard]] const std::optional<std::string>& title() const { return title_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] AlertControllerStyle preferredStyle() const { return style_; }
  [[nodiscard]] const std::vector<AlertAction>& actions() const { return actions_; }
  [[nodiscard]] std::vector<TextField>& textFields() { return textFields_; }
  [[nodiscard]] const std::vector<TextField>& textFields() const { return textFields_; }

  /// Answers through the action at `index` once; later calls do nothing.
  void tap(std::size_t index) {
    if (answered_ || index >= actions_.size()) return;
    answered_ = true;
    if (auto handler = actions_[index].handler) handler(*this);
  }
  /// The action that answers a dialog closed without a button.
  /// The first cancel-style action, else the one action that is not
  /// destructive (closing a dialog never does the destructive thing).
  [[nodiscard]] std::optional<std::size_t> dismissActionIndex() const {
    for (std::size_t i = 0; i < actions_.size(); ++i)
      if (actions_[i].style == AlertActionStyle::Cancel) return i;
    std::optional<std::size_t> only;
    for (std::size_t i = 0; i < actions_.size(); ++i) {
      if (actions_[i].style == AlertActionStyle::Destructive) continue;
      if (only) return std::nullopt;
      only = i;
    }
    return only;
  }
  void dismiss() {
    if (auto index = dismissActionIndex()) tap(*index);
  }
  [[nodiscard]] bool answered() const { return answered_; }

 private:
  std::optional<std::string> title_;
  std::string message_;
  AlertControllerStyle style_;
  std::vector<AlertAction> actions_;
  std::vector<TextField> textFields_;
  bool answered_ = false;
};

/// Something shown in a window that can show a dialog over itself: a
/// window's root content, or a dialog already presented. Main thread only.
class ViewController {
 public:
  virtual ~ViewController() = default;
  /// What this one presents, or nothing.
  [[nodiscard]] virtual std::shared_ptr<ViewController> presentedViewController() const = 0;
  /// Shows `dialog` over this one, modal to it.
  virtual void presentViewController(std::shared_ptr<AlertController> dialog, bool animated) = 0;
};

}  // namespace vorka::platform
