// What an address really names as libcurl reads it, and the API base rule.

#include "api_client/server_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using api_client::Origin;

TEST(ServerAddress, ApiBaseIsAPlainPath) {
  for (std::string good :
       {"/webadmin/api", "/api", "/", "/a.b/c..d/.../x", "/v1/%2e%2e", "/Bj\xC3\xB8rn/api"}) {
    EXPECT_TRUE(api_client::is_valid_api_base(good)) << good;
  }
  for (const std::string& bad : std::vector<std::string>{
           "", "webadmin/api", "@h:1/webadmin/api", "/a@h", "//h/webadmin/api", "/a//b", "/a\\b",
           "\\\\h/x", "/api?x=1", "/api#x", "/..", "/../x", "/a/../b", "/a/..", "/a\nb", "/a\tb",
           std::string("/a\0b", 4), "/a\x7f", "/a\xC2\x85"}) {
    EXPECT_FALSE(api_client::is_valid_api_base(bad)) << bad;
  }
}

TEST(ServerAddress, OriginIsWhatTheParserReads) {
  EXPECT_EQ(api_client::origin_of("http://127.0.0.1:8080/webadmin/api"),
            (Origin{"http", "127.0.0.1", "8080"}));
  EXPECT_EQ(api_client::origin_of("HTTPS://Srv.Example/x"),
            (Origin{"https", "srv.example", "443"}));
  EXPECT_EQ(api_client::origin_of("http://ann:pw@h"), (Origin{"http", "h", "80"}));
  // the text before "@" is a user part: the host is the one after it
  EXPECT_EQ(api_client::origin_of("http://127.0.0.1:1@other:2/webadmin/api"),
            (Origin{"http", "other", "2"}));
  for (const std::string& none :
       std::vector<std::string>{"", "h:80", "ftp://h", "http:h", "http://", "http://h:99999",
                                std::string("http://h\0.evil", 14)}) {
    EXPECT_FALSE(api_client::origin_of(none)) << none;
  }
}

TEST(ServerAddress, OriginText) {
  EXPECT_EQ(api_client::origin_text(*api_client::origin_of("HTTPS://Srv.Example/x?q#f")),
            "https://srv.example:443");
  EXPECT_EQ(api_client::origin_text(*api_client::origin_of("http://ann:pw@h:81/a")), "http://h:81");
  EXPECT_EQ(api_client::origin_text(*api_client::origin_of("http://[::1]:8080")),
            "http://[::1]:8080");
}

TEST(ServerAddress, UserPart) {
  for (const char* with : {"http://ann@h", "http://ann:pw@h:1/x", "http://@h", "http://:@h",
                           "HTTPS://a.example:443@b", "http:/ann@h"}) {
    EXPECT_TRUE(api_client::has_user_part(with)) << with;
  }
  for (const char* without :
       {"http://h", "http://h/x@y", "https://h?u=a@b", "http://h#a@b", "h@x", "ftp://ann@h", ""}) {
    EXPECT_FALSE(api_client::has_user_part(without)) << without;
  }
}
