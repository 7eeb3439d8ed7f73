/*
 * Checks the pieces the shell is built from, each without a window: the app context read from the
 * program's own app.json, version parsing, the permission grant's matching of plugin, command,
 * window and page, and the picking of deep links out of launch arguments. Each test calls a free
 * function or a small object directly and compares its result with fixed values.
 */
#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/deep_links.hpp"
#include "shell/permissions.hpp"
#include "support/test_support.hpp"

namespace {

TEST(AppContext, TheFixedConfigurationReads) {
  auto text = testsupport::read_file(std::string(TAVRELUND_TEST_DATA) + "/../config/app.json");
  auto ctx = shell::build_app_context(text);
  ASSERT_TRUE(ctx) << ctx.error();
  // These values come from config/app.json, so a change to that file has to be mirrored here.
  EXPECT_EQ(ctx->product_name, "Tavrelund Connect");
  EXPECT_EQ(ctx->version, "1.0.3");
  EXPECT_EQ(ctx->identifier, "com.tavrelund.connect");
  EXPECT_EQ(ctx->package.package_name, "tavrelund-connect");
  EXPECT_EQ(ctx->package.description, "Tavrelund Connect \u2014 Local hotfolder workflows");
  EXPECT_EQ(ctx->package.version.major, 1u);
  EXPECT_EQ(ctx->package.version.patch, 3u);
  ASSERT_EQ(ctx->windows.size(), 1u);
  // Windows are looked up by their label, and nullptr means no window has that label.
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
  // Text that is not JSON fails, and so does a well-formed object whose version `1.0` has only two
  // parts; the whole context is then refused with that text.
  EXPECT_FALSE(shell::build_app_context("{"));
  auto bad = shell::build_app_context(
      R"({"productName":"P","version":"1.0","identifier":"i","package":{"name":"n",)"
      R"("authors":"a","description":"d"},"windows":[]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid version `1.0`");
  // Pre-release and build parts are accepted after the three numbers, but a leading zero in a
  // number is rejected.
  EXPECT_TRUE(shell::parse_semver("1.2.3-rc.1+b5"));
  EXPECT_FALSE(shell::parse_semver("01.2.3"));
}

TEST(PermissionGrant, OnlyGrantedCommandsFromWindowMainOnTheLocalPage) {
  static const shell::GrantEntry entries[] = {{"event", "listen", "main", true},
                                              {"dialog", "open", "main", true}};
  shell::PermissionGrant grant(entries);
  // A call is allowed only when plugin, command, window label and the embedded-page flag all match
  // an entry, and the command is compared case-sensitively (`Listen` fails).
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
  // With no claimed schemes, no argument counts as a link.
  EXPECT_TRUE(shell::links_from_args({"prog", "tavrelund://connect"}, {}).empty());
  // The first argument is the program path and is never taken, even when it has the claimed
  // scheme.
  EXPECT_TRUE(shell::links_from_args({"tavrelund://connect"}, {"tavrelund"}).empty());
}

}  // namespace
