#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/app_context.hpp"
#include "shell/deep_links.hpp"
#include "shell/permissions.hpp"
#include "shell/single_instance.hpp"
#include "support/test_support.hpp"

namespace {

TEST(AppContext, TheFixedConfigurationReads) {
  auto text = testsupport::read_file(std::string(TAVRELUND_TEST_DATA) + "/../config/app.json");
  auto ctx = shell::build_app_context(text);
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Tavrelund Connect");
  EXPECT_EQ(ctx->version, "1.0.3");
  EXPECT_EQ(ctx->identifier, "com.tavrelund.connect");
  EXPECT_EQ(ctx->package.package_name, "tavrelund-connect");
  EXPECT_EQ(ctx->package.description, "Tavrelund Connect \u2014 Local hotfolder workflows");
  EXPECT_EQ(ctx->package.version.major, 1u);
  EXPECT_EQ(ctx->package.version.patch, 3u);
  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto* main = ctx->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Tavrelund Connect");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(std::make_pair(main->width, main->height), std::make_pair(420, 600));
  EXPECT_EQ(std::make_pair(main->min_width, main->min_height), std::make_pair(380, 400));
  EXPECT_TRUE(main->center);
  EXPECT_TRUE(main->resizable);
  EXPECT_TRUE(main->drag_drop_enabled);
  EXPECT_EQ(ctx->deep_link_schemes(), std::vector<std::string>{"tavrelund"});
}

TEST(AppContext, AValueThatDoesNotReadEndsTheBuilding) {
  EXPECT_FALSE(shell::build_app_context("{"));
  auto bad = shell::build_app_context(
      R"({"productName":"P","version":"1.0","identifier":"i","package":{"name":"n",)"
      R"("authors":"a","description":"d"},"windows":[]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid version `1.0`");
  EXPECT_TRUE(shell::parse_semver("1.2.3-rc.1+b5"));
  EXPECT_FALSE(shell::parse_semver("01.2.3"));
}

TEST(PermissionGrant, OnlyGrantedCommandsFromWindowMainOnTheLocalPage) {
  static const shell::GrantEntry entries[] = {{"event", "listen", "main", true},
                                              {"dialog", "open", "main", true}};
  shell::PermissionGrant grant(entries);
  EXPECT_TRUE(grant.allows("event", "listen", "main", true));
  EXPECT_TRUE(grant.allows("dialog", "open", "main", true));
  EXPECT_FALSE(grant.allows("log", "log", "main", true));
  EXPECT_FALSE(grant.allows("event", "listen", "second", true));
  EXPECT_FALSE(grant.allows("event", "listen", "main", false));
  EXPECT_FALSE(grant.allows("event", "Listen", "main", true));
  EXPECT_EQ(shell::refused_text("log", "log", "main"),
            "log.log not allowed: the permission grant of window `main` does not include it");
}

TEST(DeepLinks, LaunchLinksAreTheArgumentsOfTheClaimedScheme) {
  std::vector<std::string> args = {"/usr/bin/tavrelund-connect",
                                   "--automation",
                                   "tavrelund://connect?server=https%3A%2F%2Fa&pairingToken=t",
                                   "TAVRELUND://connect?x=1",
                                   "https://example.org",
                                   "tavrelund-app://localhost/",
                                   "not a url"};
  EXPECT_EQ(shell::links_from_args(args, {"tavrelund"}),
            (std::vector<std::string>{"tavrelund://connect?server=https%3A%2F%2Fa&pairingToken=t",
                                      "TAVRELUND://connect?x=1"}));
  EXPECT_TRUE(shell::links_from_args({"prog", "tavrelund://connect"}, {}).empty());
  EXPECT_TRUE(shell::links_from_args({"tavrelund://connect"}, {"tavrelund"}).empty());
}

class InstanceGuard : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<shell::SecondLaunch> launches;

  shell::InstanceGuard::Handler recorder() {
    return [this](shell::SecondLaunch l, shell::InstanceGuard::Claim claim) {
      if (!claim()) return;
      std::lock_guard lock(mutex);
      launches.push_back(std::move(l));
      changed.notify_all();
    };
  }
};

TEST_F(InstanceGuard, SecondLaunchHandsOverArgumentsAndFolder) {
  auto path = shell::instance_socket_path();
  EXPECT_EQ(path, home.home() / "run" / "com.tavrelund.connect.sock");
  auto first = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, recorder());
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE((*first)->handed_over());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = shell::InstanceGuard::acquire(
      path, {{"prog", "tavrelund://connect?server=x", "\xff"}, "/work dir"}, nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE((*second)->handed_over());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !launches.empty(); }));
  EXPECT_EQ(launches[0].args.at(1), "tavrelund://connect?server=x");
  EXPECT_EQ(launches[0].args.at(2), "\xef\xbf\xbd");  // invalid UTF-8 replaced on the way
  EXPECT_EQ(launches[0].cwd, "/work dir");
}

TEST_F(InstanceGuard, StaleSocketFileIsTakenOver) {
  auto path = shell::instance_socket_path();
  {
    auto first = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, nullptr);
    ASSERT_TRUE(first);
  }
  testsupport::write_file(path, "");  // left behind by a process that died
  auto again = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, recorder());
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE((*again)->handed_over());
}

// A program that is quitting: the launch it is handed meanwhile is refused, even one its handler
// had not claimed yet, and the launcher becomes the first instance once the quitting one is gone.
TEST_F(InstanceGuard, ALaunchDuringTheQuitStartsOnceTheQuittingInstanceIsGone) {
  auto path = shell::instance_socket_path();
  std::vector<shell::InstanceGuard::Claim> unclaimed;
  auto quitting = shell::InstanceGuard::acquire(
      path, {{"prog"}, "/"}, [&](shell::SecondLaunch, shell::InstanceGuard::Claim claim) {
        std::lock_guard lock(mutex);
        unclaimed.push_back(std::move(claim));
        changed.notify_all();
      });
  ASSERT_TRUE(quitting) << quitting.error();

  std::atomic<bool> returned{false};
  std::expected<std::unique_ptr<shell::InstanceGuard>, std::string> later;
  std::thread launcher([&] {
    later =
        shell::InstanceGuard::acquire(path, {{"prog", "tavrelund://connect?x"}, "/"}, recorder());
    returned = true;
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !unclaimed.empty(); }));
  }
  (*quitting)->refuse_launches();
  EXPECT_FALSE(unclaimed[0]());  // the main thread came too late: the launch is not the program's
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned) << "the launch ended while the quitting instance still held the socket";

  quitting->reset();
  launcher.join();
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE((*later)->handed_over());
  EXPECT_EQ(unclaimed.size(), 1u);  // asked once; refused at once ever after

  // The new first instance takes the launches from now on.
  auto third = shell::InstanceGuard::acquire(path, {{"prog", "third"}, "/"}, nullptr);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE((*third)->handed_over());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !launches.empty(); }));
  EXPECT_EQ(launches[0].args.at(1), "third");
}

}  // namespace
