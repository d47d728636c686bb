#pragma once

// Every text the app shows the user, in one table, in Simplified Chinese:
// the page's dialogs, the notices of downloads, the window's menu and find
// bar, the error page, the command line's help and errors. The core words
// them all; the backend shows what the core hands it (the view's
// configuration, the window group, the app's program texts) and words
// nothing of its own. Log lines are for developers and are not here; nor is
// the in-app copy, which is a page of the web application's own and comes
// with it (its placeholder is checked with this table's tests).

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorka::web {

/// The texts, by what they are for. The table below lists them in this
/// order.
enum class Text : std::size_t {
  // The page's dialogs.
  DialogOk,
  DialogCancel,
  DialogConfirm,
  StopDialogs,
  // A page's question for camera and microphone: "{} 想要使用{}", the page
  // (its origin, or the words for a page without one) and what it asks for.
  MediaQuestion,
  MediaThisPage,
  MediaCameraAndMicrophone,
  MediaCamera,
  MediaMicrophone,
  MediaDeny,
  MediaAllow,
  // What the user is told when there is nothing else to show.
  ErrorPage,
  // The notices of downloads; their body names the file.
  DownloadFinished,
  DownloadFailed,
  // The window's menu and its commands.
  MainMenu,
  ZoomOut,
  ZoomReset,
  ZoomIn,
  Find,
  Reload,
  Print,
  // The find bar: its field, its buttons, what it says of the matches ("{}"
  // the number).
  FindField,
  FindPrevious,
  FindNext,
  FindNoMatches,
  FindMatches,
  // How the desktop's sound settings name the sound of a new message.
  MessageSound,
  // The app's name: the window's title, the title of a push notification
  // whose message names none.
  AppName,
  // The command line: its help ("{}" in the description the chat's
  // address), the option it adds, and the one-line errors it prints ("{}"
  // the argument it did not expect).
  HelpSummary,
  HelpDescription,
  HelpVersionOption,
  UnexpectedArgument,
  NoDisplay,
};

struct TextEntry {
  Text id;
  std::string_view text;
};

/// The table. The dialogs' buttons mean OK ("好"), Cancel ("取消") and
/// Confirm ("确定").
inline constexpr TextEntry kTexts[] = {
    {Text::DialogOk, "好"},
    {Text::DialogCancel, "取消"},
    {Text::DialogConfirm, "确定"},
    {Text::StopDialogs, "阻止此网页显示更多对话框"},
    {Text::MediaQuestion, "{} 想要使用{}"},
    {Text::MediaThisPage, "此网页"},
    {Text::MediaCameraAndMicrophone, "你的摄像头和麦克风"},
    {Text::MediaCamera, "你的摄像头"},
    {Text::MediaMicrophone, "你的麦克风"},
    {Text::MediaDeny, "拒绝"},
    {Text::MediaAllow, "允许"},
    // Chinese for: cannot connect to the server.
    {Text::ErrorPage, "<h2 style='font-family:-apple-system'>无法连接服务器</h2>"},
    {Text::DownloadFinished, "下载完成"},
    {Text::DownloadFailed, "下载失败"},
    {Text::MainMenu, "主菜单"},
    {Text::ZoomOut, "缩小"},
    {Text::ZoomReset, "原始大小"},
    {Text::ZoomIn, "放大"},
    {Text::Find, "查找…"},
    {Text::Reload, "重新加载"},
    {Text::Print, "打印…"},
    {Text::FindField, "在页面中查找"},
    {Text::FindPrevious, "上一个"},
    {Text::FindNext, "下一个"},
    {Text::FindNoMatches, "无匹配"},
    {Text::FindMatches, "共 {} 处匹配"},
    {Text::MessageSound, "新消息"},
    {Text::AppName, "Vorka"},
    {Text::HelpSummary,
     "在独立的窗口中显示 Vorka 聊天，并接收推送通知。\n"
     "再次启动会把已打开的窗口带到最前面。"},
    {Text::HelpDescription,
     "聊天服务：{}\n"
     "\n"
     "环境变量：\n"
     "  VORKA_URL                 代替聊天服务打开的起始页（绝对地址）\n"
     "  UNIFIEDPUSH_DISTRIBUTOR   要使用的推送分发器（D-Bus 名称）\n"
     "\n"
     "有推送消息到达时，会话总线以 --gapplication-service 启动本程序\n"
     "（见 --help-gapplication）。"},
    {Text::HelpVersionOption, "显示程序的版本并退出"},
    {Text::UnexpectedArgument, "多余的参数“{}”（见 vorka --help）"},
    {Text::NoDisplay,
     "无法打开显示器。请在桌面会话中运行（已设置 DISPLAY 或 WAYLAND_DISPLAY），"
     "或在虚拟显示器中运行：xvfb-run -a vorka"},
};

/// The entries that are no Chinese prose, and why: the app's name is a
/// brand, written the same in every language.
inline constexpr Text kTextsNotProse[] = {Text::AppName};

constexpr std::string_view text(Text id) { return kTexts[static_cast<std::size_t>(id)].text; }

/// Each entry stands at its own place, and every one has an entry.
constexpr bool textsInOrder() {
  for (std::size_t i = 0; i < std::size(kTexts); ++i)
    if (static_cast<std::size_t>(kTexts[i].id) != i) return false;
  return static_cast<std::size_t>(Text::NoDisplay) + 1 == std::size(kTexts);
}
static_assert(textsInOrder(), "kTexts lists every Text once, in the enumeration's order");

/// The text of `id` with its "{}" filled by `values`, in order; a "{}"
/// without a value is left out.
[[nodiscard]] std::string textWith(Text id, std::initializer_list<std::string_view> values);

}  // namespace vorka::web
