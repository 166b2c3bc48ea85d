/*
 * Collects, per suite, the names that BRACKWEN_SUITE_SHARES static initializers declare, and
 * prints them as "#shares" lines.
 */
#include "testing/suite_shares.h"

#include <map>
#include <ostream>
#include <set>
#include <string>

namespace brackwen::testing {

namespace {

// Filled by static initializers, so a function-local static (no order issue).
std::map<std::string, std::set<std::string>>& declared() {
  static std::map<std::string, std::set<std::string>> suites;
  return suites;
}

}  // namespace

bool declareShared(const char* suite, std::initializer_list<const char*> what) {
  // operator[] creates a suite's set on first use. Sets drop duplicate names and keep them sorted,
  // as the map keeps suites sorted.
  auto& names = declared()[suite];
  for (const char* name : what) names.insert(name);
  return true;
}

void printShared(std::ostream& out) {
  for (const auto& [suite, names] : declared()) {
    out << "#shares " << suite;
    for (const auto& name : names) out << ' ' << name;
    out << '\n';
  }
}

}  // namespace brackwen::testing
