// What the notification service shows of the app: a process started in the
// background stays while it shows what only it can answer (within a bound),
// and a tag takes the place of an earlier run's notification.
#include <gtest/gtest.h>

#include <string>

#include "app/launch_order.h"
#include "app/shown_notifications.h"
#include "tests/fake/fake_app.h"

namespace vorka {
namespace {

using platform::DeliveredName;
using platform::LaunchKind;

// These three share their first part and differ only in the second, so telling them apart needs
// the whole name.
const DeliveredName kFirst{"bus-1/:1.7", "17"};
const DeliveredName kSecond{"bus-1/:1.7", "18"};
const DeliveredName kThird{"bus-1/:1.7", "20"};
// Named as the service names what it showed, but by another run of it.
const DeliveredName kOther{"other", "17"};

// Joins the JSON by hand without escaping, so neither title nor tag may hold a quote or a
// backslash.
std::string tagged(const std::string& title, const std::string& tag) {
  return R"({"web_push": 8030, "notification": {"title": ")" + title + R"(", "tag": ")" + tag +
         R"("}})";
}

struct ShownNotifications : ::testing::Test, fake::FakeApp {
  platform::UserNotificationCenterDelegate& delegate() {
    return *fake.userNotificationCenter.delegate;
  }
  /// The service shows the last notification added under `name`.
  void serviceShows(const DeliveredName& name, bool answeredHere = true) {
    // Pairs the identifier the app gave its newest notification with the name the service gave it.
    // A push must come first: back() on an empty list is undefined.
    delegate().didShowNotification(fake.userNotificationCenter,
                                   fake.userNotificationCenter.added.back().identifier, name,
                                   answeredHere);
  }
  void serviceCloses(const DeliveredName& name) {
    delegate().didCloseNotification(fake.userNotificationCenter, name);
  }
  // Announces the message to the launch observer before delivering it, and acts on this fixture's
  // app only; a second app's client has to be called directly.
  void push(const std::string& payload) {
    vorka.launchObserver().pushMessageWillBeReceived(fake.application);
    fake.pushMessaging.client.receive(payload);
  }
  void startInTheBackground() {
    vorka.launchObserver().applicationDidStart(fake.application, LaunchKind::Background);
  }
  // An unset idle time reads as -1, which matches none of the expected times, so a missing value
  // shows up as a failed comparison.
  double idle() { return fake.application.idleSeconds.value_or(-1); }
};

// The steps share one app and one clock, so each builds on what the earlier ones left shown.
// Reordering them, or inserting one that moves the clock, changes the expected times after it.
TEST_F(ShownNotifications, InTheBackgroundTheProcessStaysWhileWhatOnlyItAnswersIsShown) {
  startInTheBackground();
  struct Step {
    const char* what;
    std::function<void()> act;
    double idleSeconds;
  };
  constexpr double kStay = app::kNotificationStaySeconds;
  const Step steps[] = {
      {"the message that started it", [&] { push(R"({"title": "a"})"); },
       app::kBackgroundIdleSeconds},
      {"shown, answered here", [&] { serviceShows(kFirst); }, kStay},
      {"ten minutes on, a second is shown",
       [&] {
         // The clock moves before the push, so the idle time is worked out anew 600 seconds after
         // kFirst was shown. The new message is not shown yet, which leaves kFirst's remaining
         // kStay - 600.
         fake.clock.time += 600;
         push(R"({"title": "b"})");
       },
       kStay - 600},
      {"and shown", [&] { serviceShows(kSecond); }, kStay},
      {"the first closes: the second still holds it",
       [&] {
         // kSecond was shown 60 seconds ago, so once kFirst is gone the time left is counted from
         // kSecond: kStay - 60.
         fake.clock.time += 60;
         serviceCloses(kFirst);
       },
       kStay - 60},
      {"a close of something not shown changes nothing", [&] { serviceCloses(kOther); },
       kStay - 60},
      {"the last closes: the usual idle time, from now", [&] { serviceCloses(kSecond); },
       app::kBackgroundIdleSeconds},
      {"one the desktop reaches the app for by its id does not hold it",
       [&] {
         // The false says that something other than this process can answer it, so showing it
         // leaves the idle time at the usual background value.
         push(R"({"title": "c"})");
         serviceShows({"bus-1/:1.7", "19"}, false);
       },
       app::kBackgroundIdleSeconds},
      {"shown again, answered here", [&] { serviceShows(kThird); }, kStay},
      {"past the bound a message no longer finds a reason to stay",
       [&] {
         // kThird is still shown, but one second past its bound. The result is the usual idle
         // time, not the -1 that plain subtraction would give.
         fake.clock.time += kStay + 1;
         push(R"({"title": "d"})");
       },
       app::kBackgroundIdleSeconds},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_DOUBLE_EQ(idle(), step.idleSeconds) << step.what;
  }
}

TEST_F(ShownNotifications, AProcessWithAWindowIsNotKeptByItsNotifications) {
  // A start with a window sets no idle time, and neither the message, the showing nor the close
  // may set one afterwards.
  vorka.launchObserver().applicationDidStart(fake.application, LaunchKind::Window);
  push(R"({"title": "a"})");
  serviceShows(kFirst);
  serviceCloses(kFirst);
  EXPECT_FALSE(fake.application.idleSeconds) << "it runs until quit or its window closes";
}

TEST_F(ShownNotifications, ATagTakesThePlaceOfWhatAnEarlierRunShowsWithIt) {
  startInTheBackground();
  push(tagged("1", "room-7"));
  EXPECT_FALSE(fake.userNotificationCenter.added.back().replacing) << "nothing shown before";
  // The service's report is what ties the tag "room-7" to the name kFirst, the value a later run
  // has to hand back as the one to replace.
  serviceShows(kFirst);
  push(R"({"title": "no tag"})");
  serviceShows(kSecond);

  // The next run reads what this one left in the state folder.
  fake::FakeApp next;
  // The copied files are all that passes from one run to the next, so a replacement found below
  // must have come from them.
  next.fake.stateStore.files = fake.stateStore.files;
  next.vorka.launchObserver().applicationDidStart(next.fake.application, LaunchKind::Background);
  auto& center = next.fake.userNotificationCenter;
  next.fake.pushMessaging.client.receive(tagged("2", "room-7"));
  EXPECT_EQ(center.added.back().replacing, kFirst);
  next.fake.pushMessaging.client.receive(tagged("x", "room-8"));
  EXPECT_FALSE(center.added.back().replacing) << "another tag";
  // kSecond was shown without a tag as well; two missing tags must not count as the same tag.
  next.fake.pushMessaging.client.receive(R"({"title": "no tag"})");
  EXPECT_FALSE(center.added.back().replacing);

  // Once the service says it is gone, nothing is replaced.
  center.delegate->didCloseNotification(center, kFirst);
  // The message titled "2" was never reported as shown, so with kFirst closed no name is left for
  // "room-7".
  next.fake.pushMessaging.client.receive(tagged("3", "room-7"));
  EXPECT_FALSE(center.added.back().replacing);
}

TEST_F(ShownNotifications, TheRememberedNamesStayFewAndADamagedFileIsWrittenOver) {
  startInTheBackground();
  // Five more than are kept: room-0 to room-4 drop out and room-5 is the oldest left, so the two
  // lookups below sit on either side of the limit.
  for (std::size_t i = 0; i < app::kRememberedNotifications + 5; ++i) {
    // Gives every notification its own time, so which ones are the oldest is never a tie.
    fake.clock.time += 1;
    push(tagged("t", "room-" + std::to_string(i)));
    serviceShows({"bus-1/:1.7", std::to_string(i)}, false);
  }
  // at() throws when the file was never written, which fails the test here and not in a later
  // comparison.
  const auto file = fake.stateStore.files.at(app::kShownNotificationsFile);
  fake::FakeApp next;
  next.fake.stateStore.files = fake.stateStore.files;
  next.vorka.launchObserver().applicationDidStart(next.fake.application, LaunchKind::Background);
  auto& added = next.fake.userNotificationCenter.added;
  next.fake.pushMessaging.client.receive(tagged("t", "room-4"));
  EXPECT_FALSE(added.back().replacing) << "the oldest are forgotten";
  next.fake.pushMessaging.client.receive(tagged("t", "room-5"));
  EXPECT_EQ(added.back().replacing, (DeliveredName{"bus-1/:1.7", "5"}));
  EXPECT_LT(file.size(), 10'000u);

  // Three kinds of damage: JSON that breaks off, a top level of the wrong type, and an entry whose
  // identifier is a number where a string belongs.
  for (const char* damaged : {"{\"shown\": [", "[]", "{\"shown\": [{\"identifier\": 7}]}"}) {
    fake::FakeApp again;
    again.fake.stateStore.files[app::kShownNotificationsFile] = damaged;
    again.vorka.launchObserver().applicationDidStart(again.fake.application,
                                                     LaunchKind::Background);
    auto& center = again.fake.userNotificationCenter;
    again.fake.pushMessaging.client.receive(tagged("t", "room-5"));
    EXPECT_FALSE(center.added.back().replacing) << damaged;
    // Recording has to work again after the damage: the first "room-5" message replaces nothing,
    // and once kFirst is reported for it the second replaces kFirst. That holds with answeredHere
    // false too, since replacing goes by the tag.
    center.delegate->didShowNotification(center, center.added.back().identifier, kFirst, false);
    again.fake.pushMessaging.client.receive(tagged("t", "room-5"));
    EXPECT_EQ(center.added.back().replacing, kFirst) << "written over: " << damaged;
  }
}

}  // namespace
}  // namespace vorka
