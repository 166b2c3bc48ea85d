// Time left until a deadline on the steady clock, the one reckoning behind
// every bounded wait: the API exchange's time limit and the waits for a
// program that runs (poll on Linux, WaitForSingleObject on Windows).
#pragma once

#include <algorithm>
#include <chrono>

namespace brackwen {

// The whole milliseconds from now until deadline, cut toward zero: none or
// fewer than none once it has passed.
inline std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// timeLeft for a wait that takes whole milliseconds, from 0 to most: one
// millisecond more, so that a wait never ends just before the deadline and
// the caller, finding time still left, spins in a loop of empty waits.
inline long long waitMilliseconds(std::chrono::steady_clock::time_point deadline, long long most) {
  return std::clamp<long long>(timeLeft(deadline).count() + 1, 0, most);
}

}  // namespace brackwen
