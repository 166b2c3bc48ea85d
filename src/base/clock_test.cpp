#include "base/clock.h"

#include <gtest/gtest.h>

namespace brackwen {
namespace {

using namespace std::chrono;

// Moments around the places where a hand-made breakdown goes wrong: the
// epoch from below (division that truncates toward zero), century years that
// are or are not leap years, and a year boundary.
TEST(Clock, BreakdownTable) {
  struct {
    sys_time<nanoseconds> when;
    utcTime want;
  } cases[] = {
      {sys_days{1970y / 1 / 1} - nanoseconds{1}, {1969, 12, 31, 23, 59, 59, 999'999'999}},
      {sys_days{1900y / 3 / 1} - seconds{1}, {1900, 2, 28, 23, 59, 59, 0}},
      {sys_days{2000y / 2 / 28} + days{1} + hours{12}, {2000, 2, 29, 12, 0, 0, 0}},
      {sys_days{2100y / 2 / 28} + days{1}, {2100, 3, 1, 0, 0, 0, 0}},
      {sys_days{2025y / 12 / 31} + hours{24}, {2026, 1, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    utcTime got = utcTimeOf(time_point_cast<system_clock::duration>(c.when));
    std::string want = formatUTC(c.want, '-', 'T');
    EXPECT_EQ(formatUTC(got, '-', 'T'), want);
    EXPECT_EQ(got.Nanosecond, c.want.Nanosecond) << want;
  }
}

}  // namespace
}  // namespace brackwen
