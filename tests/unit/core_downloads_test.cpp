// The core's download rules: which downloads may write anything, and under
// what name; and which of the engine's context-menu items stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fake/fake_app.h"
#include "web/context_menu.h"
#include "web/downloads.h"

namespace vorka {
namespace {

TEST(DownloadFileName, APlainNameInOneFolderNumberedOnEachTry) {
  struct Case {
    const char* suggested;
    unsigned attempt;
    const char* expected;
  };
  const Case cases[] = {
      {"notes.txt", 0, "notes.txt"},
      {"notes.txt", 1, "notes (1).txt"},
      {"notes.txt", 12, "notes (12).txt"},
      {"README", 2, "README (2)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"../../.bashrc", 0, "bashrc"},
      {"..\\..\\evil.exe", 0, "evil.exe"},
      {"/etc/passwd", 0, "passwd"},
      {".hidden", 1, "hidden (1)"},
      {"a\nb\x01"
       "c\x7f.txt",
       0, "abc.txt"},
      {"trailing. . ", 0, "trailing"},
      {"", 0, "download"},
      {"..", 1, "download (1)"},
      {"dir/", 0, "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suggested) + " #" + std::to_string(c.attempt));
    EXPECT_EQ(web::downloadFileName(c.suggested, c.attempt), c.expected);
  }
}

TEST(MayDownload, TheUsersGestureOrTheAppsOwnPageAndContent) {
  fake::FakeApp app;
  const std::optional<std::string> ownPage = "https://chat.vorka.example/app/#/room/1";
  const std::optional<std::string> otherPage = "https://evil.example/";
  struct Case {
    const char* name;
    platform::DownloadRequest request;
    bool allowed;
  };
  const Case cases[] = {
      {"own file from own page", {"https://chat.vorka.example/files/a.txt", ownPage, false}, true},
      {"own origin, other case and port written out",
       {"HTTPS://Chat.Vorka.Example:443/a.txt", ownPage, false},
       true},
      {"blob the own page made",
       {"blob:https://chat.vorka.example/1234-5678", ownPage, false},
       true},
      {"data from the own page", {"data:text/plain,hi", ownPage, false}, true},
      {"another origin's file from the own page",
       {"https://evil.example/a.txt", ownPage, false},
       false},
      {"another origin's blob", {"blob:https://evil.example/1234", ownPage, false}, false},
      {"own-looking file while another page shows",
       {"https://chat.vorka.example/a.txt", otherPage, false},
       false},
      {"data while another page shows", {"data:text/plain,hi", otherPage, false}, false},
      {"a local file", {"file:///etc/passwd", ownPage, false}, false},
      {"no page", {"https://chat.vorka.example/a.txt", std::nullopt, false}, false},
      {"not an address", {"not a url", ownPage, false}, false},
      {"another origin, asked for by the user",
       {"https://evil.example/a.txt", otherPage, true},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(web::mayDownload(app.process.web, c.request), c.allowed);
  }
}

TEST(ContextMenu, KeepsWhatWorksInOneWindowAndNothingThatLeavesTheChat) {
  using web::MenuItem;
  struct Case {
    MenuItem item;
    bool inRelease;
    bool inDeveloperBuild;
  };
  const Case cases[] = {
      {MenuItem::OpenLink, true, true},
      {MenuItem::CopyLinkAddress, true, true},
      {MenuItem::DownloadLinkedFile, true, true},
      {MenuItem::Copy, true, true},
      {MenuItem::Cut, true, true},
      {MenuItem::Paste, true, true},
      {MenuItem::SelectAll, true, true},
      {MenuItem::SpellingGuess, true, true},
      {MenuItem::InsertEmoji, true, true},
      {MenuItem::OpenLinkInNewWindow, false, false},
      {MenuItem::OpenImageInNewWindow, false, false},
      {MenuItem::OpenFrameInNewWindow, false, false},
      {MenuItem::Back, false, false},
      {MenuItem::Forward, false, false},
      {MenuItem::Stop, false, false},
      {MenuItem::Reload, false, false},
      {MenuItem::Other, false, false},
      {MenuItem::InspectElement, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.item));
    EXPECT_EQ(web::keepsMenuItem(c.item, false), c.inRelease);
    EXPECT_EQ(web::keepsMenuItem(c.item, true), c.inDeveloperBuild);
  }
}

TEST(SpellChecking, TheSessionsLanguagesWithoutEncodingOrCLocale) {
  EXPECT_THAT(web::spellCheckingLanguages({"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "en_GB@euro",
                                           "C.UTF-8", "C", "POSIX"}),
              ::testing::ElementsAre("de_DE", "de", "en_GB"));
  EXPECT_THAT(web::spellCheckingLanguages({"C"}), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorka
