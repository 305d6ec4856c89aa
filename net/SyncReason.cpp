/*
 * Turns what a sync reported (the SNTP failure, the NTS failure and the clock action) into table
 * texts in the user's language and into short codes for the log. SyncFailureText maps each
 * TSntpFault to one text. The reply-check faults share one sentence, and CheckText supplies the
 * name of the check that failed. The NTS functions first decide which failure speaks: with no NTS
 * failure, or with BadReply while the SNTP failure names a fault, the plain SNTP reason is used.
 * SyncFailureCode follows the same order of precedence and falls back to "not-set".
 */
#include "net/SyncReason.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A minute and an hour in milliseconds, the units WholeHours compares a difference against.
constexpr std::int64_t kMsPerMinute = 60 * 1000;
constexpr std::int64_t kMsPerHour = 60 * kMsPerMinute;

// Maps each reply-check fault to the text naming that check. Any other fault, ZeroTimestamp
// included, gets the zero-time text, so callers pass only check faults.
TAddedText CheckText(TSntpFault fault) {
  switch (fault) {
    case TSntpFault::Short:
      return TAddedText::CheckShort;
    case TSntpFault::NotServerReply:
      return TAddedText::CheckNotServer;
    case TSntpFault::BadVersion:
      return TAddedText::CheckVersion;
    case TSntpFault::OriginateMismatch:
      return TAddedText::CheckOriginate;
    case TSntpFault::RootDistance:
      return TAddedText::CheckRootDistance;
    case TSntpFault::NegativeDelay:
      return TAddedText::CheckNegativeDelay;
    case TSntpFault::TransmitBeforeEra:
      return TAddedText::CheckTransmitEra;
    default:
      return TAddedText::CheckZeroTime;
  }
}

}  // namespace

// Only the first "%s" is replaced, and a text without one comes back unchanged. The search runs
// before the value is inserted, so a "%s" inside value stays as it is.
std::string FillText(const char* text, const std::string& value) {
  std::string out(text);
  const std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Example: Slewed with an offset of 0.2 gives "+0.200", then the language's decimal point, then
// the slewed tip. Any other corrected action takes the stepped tip.
std::string ClockCorrectionText(const TLocale& locale, TClockAction action, double offsetSeconds) {
  if (!ClockCorrected(action)) return {};
  char number[64];
  std::snprintf(number, sizeof number, "%+.3f", offsetSeconds);
  std::string text = number;
  // printf writes the C locale's point; the language decides which one is shown.
  const std::size_t point = text.find_first_of(".,");
  if (point != std::string::npos)
    text.replace(point, 1, locale.GetText(TAddedText::HistoryDecimalPoint));
  return FillText(locale.GetText(action == TClockAction::Slewed ? TAddedText::ClockSlewedTip
                                                                : TAddedText::ClockSteppedTip),
                  text);
}

std::string WithReason(const std::string& text, const std::string& reason) {
  return reason.empty() ? text : text + " \x96 " + reason;  // an en dash in Windows-1252
}

// Example: -3723456 ms becomes 3723 s and then "1:02:03". The sign and the milliseconds are
// dropped, and the hours field has no upper bound.
std::string HoursText(std::int64_t ms) {
  const std::int64_t seconds = std::llabs(ms) / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

bool WholeHours(std::int64_t ms) {
  const std::int64_t m = std::llabs(ms);
  // Rounds to the nearest hour. For 3 h 0 min 40 s (10840000 ms), hours is 3 and the remainder is
  // 40000 ms, within a minute, so the result is true. For 30 s, hours rounds to 0, so the result
  // is false.
  const std::int64_t hours = (m + kMsPerHour / 2) / kMsPerHour;
  return hours > 0 && std::llabs(m - hours * kMsPerHour) <= kMsPerMinute;
}

std::string SyncFailureText(const TLocale& locale, const TSntpFailure& failure,
                            const std::string& helperPath) {
  switch (failure.Fault) {
    case TSntpFault::None:
      return {};
    case TSntpFault::NameNotResolved:
      return locale.GetText(TAddedText::SyncNameNotResolved);
    case TSntpFault::NoAnswer:
      // The port is non-zero only where the failure recorded it. When it is set, the sentence
      // names that port.
      if (failure.Port != 0) {
        return FillText(locale.GetText(TAddedText::SyncNoAnswerPort), std::to_string(failure.Port));
      }
      return locale.GetText(TAddedText::SyncNoAnswer);
    case TSntpFault::Unsynchronized:
      return locale.GetText(TAddedText::SyncUnsynchronized);
    case TSntpFault::NotReady:
      return locale.GetText(TAddedText::SyncNotReady);
    case TSntpFault::KissOfDeath:
      return FillText(locale.GetText(TAddedText::SyncKissOfDeath), failure.KissCode);
    case TSntpFault::Short:
    case TSntpFault::NotServerReply:
    case TSntpFault::BadVersion:
    case TSntpFault::OriginateMismatch:
    case TSntpFault::ZeroTimestamp:
    case TSntpFault::RootDistance:
    case TSntpFault::NegativeDelay:
    case TSntpFault::TransmitBeforeEra:
      return FillText(locale.GetText(TAddedText::SyncCheckFailed),
                      locale.GetText(CheckText(failure.Fault)));
    case TSntpFault::TooFar: {
      // A difference of zero or more picks the "ahead" text and a negative one the "behind" text.
      // HoursText shows only the magnitude.
      std::string text =
          FillText(locale.GetText(failure.DifferenceMs >= 0 ? TAddedText::SyncTooFarAhead
                                                            : TAddedText::SyncTooFarBehind),
                   HoursText(failure.DifferenceMs));
      // The whole-hours hint follows after a space, pointing at a zone or hardware-clock setting
      // rather than drift.
      if (WholeHours(failure.DifferenceMs)) {
        text += ' ';
        text += locale.GetText(TAddedText::SyncWholeHours);
      }
      return text;
    }
    case TSntpFault::SetRefused:
      // A missing right (NoRight, or None) names the helper, converted to Windows-1252, only when
      // a path is given. Every other case falls to the generic "clock not set" text.
      switch (failure.Refusal) {
        case TClockRefusal::NotAuthorized:
          return locale.GetText(TAddedText::ClockNotAuthorized);
        case TClockRefusal::AutomaticSync:
          return locale.GetText(TAddedText::ClockAutomaticSync);
        case TClockRefusal::None:  // a seam that gives no cause: the right is missing
        case TClockRefusal::NoRight:
          if (!helperPath.empty()) {
            return FillText(locale.GetText(TAddedText::SyncNoRight), Utf8ToCp1252(helperPath));
          }
          break;
        default:
          break;
      }
      return locale.GetText(TAddedText::ClockNotSet);
  }
  // Reached only for a fault value outside the listed cases.
  return {};
}

// One table text per NTS failure. HostNotFound and NoAnswer reuse the plain sync's texts.
std::string NtsFailureText(const TLocale& locale, TNtsFailure failure) {
  switch (failure) {
    case TNtsFailure::None:
      return {};
    case TNtsFailure::HostNotFound:
      return locale.GetText(TAddedText::SyncNameNotResolved);
    case TNtsFailure::NotOffered:
      return locale.GetText(TAddedText::NtsNotOffered);
    case TNtsFailure::TimedOut:
      return locale.GetText(TAddedText::NtsTimedOut);
    case TNtsFailure::Untrusted:
      return locale.GetText(TAddedText::NtsUntrusted);
    case TNtsFailure::NameMismatch:
      return locale.GetText(TAddedText::NtsNameMismatch);
    case TNtsFailure::ClockOutsideCertificate:
      return locale.GetText(TAddedText::NtsClockOutsideCertificate);
    case TNtsFailure::TlsFailed:
      return locale.GetText(TAddedText::NtsTlsFailed);
    case TNtsFailure::BadKeyExchange:
      return locale.GetText(TAddedText::NtsBadKeyExchange);
    case TNtsFailure::NoAnswer:
      return locale.GetText(TAddedText::SyncNoAnswer);
    case TNtsFailure::Forged:
      return locale.GetText(TAddedText::NtsForged);
    case TNtsFailure::WrongIdentifier:
      return locale.GetText(TAddedText::NtsWrongIdentifier);
    case TNtsFailure::Refused:
      return locale.GetText(TAddedText::NtsRefused);
    case TNtsFailure::BadReply:
      return locale.GetText(TAddedText::NtsBadReply);
  }
  return {};
}

std::string NtsSyncFailureText(const TLocale& locale, TNtsFailure failure,
                               const TSntpFailure& sntpFailure, const std::string& helperPath) {
  // BadReply with an SNTP fault means an authentic answer failed a plain reply check, and the SNTP
  // reason names which one. BadReply without an SNTP fault keeps the NTS text.
  if (failure == TNtsFailure::None || (failure == TNtsFailure::BadReply && sntpFailure.Failed())) {
    return SyncFailureText(locale, sntpFailure, helperPath);
  }
  return NtsFailureText(locale, failure);
}

std::string NtsSyncFailureBrief(const TLocale& locale, TNtsFailure failure,
                                const TSntpFailure& sntpFailure) {
  // "plain" follows the same precedence as NtsSyncFailureText, so the brief and the full reason
  // agree.
  const bool plain =
      failure == TNtsFailure::None || (failure == TNtsFailure::BadReply && sntpFailure.Failed());
  if (plain && sntpFailure.Fault == TSntpFault::None) return {};
  if (plain && sntpFailure.Fault == TSntpFault::TooFar)
    return locale.GetText(TAddedText::TipTooFar);
  if (plain && sntpFailure.Fault == TSntpFault::SetRefused &&
      (sntpFailure.Refusal == TClockRefusal::None || sntpFailure.Refusal == TClockRefusal::NoRight))
    return locale.GetText(TAddedText::TipNoRight);
  // Any NTS failure outside the plain case, for example TimedOut, and every other SNTP fault give
  // the general "sync failed" tip.
  return locale.GetText(TAddedText::TipSyncFailed);
}

std::string SyncFailureCode(TNtsFailure ntsFailure, const TSntpFailure& failure) {
  // The NTS failure decides first. None and BadReply fall through to the SNTP fault, so an
  // authentic answer that failed a reply check logs "bad-reply".
  switch (ntsFailure) {
    case TNtsFailure::None:
    case TNtsFailure::BadReply:
      break;
    case TNtsFailure::HostNotFound:
      return "name-not-resolved";
    case TNtsFailure::TimedOut:
    case TNtsFailure::NoAnswer:
      return "no-answer";
    case TNtsFailure::NotOffered:
      return "nts-not-offered";
    case TNtsFailure::Untrusted:
    case TNtsFailure::NameMismatch:
    case TNtsFailure::ClockOutsideCertificate:
    case TNtsFailure::TlsFailed:
      return "nts-tls";
    case TNtsFailure::BadKeyExchange:
    case TNtsFailure::Refused:
      return "nts-key-exchange";
    case TNtsFailure::Forged:
    case TNtsFailure::WrongIdentifier:
      return "nts-forged";
  }
  switch (failure.Fault) {
    case TSntpFault::None:
      break;
    case TSntpFault::NameNotResolved:
      return "name-not-resolved";
    case TSntpFault::NoAnswer:
      return "no-answer";
    case TSntpFault::Short:
    case TSntpFault::NotServerReply:
    case TSntpFault::BadVersion:
    case TSntpFault::OriginateMismatch:
    case TSntpFault::ZeroTimestamp:
    case TSntpFault::RootDistance:
    case TSntpFault::NegativeDelay:
    case TSntpFault::TransmitBeforeEra:
      return "bad-reply";
    case TSntpFault::KissOfDeath:
      return "kiss-of-death";
    case TSntpFault::Unsynchronized:
    case TSntpFault::NotReady:
      return "unsynchronized";
    case TSntpFault::TooFar:
      return "too-far";
    case TSntpFault::SetRefused:
      return "set-refused";
  }
  // Reached when neither failure names a fault, for example BadReply with an SNTP fault of None.
  return "not-set";
}
