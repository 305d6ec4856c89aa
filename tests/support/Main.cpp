// main() of every non-widget test binary: the fake clock is in place before
// any test runs, so no test can set the machine's clock.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/TimeDate.h"
#include "support/FakeClock.h"

int main(int argc, char** argv) {
  // No test reaches the machine's system bus (its time-and-date service).
  setenv("DBUS_SYSTEM_BUS_ADDRESS", TW_NO_SYSTEM_BUS, 1);
  // Nor sees the machine's time daemons (chronyd, timesyncd) where no service answers.
  SetTimeDaemonProcDir("/nonexistent/tidewell-tests/proc");
  FakeClock();  // resolves the real reader first
  SetSystemClock(&FakeClock());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
