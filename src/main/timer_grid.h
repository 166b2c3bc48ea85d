// The upload timer's schedule: firings on the grid of whole periods counted
// from the timer's start. Cycles never overlap; firings missed while a cycle
// ran are dropped, and the grid never moves.
#pragma once

#include <chrono>

namespace brackwen {

using monoTime = std::chrono::steady_clock::time_point;

// The first grid point after t: start + k*period with k >= 1 and the point > t.
monoTime gridPointAfter(monoTime start, std::chrono::nanoseconds period, monoTime t);

// When the next cycle starts, given the start of the previous one (the timer's
// start before the first cycle) and the moment the previous one ended: the
// first grid point after the previous start, or at once when that point has
// already passed.
monoTime nextCycleStart(monoTime start, std::chrono::nanoseconds period, monoTime previousStart, monoTime now);

}  // namespace brackwen
