#pragma once

namespace vorka::platform {

/// What an item of a page's context menu does, in terms every platform's
/// menu has; the backend sorts its engine's items into these.
enum class ContextMenuRole {
  /// Follows a link in the view itself.
  OpenLink,
  /// Shows a link, image, media or frame in a window of its own.
  OpenInNewWindow,
  /// Copies text, a link's address, an image or a media address.
  Copy,
  /// Saves what a link, image or media points at.
  Download,
  /// Plays, pauses, mutes, loops media or shows its controls or full screen.
  MediaControl,
  /// Goes back or forward in the view's history, stops or reloads the page.
  History,
  /// Edits a text field: cut, paste, delete, select all, emoji, input
  /// methods, characters by code.
  Editing,
  /// The spell checker's guesses and what it learns or ignores.
  Spelling,
  /// Fonts and styles of rich text.
  Formatting,
  /// The developer tools.
  Inspect,
  /// An item of the page's own, or one the backend does not know.
  Other,
};

}  // namespace vorka::platform
