/*
 * Picks the deep links out of the command line. Each argument after argv[0] is parsed by libcurl's
 * URL parser. The scheme it reports is then compared letter by letter, ignoring case, against each
 * claimed scheme.
 */
#include "shell/deep_links.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace shell {

namespace {

// True when the text reads as a URL whose scheme is `scheme` (schemes compare without case).
bool is_link_of(const std::string& text, const std::string& scheme) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return false;
  // CURLU_NON_SUPPORT_SCHEME lets the parser accept the program's own schemes, which libcurl does
  // not know. Text that does not parse as a URL is not a link.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  char* got = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &got, 0) != CURLUE_OK || !got) return false;
  std::string found = got;
  curl_free(got);
  if (found.size() != scheme.size()) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(found[i])) !=
        std::tolower(static_cast<unsigned char>(scheme[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> links_from_args(const std::vector<std::string>& args,
                                         const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  // The loop starts at 1 so argv[0] is never taken. Each argument is added at most once, even when
  // several schemes match it.
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (const auto& scheme : schemes) {
      if (is_link_of(args[i], scheme)) {
        out.push_back(args[i]);
        break;
      }
    }
  }
  return out;
}

}  // namespace shell
