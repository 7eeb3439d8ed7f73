// The channel list: both flavours' paths, both body shapes, the object and array forms of a
// channel and how channels are written for the page.

#include <gtest/gtest.h>

#include "api_client/answer_limits.hpp"
#include "api_client/channels.hpp"
#include "run_task.hpp"
#include "support/fake_server.hpp"
#include "support/ports.hpp"
#include "util/json_write.hpp"

using api_client::ApiError;
using api_client::ChannelInfo;
using testsupport::FakeServer;
using testsupport::Reply;

namespace {

class ChannelsTest : public ::testing::Test {
 protected:
  std::expected<std::vector<ChannelInfo>, ApiError> fetch(const std::string& body) {
    server_.on("GET", "/webadmin/api/channels", Reply::json(body));
    return apitest::run_task(
        api_client::get_channels(apitest::session(server_.url(), "/webadmin/api", "tok", "cid")));
  }
  FakeServer server_;
};

TEST_F(ChannelsTest, PathsAndHeadersOfBothFlavours) {
  server_.on("GET", "/api/v1/channels", Reply::json(R"([{"name":"Hosted"}])"));
  auto hosted = apitest::run_task(
      api_client::get_channels(apitest::session(server_.url(), "/api", "tok", "cid")));
  ASSERT_TRUE(hosted.has_value()) << hosted.error().display();
  EXPECT_EQ(hosted->at(0).name, "Hosted");
  auto onprem = fetch(R"([{"name":"Local"}])");
  ASSERT_TRUE(onprem.has_value()) << onprem.error().display();
  EXPECT_EQ(onprem->at(0).name, "Local");
  auto seen = server_.requests("GET", "/webadmin/api/channels").at(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.header("X-Client-ID"), "cid");
}

TEST_F(ChannelsTest, BareArrayAndDataWrappedAreTheSame) {
  const std::string list =
      R"([{"nummer":3,"id":9000000000,"name":"Portrait","type":"image","group":"People",)"
      R"("creditsPerImage":2,"hasMasking":true,"hasUpscaling":false,"description":"dropped"}])";
  auto bare = fetch(list);
  auto wrapped = fetch(R"({"data":)" + list + "}");
  ASSERT_TRUE(bare.has_value()) << bare.error().display();
  ASSERT_TRUE(wrapped.has_value()) << wrapped.error().display();
  EXPECT_EQ(*bare, *wrapped);
  EXPECT_EQ(bare->at(0),
            (ChannelInfo{3, 9000000000, "Portrait", "image", "People", 2, true, false}));
  EXPECT_EQ(util::json::compact(api_client::to_json(*bare)),
            R"([{"nummer":3,"id":9000000000,"name":"Portrait","type":"image","group":"People",)"
            R"("creditsPerImage":2,"hasMasking":true,"hasUpscaling":false}])");
}

// A server with many channels answers a long list: it is read within the list limit, not the
// smaller one of a single record.
TEST_F(ChannelsTest, AListLongerThanARecordIsReadWhole) {
  const auto saved = api_client::answer_limits();
  api_client::answer_limits().record = 1000;
  std::string list = "[";
  for (int i = 0; i < 100; ++i) list += (i ? "," : "") + std::string(R"({"name":"Channel"})");
  list += "]";
  auto channels = fetch(list);
  api_client::answer_limits().list = 1000;
  auto too_long = fetch(list);
  api_client::answer_limits() = saved;
  ASSERT_TRUE(channels.has_value()) << channels.error().display();
  EXPECT_EQ(channels->size(), 100u);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_NE(too_long.error().display().find("larger than its limit of 1000 bytes"),
            std::string::npos);
}

TEST_F(ChannelsTest, NameOnlyIsWrittenWithEveryKey) {
  auto list = fetch(R"([{"name":"A"}])");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(util::json::compact(api_client::to_json(*list)),
            R"([{"nummer":0,"id":null,"name":"A","type":null,"group":null,)"
            R"("creditsPerImage":null,"hasMasking":null,"hasUpscaling":null}])");
  auto empty = fetch("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(util::json::compact(api_client::to_json(*empty)), "[]");
}

TEST_F(ChannelsTest, ArrayForm) {
  auto five = fetch(R"([[4,null,"Five",null,null]])");
  ASSERT_TRUE(five.has_value()) << five.error().display();
  EXPECT_EQ(five->at(0), (ChannelInfo{4, std::nullopt, "Five", std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt}));
  auto eight = fetch(R"([[1,2,"E","t","g",3,false,true]])");
  ASSERT_TRUE(eight.has_value()) << eight.error().display();
  EXPECT_EQ(eight->at(0), (ChannelInfo{1, 2, "E", "t", "g", 3, false, true}));
}

TEST_F(ChannelsTest, UnreadableListsFailWhole) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data":null})", "expected a sequence"},
      {R"({"channels":[{"name":"A"}]})", "expected a sequence"},
      {R"([{"name":"A"},{"nummer":null,"name":"B"}])", "expected i32"},
      {R"([{"nummer":1.5,"name":"B"}])", "expected i32"},
      {R"([{"nummer":"1","name":"B"}])", "expected i32"},
      {R"([{"nummer":2147483648,"name":"B"}])", "expected i32"},
      {R"([{"nummer":1}])", "missing field `name`"},
      {R"([{"name":null}])", "expected a string"},
      {R"([{"name":"A","hasMasking":1}])", "expected a boolean"},
      {R"([[1,null]])", "invalid length 2, expected struct ChannelInfo with 8 elements"},
      {R"([[1,null,"N"]])", "invalid length 3, expected struct ChannelInfo with 8 elements"},
      {R"([[1,null,"N",null]])", "invalid length 4, expected struct ChannelInfo with 8 elements"},
      {R"([[1,null,"N",null,null,null,null,null,9]])", "fewer elements in array"},
      {R"(["Portrait"])", "expected struct ChannelInfo"},
      {R"([null])", "expected struct ChannelInfo"},
  };
  for (const auto& [body, fragment] : cases) {
    auto r = fetch(body);
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_TRUE(r.error().message.starts_with("Failed to parse channels: ")) << r.error().message;
    EXPECT_NE(r.error().message.find(fragment), std::string::npos)
        << body << " -> " << r.error().message;
  }
}

TEST_F(ChannelsTest, Statuses) {
  const std::pair<Reply, ApiError> cases[] = {
      {Reply::text("x", 404), ApiError::other("Failed to fetch channels (404 Not Found)")},
      {Reply::status_only(429).with_header("Retry-After", "12"), ApiError::rate_limited(12)},
      {Reply::status_only(401), ApiError::unauthorized()},
  };
  for (const auto& [reply, error] : cases) {
    server_.on("GET", "/webadmin/api/channels", reply);
    auto r = apitest::run_task(
        api_client::get_channels(apitest::session(server_.url(), "/webadmin/api", "t", "c")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), error);
  }
  server_.on("GET", "/webadmin/api/channels", Reply::text("<html>"));
  auto r = apitest::run_task(
      api_client::get_channels(apitest::session(server_.url(), "/webadmin/api", "t", "c")));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("error decoding response body")) << r.error().message;

  testsupport::RefusingPort dead;
  auto refused = apitest::run_task(
      api_client::get_channels(apitest::session(dead.url(), "/webadmin/api", "t", "c")));
  EXPECT_TRUE(refused.error().message.starts_with("Failed to fetch channels: "));
}

}  // namespace
