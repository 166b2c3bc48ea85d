#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <iostream>

#include "testing/suite_shares.h"

// --brackwen_list_shared (with --gtest_list_tests) also lists what each suite
// shares; cmake/windows-suites.cmake turns that into CTest resource locks.
int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--brackwen_list_shared") == 0) {
      brackwen::testing::printShared(std::cout);
      std::cout.flush();
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
