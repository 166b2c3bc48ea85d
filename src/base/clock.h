// Moments of the system clock as UTC calendar dates and times of day.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace brackwen {

// One moment broken down in UTC. A moment before 1970 belongs to the day it
// falls in: its time of day is never negative.
struct utcTime {
  int Year = 1970;
  unsigned Month = 1;  // 1 to 12
  unsigned Day = 1;    // 1 to 31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  std::int64_t Nanosecond = 0;  // 0 to 999,999,999
};

utcTime utcTimeOf(std::chrono::system_clock::time_point when);

// Date and time to whole seconds: formatUTC(t, '-', 'T') gives
// "2025-03-07T09:05:02", formatUTC(t, '/', ' ') "2025/03/07 09:05:02".
std::string formatUTC(const utcTime& time, char dateSeparator, char beforeTime);

}  // namespace brackwen
