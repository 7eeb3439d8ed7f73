#pragma once
// Semantic versions (SemVer 2.0.0): parsing and precedence.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace app::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;                     // metadata, ignored by precedence
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: build metadata is ignored, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace app::updates
