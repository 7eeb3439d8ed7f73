#pragma once
// Publication times of releases: read from RFC 3339 text, shown in the page's pubDate form
// ("2025-03-04 9:05:07.0 +00:00:00").

#include <expected>
#include <string>
#include <string_view>

#include "shell/updater.hpp"

namespace app::updates {

std::expected<shell::ReleaseTime, std::string> parse_rfc3339(std::string_view text);

// The date, the time without a leading zero on the hour and with the fraction of a second
// (at least one digit, no trailing zeros), then the UTC offset with seconds, all in the offset
// the time was written in.
std::string pub_date_text(const shell::ReleaseTime& time);

}  // namespace app::updates
