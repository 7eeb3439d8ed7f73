/*
 * Parses SemVer text by cutting off the build metadata after the first '+', then the pre-release
 * identifiers after the first '-', which leaves a core of exactly three dot-separated numbers. The
 * helpers check the identifier alphabet, split text on a separator and read numbers that have no
 * leading zeros. compare_precedence compares the numeric cores first, then the pre-release
 * identifiers.
 */
#include "app/updates/semver.hpp"

#include <fmt/format.h>
#include <charconv>
#include <tuple>
#include <utility>

namespace app::updates {
namespace {

bool is_numeric(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view id) {
  return !id.empty() &&
         id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
             std::string_view::npos;
}

// Empty pieces are kept, so "1..2" gives "1", "", "2" and an empty text gives one empty piece,
// which is_identifier then rejects.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// "01" is refused here, and from_chars fails on values past uint64, so an overflowing number is
// refused too.
bool parse_number(std::string_view id, std::uint64_t& out) {
  if (!is_numeric(id) || (id.size() > 1 && id[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), out);
  return ec == std::errc() && ptr == id.data() + id.size();
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto fail = [&] { return std::unexpected(fmt::format("not a semantic version: \"{}\"", text)); };
  SemVer v;
  std::string_view rest = text;
  // The '+' is split off first because build metadata may itself contain '-', as in "1.0.0+a-b".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = rest.substr(plus + 1);
    for (auto id : split(build, '.')) {
      if (!is_identifier(id)) return fail();
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      // Numeric pre-release identifiers may not have leading zeros; build identifiers may.
      if (!is_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) return fail();
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return fail();
  }
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  // A pre-release ranks below its release.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // With a pre-release, empty() is false, and false <=> true is less, so 1.0.0-rc ranks below
    // 1.0.0; two releases compare equal here.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger one.
      if (auto c =
              std::pair(x.size(), std::string_view(x)) <=> std::pair(y.size(), std::string_view(y));
          c != 0) {
        return c;
      }
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace app::updates
