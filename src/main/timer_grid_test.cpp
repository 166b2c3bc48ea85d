#include "main/timer_grid.h"

#include <gtest/gtest.h>

#include <vector>

namespace brackwen {
namespace {

using namespace std::chrono_literals;

// Runs cycles of the given lengths on the grid and returns their start
// seconds, relative to the timer's start.
std::vector<double> schedule(std::chrono::milliseconds period, const std::vector<std::chrono::milliseconds>& lengths) {
  monoTime start{};
  monoTime previous = start;
  monoTime now = start;
  std::vector<double> starts;
  for (auto length : lengths) {
    monoTime at = nextCycleStart(start, period, previous, now);
    starts.push_back(std::chrono::duration<double>(at - start).count());
    previous = at;
    now = at + length;
  }
  return starts;
}

TEST(TimerGrid, Schedules) {
  struct {
    const char* name;
    std::chrono::milliseconds period;
    std::vector<std::chrono::milliseconds> lengths;
    std::vector<double> want;
  } cases[] = {
      {"first firing one period after start", 5s, {1s}, {5}},
      {"short cycles follow the grid", 5s, {1s, 1s, 1s}, {5, 10, 15}},
      {"a cycle ending on a grid point", 5s, {5s, 1s}, {5, 10}},
      // A cycle from 5 to 17 swallows the firings of 10 and 15: one cycle at 17,
      // then the grid again at 20.
      {"missed firings give one cycle at once", 5s, {12s, 2s, 1s}, {5, 17, 20}},
      {"a late catch-up cycle catches up again", 5s, {12s, 5s, 1s, 1s}, {5, 17, 22, 25}},
      {"a cycle exactly one period long", 60s, {60s, 60s}, {60, 120}},
      {"long period", 900s, {1s, 899s, 1s}, {900, 1800, 2700}},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule(c.period, c.lengths), c.want) << c.name;
}

TEST(TimerGrid, WakingLateDoesNotMoveTheGrid) {
  monoTime start{};
  // The loop woke 3 ms after the firing at 10 s; the next firing is still 15 s.
  EXPECT_EQ(nextCycleStart(start, 5s, start + 10s + 3ms, start + 10s + 50ms), start + 15s);
  EXPECT_EQ(gridPointAfter(start, 5s, start + 14999ms), start + 15s);
  EXPECT_EQ(gridPointAfter(start, 5s, start + 15s), start + 20s);
}

}  // namespace
}  // namespace brackwen
