/*
 * Parses RFC 3339 timestamps into a ReleaseTime, which is a UTC nanosecond time point plus the
 * written offset in seconds. It also formats one back as the local date, time, fraction and
 * offset. Parsing walks the text with a single position index through read_number and expect. The
 * calendar values and the representable year range are checked only after the whole text has been
 * read.
 */
#include "app/updates/release_time.hpp"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace app::updates {
namespace {

// Reads exactly `digits` decimal digits at `pos`.
bool read_number(std::string_view text, std::size_t& pos, int digits, int& out) {
  // Refused when fewer than `digits` characters remain, so "2024" cannot be read from a
  // three-character tail.
  if (pos + digits > text.size()) return false;
  out = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + (c - '0');
  }
  pos += digits;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool within_nanosecond_years(std::chrono::year year) {
  return year >= std::chrono::year(1678) && year <= std::chrono::year(2261);
}

}  // namespace

std::expected<shell::ReleaseTime, std::string> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  auto fail = [&] { return std::unexpected(fmt::format("not an RFC 3339 time: \"{}\"", text)); };
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!read_number(text, pos, 4, year) || !expect(text, pos, '-') ||
      !read_number(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_number(text, pos, 2, day)) {
    return fail();
  }
  // The date and time may be separated by "T", "t" or a space.
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' '))
    return fail();
  ++pos;
  if (!read_number(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !read_number(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !read_number(text, pos, 2, second)) {
    return fail();
  }
  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    // Digits past the ninth are skipped, truncating to nanoseconds. ".5" reads 5 with one digit,
    // and the scaling below gives 500000000.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      if (digits < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return fail();
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    // Offset hours must be at most 23 and minutes at most 59; "+05:30" becomes 19800 seconds.
    if (!read_number(text, pos, 2, oh) || !expect(text, pos, ':') ||
        !read_number(text, pos, 2, om) || oh > 23 || om > 59) {
      return fail();
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail();
  }
  if (pos != text.size()) return fail();
  // Leap seconds (60) are not representable here; they are refused with the other bad values.
  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(day)};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return fail();
  // A count of nanoseconds reaches only from 1677 to 2262: times outside the whole years between
  // are refused, reckoned in whole seconds, where nothing can overflow.
  const sys_seconds utc =
      sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - seconds(offset);
  if (!within_nanosecond_years(date.year()) ||
      !within_nanosecond_years(year_month_day(floor<days>(utc)).year())) {
    return fail();
  }
  // The written offset is kept so the time can later be shown as it was written.
  return shell::ReleaseTime{time_point_cast<nanoseconds>(utc) + nanoseconds(nanos), offset};
}

std::string pub_date_text(const shell::ReleaseTime& time) {
  using namespace std::chrono;
  // In whole seconds, so a time near either end of the nanosecond range cannot overflow.
  const auto since_epoch = time.utc.time_since_epoch();
  // Before the epoch the remainder is negative: -1.5 s gives -0.5 s, which is moved to 0.5 s with
  // whole seconds -2.
  auto subsecond = since_epoch % seconds(1);
  auto whole = duration_cast<seconds>(since_epoch - subsecond);
  if (subsecond < nanoseconds(0)) {
    subsecond += seconds(1);
    whole -= seconds(1);
  }
  // Local wall time is UTC plus the stored offset.
  const sys_seconds local = sys_seconds(whole) + seconds(time.offset_seconds);
  const auto day_start = floor<days>(local);
  const year_month_day date(day_start);
  const hh_mm_ss clock(local - day_start);
  // Nine zero-padded digits with trailing zeros removed, keeping at least one digit: 500000000
  // gives "5" and 0 gives "0".
  std::string fraction = fmt::format("{:09}", subsecond.count());
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  const int offset = std::abs(time.offset_seconds);
  // Hours are not zero-padded, a fraction is always present, and the offset always carries
  // seconds, as in "+05:30:00".
  return fmt::format(
      "{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
      clock.minutes().count(), clock.seconds().count(), fraction,
      time.offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60, offset % 60);
}

}  // namespace app::updates
