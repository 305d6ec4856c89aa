// The plain-language reason for each way a synchronization can fail.
#include <gtest/gtest.h>

#include <string>

#include "net/SyncReason.h"

namespace {

// Checks the reason texts shown to the user. SyncFailureText turns each TSntpFault into one
// English sentence, or a German one when the locale's language is 1, and adds a time-zone hint
// when a too-far difference lies within a minute of whole hours. NtsSyncFailureText maps an
// authenticated sync's outcome onto those same sentences. ClockCorrectionText describes a slew or
// a step. Failure builds the TSntpFailure each case needs, with the difference defaulting to 0 and
// the kiss code to empty, and each table loop compares the produced text with the expected one,
// naming the case on a mismatch.
TSntpFailure Failure(TSntpFault fault, std::int64_t differenceMs = 0, const char* code = "") {
  TSntpFailure f;
  f.Fault = fault;
  f.DifferenceMs = differenceMs;
  f.KissCode = code;
  return f;
}

// Milliseconds in an hour, since DifferenceMs counts milliseconds: kHour * 3 / 2 + 250 is
// 5,400,250 ms, shown as 1:30:00.
constexpr std::int64_t kHour = 3600 * 1000;
// The helper path is passed to every text function, but only the SetRefused sentence shows it,
// inside the setcap command.
const char* const kHelper = "/opt/tidewell/tidewell-settime";

// One expected English sentence per failure; wholeHours says whether the time-zone hint is
// appended to it.
struct ReasonCase {
  const char* name;
  TSntpFailure failure;
  const char* english;
  bool wholeHours = false;  // followed by the hint on the zone and the hardware clock
};

TEST(SyncReason, OneSentencePerFailure) {
  // Starts with a space so it joins the sentence before it directly.
  const std::string hint =
      " A difference of whole hours: most likely the computer's time zone or its hardware-clock "
      "setting (local time or UTC) is wrong.";
  // The TooFar rows fix the format. The difference is shown as h:mm:ss with the sub-second part
  // dropped, so 5 h less 59.9 s gives 4:59:00. Hours do not wrap at 24, and the sign picks ahead
  // or behind. The hint comes only within 60 s of whole hours, so 2:01:30 (90 s off) has none
  // while 25:01:00 (exactly 60 s off) has it. The code "%s%s" must come out verbatim.
  const ReasonCase cases[] = {
      {"none", Failure(TSntpFault::None), ""},
      {"name", Failure(TSntpFault::NameNotResolved), "The server's name cannot be resolved."},
      {"silence", Failure(TSntpFault::NoAnswer),
       "The server did not answer (UDP port 123 may be blocked)."},
      {"unsynchronized", Failure(TSntpFault::Unsynchronized),
       "The server is not synchronized itself."},
      {"kiss", Failure(TSntpFault::KissOfDeath, 0, "RATE"),
       "The server asked us to slow down or stop (code RATE)."},
      {"a code is data, not a mark", Failure(TSntpFault::KissOfDeath, 0, "%s%s"),
       "The server asked us to slow down or stop (code %s%s)."},
      {"mode", Failure(TSntpFault::NotServerReply),
       "The server's answer failed a check: it is not a server's reply."},
      {"originate", Failure(TSntpFault::OriginateMismatch),
       "The server's answer failed a check: it does not answer this request."},
      {"zero", Failure(TSntpFault::ZeroTimestamp),
       "The server's answer failed a check: its timestamps are empty."},
      {"1.5 h ahead", Failure(TSntpFault::TooFar, kHour * 3 / 2 + 250),
       "The server's time is more than an hour away: 1:30:00 ahead of this computer's clock."},
      {"2 h 1 min 30 s behind", Failure(TSntpFault::TooFar, -(2 * kHour + 90000)),
       "The server's time is more than an hour away: 2:01:30 behind this computer's clock."},
      {"exactly 2 h behind", Failure(TSntpFault::TooFar, -2 * kHour),
       "The server's time is more than an hour away: 2:00:00 behind this computer's clock.", true},
      {"5 h less 59.9 s ahead", Failure(TSntpFault::TooFar, 5 * kHour - 59900),
       "The server's time is more than an hour away: 4:59:00 ahead of this computer's clock.",
       true},
      {"a day and 1 h plus 60 s ahead", Failure(TSntpFault::TooFar, 25 * kHour + 60000),
       "The server's time is more than an hour away: 25:01:00 ahead of this computer's clock.",
       true},
      {"no right", Failure(TSntpFault::SetRefused),
       "No right to set the clock. Grant it once with: sudo setcap cap_sys_time+ep "
       "/opt/tidewell/tidewell-settime"},
  };
  // A default-constructed locale gives the English texts every row expects.
  TLocale locale;
  for (const auto& c : cases) {
    EXPECT_EQ(SyncFailureText(locale, c.failure, kHelper),
              std::string(c.english) + (c.wholeHours ? hint : ""))
        << c.name;
  }
}

// The NTS outcome is checked first. Forged gives the authentication sentence. BadReply with an
// SNTP fault gives that fault's plain sentence, and BadReply with no fault gives "not a usable
// time". None defers to the SNTP failure, including the empty text for success.
TEST(SyncReason, AnAuthenticatedSyncSpeaksAsAPlainOneOnceTheAnswerIsAuthentic) {
  const struct {
    const char* name;
    TNtsFailure nts;
    TSntpFailure sntp;
    const char* english;
  } cases[] = {
      {"set", TNtsFailure::None, Failure(TSntpFault::None), ""},
      {"too far", TNtsFailure::None, Failure(TSntpFault::TooFar, -2 * kHour - 90000),
       "The server's time is more than an hour away: 2:01:30 behind this computer's clock."},
      {"authentic kiss", TNtsFailure::BadReply, Failure(TSntpFault::KissOfDeath, 0, "DENY"),
       "The server asked us to slow down or stop (code DENY)."},
      {"authentic but unsynchronized", TNtsFailure::BadReply, Failure(TSntpFault::Unsynchronized),
       "The server is not synchronized itself."},
      {"authentic but unreadable", TNtsFailure::BadReply, Failure(TSntpFault::None),
       "The server's answer is not a usable time."},
      {"forged", TNtsFailure::Forged, Failure(TSntpFault::None),
       "The answer failed its authentication and was not taken."},
  };
  TLocale locale;
  for (const auto& c : cases) {
    EXPECT_EQ(NtsSyncFailureText(locale, c.nts, c.sntp, kHelper), c.english) << c.name;
  }
}

// True only when the difference is within 60,000 ms of a nonzero whole number of hours, both signs
// alike and the bound inclusive. 1.5 h is 30 min from either neighbour, so it is false.
TEST(SyncReason, WholeHoursWithinAMinute) {
  EXPECT_FALSE(WholeHours(0));
  EXPECT_FALSE(WholeHours(30 * 1000));  // within a minute of zero hours is no whole hour
  EXPECT_TRUE(WholeHours(kHour - 60000));
  EXPECT_FALSE(WholeHours(kHour - 60001));
  EXPECT_TRUE(WholeHours(-13 * kHour - 60000));
  EXPECT_FALSE(WholeHours(-13 * kHour - 60001));
  EXPECT_FALSE(WholeHours(kHour / 2 * 3));
}

// With language 1, the same 3 h difference gets the German sentence followed by the German hint.
TEST(SyncReason, FollowsTheLanguage) {
  TLocale locale;
  locale.SetLanguage(1);
  EXPECT_EQ(SyncFailureText(locale, Failure(TSntpFault::TooFar, 3 * kHour), kHelper),
            "Die Zeit des Servers weicht um mehr als eine Stunde ab: Sie geht der Uhr dieses "
            "Computers um 3:00:00 vor. Eine Abweichung um ganze Stunden: Wahrscheinlich ist die "
            "Zeitzone des Computers oder die Einstellung seiner Hardware-Uhr (Ortszeit oder UTC) "
            "falsch.");
  EXPECT_EQ(SyncFailureText(locale, Failure(TSntpFault::OriginateMismatch), kHelper),
            "Die Antwort des Servers hat eine Pr\xFC"
            "fung nicht bestanden: sie geh\xF6"
            "rt nicht zu dieser Anfrage.");
  // Every reason has its German text.
  TLocale english;
  // Walks each value from 1 up to SetRefused's, with a 2 h difference and code DENY so the TooFar
  // and KissOfDeath texts carry details. Each German text must be non-empty and differ from the
  // English text of a second, default locale.
  for (int f = 1; f <= static_cast<int>(TSntpFault::SetRefused); ++f) {
    const TSntpFailure failure = Failure(static_cast<TSntpFault>(f), 2 * kHour, "DENY");
    const std::string de = SyncFailureText(locale, failure, kHelper);
    EXPECT_FALSE(de.empty()) << f;
    EXPECT_NE(de, SyncFailureText(english, failure, kHelper)) << f;
  }
}

// Offsets are seconds with a forced sign and three rounded decimals: 12.3456 gives +12.346, and
// -0.0004 keeps its minus as -0.000. German uses a decimal comma, and None, TooFar and Refused
// give no text.
TEST(SyncReason, HowTheClockWasCorrected) {
  TLocale locale;
  struct Row {
    TClockAction action;
    double offset;
    int language;
    const char* text;
  } rows[] = {
      {TClockAction::Slewed, 0.2, 0, "Clock slewed by +0.200 s"},
      {TClockAction::Slewed, -0.0004, 0, "Clock slewed by -0.000 s"},
      {TClockAction::Set, 12.3456, 0, "Clock stepped by +12.346 s"},
      {TClockAction::Set, -3599.9, 1, "Uhr um -3599,900 s gestellt"},
      {TClockAction::Slewed, 0.25, 1, "Uhr um +0,250 s angeglichen"},
      {TClockAction::None, 0.2, 0, ""},
      {TClockAction::TooFar, 7200, 0, ""},
      {TClockAction::Refused, 0.2, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The one locale is reused, so each row sets its own language first.
    locale.SetLanguage(row.language);
    EXPECT_EQ(ClockCorrectionText(locale, row.action, row.offset), row.text);
  }
}

}  // namespace
