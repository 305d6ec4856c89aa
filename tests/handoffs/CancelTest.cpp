// The cancellation handle ends every blocking wait of the platform layer at
// once: a UDP receive nobody answers, a ping program that never ends, a mail
// program that hangs, a download that trickles. Also the download's total
// bound against the same trickle.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Cancel.h"
#include "platform/Http.h"
#include "platform/Mail.h"
#include "platform/Ping.h"
#include "platform/Spawn.h"
#include "platform/UdpSocket.h"
#include "support/Helpers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Cancelling : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = std::make_unique<TServerProcess>();
    std::string why;
    if (!fixture_->Start({TW_PYTHON3, "-u", HandoffData("fixture_server.py")}, why))
      startError_ = why;
  }
  static void TearDownTestSuite() { fixture_.reset(); }
  void SetUp() override { ASSERT_TRUE(startError_.empty()) << startError_; }
  void TearDown() override {
    TPINGSend::SetUseSockets(true);
    TPINGSend::SetPingProgram("");
    SetMailProgram("");
    SetMailTimeout(30000);
  }
  static std::string TrickleUrl() {
    return "http://127.0.0.1:" + std::to_string(fixture_->port()) + "/trickle";
  }

  TTempDir dir_;
  TScopedEnv capture_{"HANDOFF_CAPTURE", dir_.path().string()};
  static std::unique_ptr<TServerProcess> fixture_;
  static std::string startError_;
};

std::unique_ptr<TServerProcess> Cancelling::fixture_;
std::string Cancelling::startError_;

TEST_F(Cancelling, EveryWaitEndsAtOnceAndFails) {
  // Each call would wait 20 s or more; it must return failed soon after the
  // handle fires, whether that happens during the wait or before it began.
  struct Row {
    const char* name;
    std::function<bool(const TCancel*)> failedAsCancelled;
  };
  const Row rows[] = {
      {"a UDP receive nobody answers",
       [](const TCancel* cancel) {
         TUDPBlockSocket sock;
         sock.CreateSocket();
         sock.Bind("127.0.0.1", "0");
         sock.SetCancel(cancel);
         return sock.RecvPacket(20000).empty() && sock.LastError() == ECANCELED &&
                !sock.CanRead(20000);
       }},
      {"a ping program that never ends",
       [](const TCancel* cancel) {
         TPINGSend::SetUseSockets(false);
         TPINGSend::SetPingProgram(HandoffData("never-exits.sh"));
         TPINGSend ping;
         ping.Timeout = 20000;
         ping.Cancel = cancel;
         return !ping.Ping("127.0.0.1");
       }},
      {"a mail program that neither reads nor ends",
       [](const TCancel* cancel) {
         SetMailProgram(HandoffData("never-exits.sh"));
         TMailMessage mail;
         mail.To = "support@corvanta.example";
         mail.Body = std::string(1 << 20, 'x');  // more than the pipe holds
         return SendMail(mail, cancel) == TMailResult::Failed;
       }},
      {"a download that trickles",
       [](const TCancel* cancel) {
         THTTPSend http;
         http.Cancel = cancel;
         return !http.HTTPMethod("GET", TrickleUrl()) && http.Error == THttpError::Cancelled;
       }},
  };
  int stoppedPrograms = 0;
  for (const Row& row : rows) {
    for (const bool before : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (before ? ", cancelled before" : ", cancelled during"));
      const fs::path pidFile = dir_.path() / "pid";
      fs::remove(pidFile);
      TCancel cancel;
      if (before) cancel.Cancel();
      std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.Cancel();
      });
      const auto start = Clock::now();
      EXPECT_TRUE(row.failedAsCancelled(&cancel));
      const long long took = MsSince(start);
      canceller.join();
      EXPECT_LT(took, before ? 1000 : 1300) << "ms until the call returned";
      // A hanging program that got as far as naming itself was stopped, not left behind.
      const std::string pid = ReadWholeFile(pidFile);
      if (!pid.empty()) {
        ++stoppedPrograms;
        EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the stand-in program " << pid << " still runs";
      }
    }
  }
  EXPECT_GE(stoppedPrograms, 2) << "the hanging programs never started";
}

TEST_F(Cancelling, ADownloadThatTricklesEndsAtTheTotalBound) {
  THTTPSend http;
  http.TotalTimeout = 2;  // seconds; the stall bound never comes into play
  const auto start = Clock::now();
  EXPECT_FALSE(http.HTTPMethod("GET", TrickleUrl()));
  const long long took = MsSince(start);
  EXPECT_EQ(http.Error, THttpError::Transfer) << http.ErrorText;
  EXPECT_EQ(http.ResultCode, 200);
  EXPECT_FALSE(http.Document.empty()) << "the trickle was running";
  EXPECT_GE(took, 1900);
  EXPECT_LT(took, 6000);
}

}  // namespace
