// Syncs that ask several servers and move the clock only by what most of
// them agree on: scripted servers on 127.0.0.x inside a private network, the
// fake clock standing still at a fixed time, the main window's schedule turn
// and the Options dialog's buttons driven directly.
#include <QStatusBar>

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "ServerFixture.h"
#include "app/TrayIcon.h"
#include "support/FakeClock.h"
#include "support/FakeSntpServer.h"

namespace {

constexpr double kSecond = 1.0 / 86400;

class AgreementSync : public ServerPage {
 protected:
  // Four scripted servers: [0] the Server, [1..3] the entries after it. Each
  // answers with the fixed clock plus its offset (seconds), or not at all.
  void Serve(const std::vector<std::optional<double>>& offsets) {
    FakeClock().AllowSet = true;
    now_ = SystemTimeToDateTime(*FakeClock().Fixed);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      servers_.push_back(std::make_unique<FakeSntpServer>("127.0.0." + std::to_string(i + 1)));
      ASSERT_TRUE(servers_.back()->Ok());
      if (offsets[i]) {
        servers_.back()->SetDefault(
            FakeSntpServer::Step::Answer(FakeSntpServer::AnswerAt(now_ + *offsets[i] * kSecond)));
      }
      lines.push_back(Name(i) + ";Loopback " + std::to_string(i + 1));
    }
    AddServers(lines);
    Prefs().Server = Name(0);
    Prefs().AutoStart = false;  // the schedule's turn is the one sync
    main_->SntpTimeout = 1000;  // silent servers are waited for this long
  }
  std::string Name(std::size_t i) const {
    return servers_.size() > i ? servers_[i]->Address() + ":" + servers_[i]->PortText() : "";
  }
  // The schedule's turn after the first tick, as the timer gives it.
  void ScheduleTurn() {
    main_->TimerTimer();
    main_->TimerTimer();
  }
  // How far the one set of the clock moved it from the fixed time (seconds).
  double Moved() const {
    EXPECT_EQ(FakeClock().SetRequests.size(), 1u);
    if (FakeClock().SetRequests.empty()) return NAN;
    return (SystemTimeToDateTime(FakeClock().SetRequests[0]) - now_) / kSecond;
  }
  std::string Log() {
    std::ifstream in(AppDir() + "dat/sync.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Tip() { return tw::Ansi(main_->Tray->Tip()); }

  TDateTime now_ = 0;
  std::vector<std::unique_ptr<FakeSntpServer>> servers_;
};

TEST_F(AgreementSync, AServerTwentyMinutesAheadIsOutvotedAndNamed) {
  if (!InPrivateNetwork()) return;
  Serve({1200.0, 2.0, 2.0, 2.0});
  ScheduleTurn();
  EXPECT_NEAR(Moved(), 2.0, 0.002);
  // Each server was asked with a burst; the tooltip names the Server and how far off it is.
  for (const auto& server : servers_) EXPECT_EQ(server->Requests().size(), 3u);
  EXPECT_EQ(Tip(), "Tidewell\nClock stepped by +2.000 s\n" + Name(0) +
                       " is +0:19:58 off the other servers; the clock follows them.");
  const std::string log = Log();
  EXPECT_NE(log.find("  server " + Name(1) + "  address 127.0.0.2  offset +2.000000 s"),
            std::string::npos) << log;
  EXPECT_NE(log.find("  by schedule  detail agreed 3 of 4, " + Name(0) + " off +1198.000 s"),
            std::string::npos) << log;

  // Options: Get time shows the Server's own time and that the others disagree
  // with it; Adjust clock follows the others and says the Server is off.
  Open();
  dialog_->btnGetTimeClick();
  EXPECT_EQ(tw::Ansi(Status()),
            tw::Ansi(Text(58)) + " \x96 The other servers disagree with it: " + Name(1) + " +0:19:58, " +
                Name(2) + " +0:19:58, " + Name(3) + " +0:19:58");
  dialog_->btnAdjustClick();
  EXPECT_EQ(FakeClock().SetRequests.size(), 2u);
  EXPECT_EQ(tw::Ansi(Status()),
            tw::Ansi(Text(62)) + " \x96 " + Name(0) + " is +0:19:58 off the other servers; the clock "
                                          "follows them.");
}

TEST_F(AgreementSync, TwoThatDisagreeWithTwoSilentSetNothingAndSayWhy) {
  if (!InPrivateNetwork()) return;
  Serve({1200.0, 2.0, std::nullopt, std::nullopt});
  ScheduleTurn();
  EXPECT_TRUE(FakeClock().SetRequests.empty());
  const std::string why = "The servers disagree, the clock was left alone: " + Name(0) +
                          " +0:20:00, " + Name(1) + " +2.000 s";
  // Whole when it fits the tooltip, else its short form pointing to Options.
  EXPECT_EQ(Tip(), why.size() + 9 <= 127 ? "Tidewell\n" + why
                                         : "Tidewell\nThe last synchronization failed: see Options");
  EXPECT_NE(Log().find("  failed no-majority  by schedule  detail " + Name(0) + " +1200.000 s, " +
                       Name(1) + " +2.000 s"),
            std::string::npos) << Log();
  Open();
  dialog_->Ask.Timeout = 1000;
  dialog_->btnAdjustClick();
  EXPECT_TRUE(FakeClock().SetRequests.empty());
  EXPECT_EQ(tw::Ansi(Status()), tw::Ansi(Text(63)) + " \x96 " + why);
}

TEST_F(AgreementSync, ASilentServerBesideTwoThatDisagreeIsNoReasonOfItsOwn) {
  if (!InPrivateNetwork()) return;
  Serve({std::nullopt, 2.0, 30.0});
  ScheduleTurn();
  EXPECT_TRUE(FakeClock().SetRequests.empty());
  EXPECT_EQ(Tip(), "Tidewell\nThe servers disagree, the clock was left alone: " + Name(1) +
                       " +2.000 s, " + Name(2) + " +30.000 s");
  EXPECT_FALSE(main_->RetryTimer->Enabled()) << "asking again soon would not settle it";
}

TEST_F(AgreementSync, OneSourceIsTheServerAloneAsBefore) {
  if (!InPrivateNetwork()) return;
  Serve({1200.0, 2.0, 2.0, 2.0});
  Prefs().Sources = 1;
  ScheduleTurn();
  EXPECT_NEAR(Moved(), 1200.0, 0.002);
  EXPECT_EQ(servers_[0]->Requests().size(), 1u);
  for (std::size_t i = 1; i < servers_.size(); ++i) EXPECT_TRUE(servers_[i]->Requests().empty());
  EXPECT_EQ(Tip(), "Tidewell\nClock stepped by +1200.000 s");
}

TEST_F(AgreementSync, AnAnswerNobodyConfirmsIsFollowedAndSaidSo) {
  if (!InPrivateNetwork()) return;
  Serve({2.0, std::nullopt});
  ScheduleTurn();
  EXPECT_NEAR(Moved(), 2.0, 0.002);
  EXPECT_EQ(Tip(), "Tidewell\nClock stepped by +2.000 s\nNot confirmed: no other server answered.");
}

}  // namespace
