// The SNTP client against a real time server: chronyd on loopback.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <memory>

#include "net/Sntpsend.h"
#include "support/Chronyd.h"
#include "support/FakeClock.h"

namespace {

// The machine's UTC, read directly (the fake clock is installed in tests).
TDateTime MachineUtc() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return 25569.0 + (static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9) / 86400.0;
}

class RealServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<Chronyd>();
    if (!Chronyd::Program().empty()) started_ = server_->Start();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (Chronyd::Program().empty()) GTEST_SKIP() << "chronyd is not installed (Debian: chrony)";
    ASSERT_TRUE(started_) << server_->Error();
    FakeClock().Reset();  // follows the machine's time, records settings
    client_.TargetHost = "127.0.0.1";
    client_.TargetPort = server_->PortText();
    client_.Timeout = 3000;
  }
  void TearDown() override { FakeClock().Reset(); }

  static inline std::unique_ptr<Chronyd> server_;
  static inline bool started_ = false;
  TSNTPSend client_;
};

TEST_F(RealServer, GetSNTPReadsTheTime) {
  ASSERT_TRUE(client_.GetSNTP());
  EXPECT_LT(std::fabs(client_.NTPTime() - MachineUtc()) * 86400.0, 1.0);

  // With SyncTime the answer sets the (fake) clock: the server is within the limit.
  client_.SyncTime = true;
  ASSERT_TRUE(client_.GetSNTP());
  EXPECT_EQ(client_.LastClockAction(), TClockAction::Set);
  EXPECT_FALSE(client_.Failure().Failed());
  ASSERT_EQ(FakeClock().SetRequests.size(), 1u);
  // chronyd serves the machine's time: the clock is set to it.
  const double setOffMs =
      (SystemTimeToDateTime(FakeClock().SetRequests[0]) - FakeClock().SetMoments[0]) * 86400e3;
  EXPECT_LT(std::fabs(setOffMs), 5.0);
}

TEST_F(RealServer, GetNTPMeasuresOffsetAndDelay) {
  ASSERT_TRUE(client_.GetNTP());
  EXPECT_LT(std::fabs(client_.NTPOffset()), 0.005);
  EXPECT_GE(client_.NTPDelay(), -0.002);  // T1 and T4 are read to the millisecond
  EXPECT_LT(client_.NTPDelay(), 0.005);
  EXPECT_LT(std::fabs(client_.NTPTime() - MachineUtc()) * 86400.0, 1.0);
}

}  // namespace
