// main() of every non-widget test binary: the fake clock is in place before
// any test runs, so no test can set the machine's clock.
#include <gtest/gtest.h>

#include "support/FakeClock.h"

int main(int argc, char** argv) {
  FakeClock();  // resolves the real reader first
  SetSystemClock(&FakeClock());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
