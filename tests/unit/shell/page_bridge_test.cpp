// What the shell decides for the page's bridge without a window: who may call, and which events
// the page has not heard yet.

#include <gtest/gtest.h>

#include "shell/page_caller.hpp"
#include "shell/page_listeners.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace {

TEST(PageCaller, OnlyTheEmbeddedPageInWindowMainIsAnsweredWithoutRefusal) {
  testsupport::TempDir dir;
  util::init_logging_in(dir.path());
  EXPECT_EQ(shell::refused_caller("main", true), std::nullopt);
  const std::string refusal = "calls are accepted only from the embedded page in window `main`";
  EXPECT_EQ(shell::refused_caller("main", false), refusal);
  EXPECT_EQ(shell::refused_caller("second", true), refusal);
  // Each refusal is a Warn record of the program's log file.
  auto log = testsupport::read_file(dir.path() / util::kLogFileName);
  std::size_t lines = 0;
  for (std::size_t at = 0;
       (at = log.find("[app_lib][WARN] refused a page call from outside the embedded page\n",
                      at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << log;
}

TEST(PageListeners, HeldUntilTheFirstListenerOfTheNameThenDeliveredDirectly) {
  shell::PageListeners events;
  EXPECT_FALSE(events.deliver_or_hold("pairing-success", {{"serverUrl", "https://a"}}));
  EXPECT_FALSE(events.deliver_or_hold("auth-expired", "Session expired"));
  EXPECT_FALSE(events.deliver_or_hold("pairing-success", {{"serverUrl", "https://b"}}));

  auto held = events.subscribed("pairing-success");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0]["serverUrl"], "https://a");
  EXPECT_EQ(held[1]["serverUrl"], "https://b");
  EXPECT_TRUE(events.deliver_or_hold("pairing-success", nullptr));
  EXPECT_TRUE(events.subscribed("pairing-success").empty());  // a second listener gets no copies

  // The other name stays held; a reloaded page has no listeners until it subscribes anew.
  events.page_reloaded();
  EXPECT_FALSE(events.deliver_or_hold("pairing-success", "again"));
  EXPECT_EQ(events.subscribed("auth-expired"),
            std::vector<nlohmann::ordered_json>{"Session expired"});
  EXPECT_EQ(events.subscribed("pairing-success"), std::vector<nlohmann::ordered_json>{"again"});

  // Once the last listener of a name is gone, its events are held again.
  events.unsubscribed("auth-expired");
  EXPECT_FALSE(events.deliver_or_hold("auth-expired", "later"));
}

TEST(PageListeners, ANameThePageNeverListensToKeepsOnlyItsNewestEvents) {
  shell::PageListeners events;
  const auto cap = shell::PageListeners::kHeldPerName;
  for (std::size_t i = 0; i < cap + 10; ++i) events.deliver_or_hold("file-processed", i);
  auto held = events.subscribed("file-processed");
  ASSERT_EQ(held.size(), cap);
  EXPECT_EQ(held.front(), 10);
  EXPECT_EQ(held.back(), cap + 9);
}

}  // namespace
