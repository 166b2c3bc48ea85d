/*
 * Chooses a fault for each numbered request, deterministically from a seed. weatherFor first
 * checks the placed slow faults, then maps draw(seed, n) into the weighted mix table, so a given
 * seed and request number always give the same fault. faultName supplies the spelling the journal
 * uses.
 */
#include "weather.h"

#include <array>
#include <utility>

namespace flaky {

namespace {

// Weights per thousand requests of the drawn faults. Stall and trickle are
// placed, not drawn: each costs the client its whole 20 seconds.
constexpr std::array<std::pair<fault, unsigned>, 20> mix{{
    {fault::ok, 470},           {fault::closeAfter, 40},    {fault::notAccepted, 40},   {fault::invalidJSON, 40},
    {fault::wrongType, 20},     {fault::huge, 20},          {fault::status401Text, 30}, {fault::status401Bare, 30},
    {fault::status500Text, 30}, {fault::status500Bare, 30}, {fault::status503Text, 30}, {fault::status503Bare, 30},
    {fault::tokenEcho, 30},     {fault::reset, 40},         {fault::redirectLoop, 20},  {fault::redirectLoopGet, 20},
    {fault::redirectOnce, 20},  {fault::redirectAway, 20},  {fault::down, 10},          {fault::hostileText, 30},
}};

}  // namespace

// These names are the KIND words in the journal; "?" is returned only for a value outside the
// enumeration.
std::string_view faultName(fault f) {
  switch (f) {
    case fault::ok: return "ok";
    case fault::closeAfter: return "close-after";
    case fault::notAccepted: return "not-accepted";
    case fault::invalidJSON: return "invalid-json";
    case fault::wrongType: return "wrong-type";
    case fault::huge: return "huge";
    case fault::status401Text: return "401-text";
    case fault::status401Bare: return "401-bare";
    case fault::status500Text: return "500-text";
    case fault::status500Bare: return "500-bare";
    case fault::status503Text: return "503-text";
    case fault::status503Bare: return "503-bare";
    case fault::tokenEcho: return "token-echo";
    case fault::hostileText: return "hostile-text";
    case fault::reset: return "reset";
    case fault::redirectLoop: return "redirect-loop";
    case fault::redirectLoopGet: return "redirect-loop-get";
    case fault::redirectOnce: return "redirect-once";
    case fault::redirectAway: return "redirect-away";
    case fault::down: return "down";
    case fault::stall: return "stall";
    case fault::trickle: return "trickle";
  }
  return "?";
}

// main.cpp also calls this with ~n to draw outage lengths independent of the fault drawn for n.
std::uint64_t draw(std::uint64_t seed, std::uint64_t n) {
  // splitmix64 of the pair.
  std::uint64_t z = seed * 0x9e3779b97f4a7c15ULL + n + 0x632be59bd9b4e019ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

fault weatherFor(const weatherSettings& settings, std::uint64_t n) {
  // With SlowEvery 9, phase 3 stalls and phase 6 trickles, so requests 3, 12, 21 stall and 6, 15,
  // 24 trickle. With 1, every request stalls.
  if (settings.SlowEvery != 0) {
    std::uint64_t phase = n % settings.SlowEvery;
    if (phase == settings.SlowEvery / 3) return fault::stall;
    if (phase == 2 * settings.SlowEvery / 3) return fault::trickle;
  }
  // The mix weights total 1000 with hostile text and 970 without it, since that entry is then
  // skipped in both loops.
  unsigned total = 0;
  for (const auto& [f, weight] : mix) {
    if (f != fault::hostileText || settings.HostileText) total += weight;
  }
  // The walk subtracts weights until pick fits one. For example, 500 passes ok's 470 with 30 left
  // and lands on closeAfter.
  unsigned pick = static_cast<unsigned>(draw(settings.Seed, n) % total);
  for (const auto& [f, weight] : mix) {
    if (f == fault::hostileText && !settings.HostileText) continue;
    if (pick < weight) return f;
    pick -= weight;
  }
  return fault::ok;
}

}  // namespace flaky
