#include "net/SyncReason.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int64_t kMsPerMinute = 60 * 1000;
constexpr std::int64_t kMsPerHour = 60 * kMsPerMinute;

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
    default:
      return TAddedText::CheckZeroTime;
  }
}

}  // namespace

std::string FillText(const char* text, const std::string& value) {
  std::string out(text);
  const std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::string WithReason(const std::string& text, const std::string& reason) {
  return reason.empty() ? text : text + " \x96 " + reason;  // an en dash in Windows-1252
}

std::string HoursText(std::int64_t ms) {
  const std::int64_t seconds = std::llabs(ms) / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

bool WholeHours(std::int64_t ms) {
  const std::int64_t m = std::llabs(ms);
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
      return locale.GetText(TAddedText::SyncNoAnswer);
    case TSntpFault::Unsynchronized:
      return locale.GetText(TAddedText::SyncUnsynchronized);
    case TSntpFault::KissOfDeath:
      return FillText(locale.GetText(TAddedText::SyncKissOfDeath), failure.KissCode);
    case TSntpFault::Short:
    case TSntpFault::NotServerReply:
    case TSntpFault::BadVersion:
    case TSntpFault::OriginateMismatch:
    case TSntpFault::ZeroTimestamp:
      return FillText(locale.GetText(TAddedText::SyncCheckFailed),
                      locale.GetText(CheckText(failure.Fault)));
    case TSntpFault::TooFar: {
      std::string text =
          FillText(locale.GetText(failure.DifferenceMs >= 0 ? TAddedText::SyncTooFarAhead
                                                            : TAddedText::SyncTooFarBehind),
                   HoursText(failure.DifferenceMs));
      if (WholeHours(failure.DifferenceMs)) {
        text += ' ';
        text += locale.GetText(TAddedText::SyncWholeHours);
      }
      return text;
    }
    case TSntpFault::SetRefused:
      switch (failure.Refusal) {
        case TSetRefusal::NoRight:
          return FillText(locale.GetText(TAddedText::SyncNoRight), Utf8ToCp1252(helperPath));
      }
      break;
  }
  return {};
}
