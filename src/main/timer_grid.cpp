/*
 * Pure arithmetic for the upload timer's grid, with every time passed in by the caller.
 */
#include "main/timer_grid.h"

#include <algorithm>

namespace brackwen {

monoTime gridPointAfter(monoTime start, std::chrono::nanoseconds period, monoTime t) {
  if (t < start) return start + period;
  // With start 0 and a period of 5 s, t at 12 s gives 15 s, and t at 15 s gives 20 s.
  auto periods = (t - start) / period;  // whole periods elapsed
  return start + (periods + 1) * period;
}

monoTime nextCycleStart(monoTime start, std::chrono::nanoseconds period, monoTime previousStart, monoTime now) {
  return std::max(now, gridPointAfter(start, period, previousStart));
}

}  // namespace brackwen
