#pragma once
// The UTC time texts of the program.

#include <chrono>
#include <string>

#include "util/utc_time.hpp"

namespace util {

// RFC 3339 in UTC: 2025-03-04T09:15:02Z, with a fraction of 3, 6 or 9 digits only when the time
// has a sub-second part (2025-03-04T09:15:02.250Z).
std::string rfc3339_text(UtcTime t);

// The form of error notes: 2025-03-04 09:15:02.250 UTC (same fraction rule).
std::string note_time_text(UtcTime t);

// The time stamp that begins every log line: [2025-03-04][09:15:02].
std::string log_time_text(std::chrono::system_clock::time_point t);

}  // namespace util
