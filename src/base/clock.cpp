/*
 * Breaks a system-clock moment into UTC calendar fields with std::chrono's civil-date types, and
 * prints those fields to whole seconds.
 */
#include "base/clock.h"

#include <cstdio>

namespace brackwen {

utcTime utcTimeOf(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto moment = floor<nanoseconds>(when);
  // floor rounds toward earlier days, so a moment just before 1970 lands on 1969-12-31 with a time
  // of day that is not negative.
  auto day = floor<days>(moment);
  year_month_day date{day};
  hh_mm_ss<nanoseconds> time{moment - day};
  return utcTime{
      .Year = static_cast<int>(date.year()),
      .Month = static_cast<unsigned>(date.month()),
      .Day = static_cast<unsigned>(date.day()),
      .Hour = static_cast<int>(time.hours().count()),
      .Minute = static_cast<int>(time.minutes().count()),
      .Second = static_cast<int>(time.seconds().count()),
      .Nanosecond = static_cast<std::int64_t>(time.subseconds().count()),
  };
}

std::string formatUTC(const utcTime& time, char dateSeparator, char beforeTime) {
  // snprintf cuts the text to fit the buffer rather than writing past it.
  char text[64];
  std::snprintf(text, sizeof text, "%04d%c%02u%c%02u%c%02d:%02d:%02d", time.Year, dateSeparator, time.Month,
                dateSeparator, time.Day, beforeTime, time.Hour, time.Minute, time.Second);
  return text;
}

}  // namespace brackwen
