/*
 * Gives the simple case folding of one code point: ASCII by arithmetic, every other rune by a
 * binary search of caseFoldRuns, which must be sorted by First.
 */
#include <algorithm>
#include <iterator>

#include "base/casefold_table.h"
#include "base/text.h"

namespace brackwen {

char32_t simpleFold(char32_t rune) {
  if (rune < 0x80) return rune >= 'A' && rune <= 'Z' ? rune + ('a' - 'A') : rune;
  // The last run that starts at or before rune.
  auto after = std::upper_bound(std::begin(caseFoldRuns), std::end(caseFoldRuns), rune,
                                [](char32_t r, const caseFoldRun& run) { return r < run.First; });
  if (after == std::begin(caseFoldRuns)) return rune;
  const caseFoldRun& run = *std::prev(after);
  // Off the run's stride a rune keeps its value: with Stride 2, only First, First+2 and so on move
  // by Delta.
  if (rune > run.Last || (rune - run.First) % run.Stride != 0) return rune;
  return static_cast<char32_t>(static_cast<std::int32_t>(rune) + run.Delta);
}

}  // namespace brackwen
