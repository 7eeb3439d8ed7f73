/*
 * Splits a UTC instant into calendar and clock parts and prints them in three forms. The RFC 3339
 * form and the note form share the date-time body and the trimmed fraction; the log form drops the
 * fraction.
 */
#include "util/time_text.hpp"

#include <cstdio>

namespace util {

namespace {

struct Parts {
  int year;
  unsigned month, day, hour, minute, second;
  long long nanos;  // 0..999'999'999
};

Parts split(UtcTime t) {
  using namespace std::chrono;
  // Flooring to days, rather than truncating, keeps the time within the day non-negative for
  // instants before 1970.
  auto day_start = floor<days>(t);
  year_month_day ymd{day_start};
  auto in_day = t - day_start;
  auto secs = floor<seconds>(in_day);
  hh_mm_ss<seconds> hms{secs};
  return {int(ymd.year()),
          unsigned(ymd.month()),
          unsigned(ymd.day()),
          unsigned(hms.hours().count()),
          unsigned(hms.minutes().count()),
          unsigned(hms.seconds().count()),
          (in_day - secs).count()};
}

std::string fraction(long long nanos) {
  char buf[32];
  if (nanos == 0) return "";
  // Picks the shortest of 3, 6 or 9 digits that loses nothing: 250'000'000 ns prints .250, and
  // 1'500'000 ns prints .001500.
  if (nanos % 1000000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1000);
  } else {
    std::snprintf(buf, sizeof buf, ".%09lld", nanos);
  }
  return buf;
}

std::string date_time(const Parts& p, char between) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%c%02u:%02u:%02u", p.year, p.month, p.day, between,
                p.hour, p.minute, p.second);
  return buf;
}

}  // namespace

std::string rfc3339_text(UtcTime t) {
  Parts p = split(t);
  return date_time(p, 'T') + fraction(p.nanos) + "Z";
}

std::string note_time_text(UtcTime t) {
  Parts p = split(t);
  return date_time(p, ' ') + fraction(p.nanos) + " UTC";
}

std::string log_time_text(std::chrono::system_clock::time_point t) {
  // Cast to nanoseconds so that split can be reused; the fraction it yields is then ignored.
  Parts p = split(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
  char buf[48];
  std::snprintf(buf, sizeof buf, "[%04d-%02u-%02u][%02u:%02u:%02u]", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

}  // namespace util
