// The core's download rules: which downloads may write anything, and under
// what name; and which of the engine's context-menu items stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/content_host.h"
#include "tests/fake/fake_app.h"
#include "web/context_menu.h"
#include "web/downloads.h"

namespace vorka {
namespace {

// The last part of the path is taken, with both slash and backslash as separators, then leading
// dots, control characters and trailing dots or spaces go. "../../.bashrc" becomes ".bashrc", then
// "bashrc". If nothing is left, as for "", ".." and "dir/", the name is "download".
TEST(DownloadFileName, APlainNameInOneFolderNumberedOnEachTry) {
  struct Case {
    const char* suggested;
    unsigned attempt;
    const char* expected;
  };
  // A number above zero goes before the last dot, so "archive.tar.gz" on try 1 gives "archive.tar
  // (1).gz", and at the end when there is no extension. The row with control characters is written
  // as two literals because in one, the c after \x01 would be read as another hex digit.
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

// Two things must hold together: the page showing is the app's own, and so is the origin of the
// address, which for a blob is the one written inside it. No tap or menu is set up here, so
// nothing else can turn an answer to true.
TEST(IsOwnDownload, TheAppsOwnCommittedPageAndItsOwnOriginOrBlobs) {
  fake::FakeApp app;
  // The own page lies under /app/ with a fragment, while the files it may fetch lie elsewhere on
  // the host: the origin is compared, not the path.
  const std::optional<std::string> ownPage = "https://chat.vorka.example/app/#/room/1";
  const std::optional<std::string> otherPage = "https://evil.example/";
  struct Case {
    const char* name;
    struct {
      std::string url;
      std::optional<std::string> page;
    } request;
    bool own;
  };
  const Case cases[] = {
      {"own file from own page", {"https://chat.vorka.example/files/a.txt", ownPage}, true},
      {"own origin, other case and port written out",
       {"HTTPS://Chat.Vorka.Example:443/a.txt", ownPage},
       true},
      {"blob the own page made", {"blob:https://chat.vorka.example/1234-5678", ownPage}, true},
      // Any frame of any origin can write a data address: it says nothing of
      // who made it.
      {"data, even while the own page shows", {"data:text/plain,hi", ownPage}, false},
      {"data in capitals", {"DATA:text/plain,hi", ownPage}, false},
      {"another origin's file from the own page", {"https://evil.example/a.txt", ownPage}, false},
      {"another origin's blob", {"blob:https://evil.example/1234", ownPage}, false},
      {"own-looking file while another page shows",
       {"https://chat.vorka.example/a.txt", otherPage},
       false},
      {"a local file", {"file:///etc/passwd", ownPage}, false},
      {"no page", {"https://chat.vorka.example/a.txt", std::nullopt}, false},
      {"not an address", {"not a url", ownPage}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::DownloadRequest request;
    request.url = c.request.url;
    request.pageUrl = c.request.page;
    EXPECT_EQ(web::isOwnDownload(app.process.web, request), c.own);
  }
}

// The coordinator's answer: what a tap started, once and for a while; the
// user's choice in the context menu; or the app's own.
struct TappedDownloads : ::testing::Test, fake::FakeApp {
  // FakeApp is a base class, so it is fully built before this member calls connectScene().
  // GoogleTest makes a new fixture for each test, so no tap or menu carries over from one test to
  // the next.
  std::unique_ptr<platform::ContentHost> host = connectScene();
  fake::FakeWebEngineView& view() { return viewOf(*host); }

  /// A navigation the engine reports, as the press numbered `press` made it.
  void navigate(const std::string& url, std::uint64_t press, bool gesture = true) {
    // The answer to the navigation itself is dropped; what matters to these tests is what the
    // coordinator remembers from it when a download of the same address follows.
    view().decide(platform::NavigationAction{url, platform::NavigationType::Other, gesture, press});
  }
  // The default page is a foreign one, so that the rule for the app's own downloads cannot apply
  // and an allowed download must come from a tap or a menu. Tests of the own rule pass their page
  // explicitly.
  bool download(const std::string& url, bool fromMenu = false,
                std::optional<std::string> page = "https://evil.example/") {
    if (fromMenu) view().openContextMenu({url});
    view().currentUrl = std::move(page);
    return view().download(url).allowed;
  }
};

TEST_F(TappedDownloads, ATapStartsOneDownloadOnce) {
  navigate("data:text/plain,tapped", 1);
  EXPECT_TRUE(download("data:text/plain,tapped"));
  EXPECT_FALSE(download("data:text/plain,tapped")) << "a script's second try";
  // Never tapped, or marked by the engine without a press of its own.
  EXPECT_FALSE(download("data:text/plain,other"));
  // Press 1 has already counted for the first address, so another address reported under the same
  // number gains nothing.
  navigate("data:text/plain,again", 1);
  EXPECT_FALSE(download("data:text/plain,again"));
  // The press number is new here, so the refusal rests on the missing gesture alone.
  navigate("data:text/plain,untapped", 2, false);
  EXPECT_FALSE(download("data:text/plain,untapped"));
}

TEST_F(TappedDownloads, OneTapWhoseHandlerStartsThirtyCountsForTheFirstOnly) {
  // All thirty navigations carry press 7, as when one click handler starts them in a loop. They
  // are all reported before the first download is asked for, so the limit must hold by press and
  // not by address.
  for (int i = 0; i < 30; ++i) navigate("https://evil.example/f" + std::to_string(i), 7);
  int written = 0;
  // A bool adds as 0 or 1, so the sum is the number of downloads allowed.
  for (int i = 0; i < 30; ++i) written += download("https://evil.example/f" + std::to_string(i));
  EXPECT_EQ(written, 1);
  EXPECT_FALSE(download("https://evil.example/f0"));
}

TEST_F(TappedDownloads, WhatATapStartedExpires) {
  navigate("https://evil.example/slow", 1);
  navigate("https://evil.example/late", 2);
  // Both taps happen at the same clock time. The first check comes half a lifetime later, within
  // the limit; the second comes after one and a half lifetimes, past it. The address "late" is not
  // asked for earlier, so its refusal is due to age and not to having been used.
  fake.clock.time += web::kTapLifetime / 2;
  EXPECT_TRUE(download("https://evil.example/slow")) << "a later tap leaves it";
  fake.clock.time += web::kTapLifetime;
  EXPECT_FALSE(download("https://evil.example/late"));
}

TEST_F(TappedDownloads, TheMenuAndTheAppsOwnNeedNoTap) {
  EXPECT_TRUE(download("https://evil.example/a.txt", true));
  EXPECT_TRUE(
      download("https://chat.vorka.example/a.txt", false, "https://chat.vorka.example/app/"));
  // The same address is allowed again with no new tap or menu: the own rule spends nothing, unlike
  // the other two.
  EXPECT_TRUE(
      download("https://chat.vorka.example/a.txt", false, "https://chat.vorka.example/app/"))
      << "the app's own, as often as it likes";
  // A data address has no origin to match, so even on the app's own page it would need a tap or a
  // menu, and here it has neither.
  EXPECT_FALSE(download("data:text/plain,x", false, "https://chat.vorka.example/app/"));
}

// Each menu the user opens lets each of its offers download once; a later
// menu takes the earlier one's place.
TEST_F(TappedDownloads, AMenuChoiceDownloadsOnceAndOnlyFromTheLastMenu) {
  view().currentUrl = "https://evil.example/";
  EXPECT_FALSE(view().download("https://evil.example/a.png").allowed) << "before any menu";
  view().openContextMenu({"https://evil.example/link", "https://evil.example/a.png"});
  // A refused address leaves the menu's offers unspent, as the next download shows.
  EXPECT_FALSE(view().download("https://evil.example/other").allowed) << "not offered";
  EXPECT_TRUE(view().download("https://evil.example/a.png").allowed);
  EXPECT_FALSE(view().download("https://evil.example/a.png").allowed) << "a script's second try";
  EXPECT_TRUE(view().download("https://evil.example/link").allowed) << "the menu's other offer";
  // A new menu renews a.png, which the earlier menu had used up. It is the opening of a menu that
  // grants the download, not the address.
  view().openContextMenu({"https://evil.example/a.png"});
  EXPECT_TRUE(view().download("https://evil.example/a.png").allowed) << "chosen again";
  EXPECT_FALSE(view().download("https://evil.example/link").allowed) << "the old menu's";
}

// What the backend saves under comes with the decision: the core's names,
// within the folder's limit; a refused download names nothing.
TEST_F(TappedDownloads, TheDecisionNamesTheFileWithinTheFoldersLimit) {
  view().currentUrl = "https://chat.vorka.example/app/";
  // The third argument, 100, is the limit on the name's length. The page is the app's own, so no
  // tap is needed to reach the naming.
  const auto decision =
      view().download("https://chat.vorka.example/r.pdf", std::string(300, 'r') + ".pdf", 100);
  ASSERT_TRUE(decision.allowed);
  ASSERT_TRUE(decision.fileName);
  EXPECT_EQ(decision.attempts, web::kDownloadNameAttempts);
  // The stem gives way and the extension stays: 96 + 4 for ".pdf" makes 100. On try 3 the number
  // takes 4 more, so the stem drops to 92.
  EXPECT_EQ(decision.fileName(0), std::string(96, 'r') + ".pdf");
  EXPECT_EQ(decision.fileName(3), std::string(92, 'r') + " (3).pdf");
  view().currentUrl = "https://evil.example/";
  const auto refused = view().download("https://evil.example/r.pdf", "r.pdf");
  EXPECT_FALSE(refused.allowed);
  // With zero attempts there is no name for the backend to try.
  EXPECT_EQ(refused.attempts, 0u);
}

// The limit counts bytes, not characters, and the number and extension are taken off it before the
// stem is cut. For try 12 at 244, " (12)" takes 5 and ".txt" 4, which leaves 235.
TEST(DownloadFileName, ALongNameIsCutToTheLimitKeepingItsExtension) {
  const std::string accents = "\xC3\xA9";  // é, two bytes
  struct Case {
    std::string suggested;
    unsigned attempt;
    std::size_t limit;
    std::string expected;
  };
  // With two accents the full name is 9 bytes. At limit 8, ".txt" leaves 4 for the stem: x and one
  // accent use 3, and the fourth would split the next accent, so the result is 7 bytes. For
  // "report.pdf" at limit 4 the extension alone would fill the name, so it is cut plainly to
  // "repo".
  const Case cases[] = {
      {std::string(300, 'a') + ".txt", 0, 244, std::string(240, 'a') + ".txt"},
      {std::string(300, 'a') + ".txt", 12, 244, std::string(235, 'a') + " (12).txt"},
      {std::string(244, 'a'), 0, 244, std::string(244, 'a')},
      {std::string(245, 'a'), 0, 244, std::string(244, 'a')},
      // Never half a character.
      {"x" + accents + accents + ".txt", 0, 8, "x" + accents + ".txt"},
      {"x" + accents + accents + ".txt", 0, 9, "x" + accents + accents + ".txt"},
      // An end too long to be an extension is cut like the rest.
      {"a." + std::string(300, 'b'), 0, 20, "a." + std::string(18, 'b')},
      {"a." + std::string(300, 'b'), 1, 20, "a." + std::string(14, 'b') + " (1)"},
      // Short enough: a long extension stays whole.
      {"a." + std::string(20, 'b'), 1, 255, "a (1)." + std::string(20, 'b')},
      {"report.pdf", 0, 6, "re.pdf"},
      {"report.pdf", 0, 4, "repo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested.substr(0, 20) + " #" + std::to_string(c.attempt) + " limit " +
                 std::to_string(c.limit));
    const std::string name = web::downloadFileName(c.suggested, c.attempt, c.limit);
    EXPECT_EQ(name, c.expected);
    EXPECT_LE(name.size(), c.limit);
  }
}

// An id stands for a path kept inside the object, and lookup is by the exact id. A path, even one
// that was offered, is not an id, and neither is a near miss in case or spacing.
TEST(OfferedDownloads, OpensOnlyUnderAnIdItGaveOut) {
  web::OfferedDownloads offered;
  const std::string path = "/home/u/Downloads/notes.txt";
  const std::string id = offered.offer(path);
  const std::string second = offered.offer("/home/u/Downloads/b.txt");
  EXPECT_NE(id, second);
  EXPECT_EQ(offered.pathFor(id), path);
  EXPECT_EQ(offered.pathFor(id), path) << "as often as the notification is clicked";
  for (const char* other : {"/home/u/Downloads/notes.txt", "/etc/passwd", "", "download-",
                            "download-3", "download-1 ", "DOWNLOAD-1", "../notes.txt"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(offered.pathFor(other), std::nullopt);
  }
  // Only the newest stay offered.
  for (std::size_t i = 0; i < web::kDownloadsOffered - 1; ++i)
    offered.offer("/d/" + std::to_string(i));
  // Two offers and then kDownloadsOffered - 1 more make one too many, so just the first falls out
  // and the second is now the oldest kept. The first was looked up twice above, so lookups do not
  // renew an offer: age counts from when it was made.
  EXPECT_EQ(offered.pathFor(id), std::nullopt);
  EXPECT_EQ(offered.pathFor(second), "/home/u/Downloads/b.txt");
}

TEST(ContextMenu, KeepsWhatWorksInOneWindowAndNothingThatLeavesTheChat) {
  using platform::ContextMenuRole;
  struct Case {
    ContextMenuRole role;
    bool inRelease;
    bool inDeveloperBuild;
  };
  // Inspect is the one role whose answer depends on the build; the others listed are kept or
  // dropped in both.
  const Case cases[] = {
      {ContextMenuRole::OpenLink, true, true},   {ContextMenuRole::Copy, true, true},
      {ContextMenuRole::Download, true, true},   {ContextMenuRole::MediaControl, true, true},
      {ContextMenuRole::Editing, true, true},    {ContextMenuRole::Spelling, true, true},
      {ContextMenuRole::Formatting, true, true}, {ContextMenuRole::OpenInNewWindow, false, false},
      {ContextMenuRole::History, false, false},  {ContextMenuRole::Other, false, false},
      {ContextMenuRole::Inspect, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    EXPECT_EQ(web::keepsMenuItem(c.role, false), c.inRelease);
    EXPECT_EQ(web::keepsMenuItem(c.role, true), c.inDeveloperBuild);
  }
}

// Launching is a separate step and not part of the setup, because some tests report a download
// before it.
struct DownloadNotices : ::testing::Test, fake::FakeApp {
  platform::ApplicationDelegate& delegate() { return vorka.appDelegate.delegate(); }
  void launch() { delegate().didFinishLaunchingWithOptions(fake.application); }
  platform::DownloadObserver& downloads() { return vorka.downloadObserver(); }
  std::vector<platform::Notification>& added() { return fake.userNotificationCenter.added; }
};

TEST_F(DownloadNotices, SayHowEachDownloadEndedInChineseWithoutASound) {
  launch();
  // A finished download is reported by its full path, and the notice shows just the last part of
  // it. A failed one is reported by name, and an empty name still makes a notice, with an empty
  // body.
  downloads().downloadDidFinish("/home/u/Downloads/notes.txt");
  downloads().downloadDidFail("plan.pdf");
  downloads().downloadDidFail("");
  ASSERT_EQ(added().size(), 3u);
  EXPECT_EQ(added()[0].title, "下载完成");
  EXPECT_EQ(added()[0].body, "notes.txt");
  // The optional is set for a finished file; it carries the id that opening the notice hands back,
  // not the path.
  EXPECT_TRUE(added()[0].download);
  EXPECT_EQ(added()[1].title, "下载失败");
  EXPECT_EQ(added()[1].body, "plan.pdf");
  EXPECT_EQ(added()[1].download, std::nullopt) << "nothing to open";
  EXPECT_EQ(added()[2].body, "");
  for (const auto& notice : added()) {
    EXPECT_TRUE(notice.silent);
    EXPECT_EQ(notice.navigate, std::nullopt);
  }
  EXPECT_NE(added()[1].identifier, added()[2].identifier) << "one notice replaced another";
  EXPECT_EQ(fake.userNotificationCenter.shown.size(), 3u);
}

TEST_F(DownloadNotices, WhatEndedBeforeTheLaunchIsToldOnceItHasRun) {
  downloads().downloadDidFail("left over.txt");
  EXPECT_TRUE(added().empty());
  launch();
  ASSERT_EQ(added().size(), 1u);
  EXPECT_EQ(added()[0].body, "left over.txt");
}

TEST_F(DownloadNotices, NoneWhileTheDesktopDoesNotLetTheAppNotify) {
  // Permission is withheld before either event, so both ways to a notice are covered: the one held
  // until the launch and the one sent directly after it.
  fake.userNotificationCenter.allowed = false;
  downloads().downloadDidFail("early.txt");
  launch();
  downloads().downloadDidFinish("/d/notes.txt");
  EXPECT_TRUE(added().empty());
}

TEST_F(DownloadNotices, OpeningOneOpensItsFileAndNothingElseOpensAnything) {
  launch();
  downloads().downloadDidFinish("/home/u/Downloads/notes.txt");
  ASSERT_EQ(added().size(), 1u);
  const std::string offered = *added()[0].download;
  // What any program on the desktop's bus may hand the app's action.
  for (const char* other : {"/home/u/Downloads/notes.txt", "download-0", "", "../notes.txt"}) {
    platform::Notification forged;
    // The forged notice differs from a real one in its id, which was never given out. It goes
    // straight to the delegate, the same way a click would arrive, and must open nothing.
    forged.download = other;
    ASSERT_TRUE(fake.userNotificationCenter.delegate);
    fake.userNotificationCenter.delegate->didReceiveNotificationResponse(
        fake.userNotificationCenter, forged);
  }
  EXPECT_TRUE(fake.application.openedFiles.empty());
  // The real notice goes last, so the single opened file below can only have come from it.
  ASSERT_TRUE(fake.userNotificationCenter.open(added()[0].identifier));
  EXPECT_EQ(fake.application.openedFiles, std::vector<std::string>{"/home/u/Downloads/notes.txt"});
  EXPECT_TRUE(fake.application.openedUrls.empty()) << "a file is no address for the browser";
  // The empty string is among the forged values, so the id given out must not be empty itself.
  EXPECT_FALSE(offered.empty());
}

}  // namespace
}  // namespace vorka
