// The file name of a download from its Content-Disposition header.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "api_client/content_disposition.hpp"

TEST(ContentDisposition, FileNames) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(attachment; filename="a b.jpg")", "a b.jpg"},
      {"attachment; filename*=UTF-8''%E2%82%AC.jpg", "\xe2\x82\xac.jpg"},
      {"attachment; filename*=UTF-8''50%zz.jpg", "50%zz.jpg"},
      {"attachment; filename*=UTF-8''%FF; filename=plain.jpg", "plain.jpg"},
      // a NUL byte would cut the name where it is written: the next step, as for bad UTF-8
      {"attachment; filename*=UTF-8''x%00.jpg; filename=plain.jpg", "plain.jpg"},
      {"attachment; filename*=UTF-8''x%00.jpg", std::nullopt},
      {"attachment; filename*=UTF-8'x.jpg", std::nullopt},
      {R"(attachment; filename="")", std::nullopt},
      {"attachment; FILENAME=x.jpg", std::nullopt},
      {R"(attachment; filename=""a.jpg"")", "a.jpg"},
      {"attachment; filename*=UTF-8''ab%4", "ab%4"},
      {"attachment; filename*=UTF-8''ab%", "ab%"},
      {"attachment; filename*=UTF-8''%41%62", "Ab"},
      {"attachment; filename*=UTF-8'en'it's.jpg", "it's.jpg"},
      {R"(attachment; filename*="UTF-8''q.jpg")", "q.jpg"},
      {"attachment; filename*=UTF-8''", std::nullopt},
      {R"(attachment; filename="a;b.jpg")", "a"},
      {"attachment; filename=  spaced.jpg  ", "spaced.jpg"},
      {"inline", std::nullopt},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(api_client::parse_content_disposition_filename(value), name) << value;
  }
}
