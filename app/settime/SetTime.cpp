/*
 * Parses and checks the set-time helper's arguments before touching the clock. Run accepts either
 * one absolute time or --slew with a signed offset, requires the caller to be the owner TSystem
 * reports, then goes through TSystem for the current time and the actual set or slew. ParseTime
 * supplies the timespec for both forms, ParseOffset turns it into signed nanoseconds, and
 * WithinStep bounds an absolute set against the current clock. Describe turns each status into the
 * message shown.
 */
#include "SetTime.h"

namespace settime {

std::optional<timespec> ParseTime(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  auto allDigits = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // At most 12 whole digits keeps the accumulated seconds below 10^12, and at most 9 fraction
  // digits fit in nanoseconds; a trailing dot with no digits, as in "5.", is rejected.
  const bool wholeOk = !whole.empty() && whole.size() <= 12 && allDigits(whole);
  const bool fractionOk = dot == std::string_view::npos ||
                          (!fraction.empty() && fraction.size() <= 9 && allDigits(fraction));
  if (!wholeOk || !fractionOk) return std::nullopt;

  timespec ts{};
  for (char c : whole) ts.tv_sec = ts.tv_sec * 10 + (c - '0');
  // Each fraction digit is weighted from 0.1 s downward: "5.25" gives tv_nsec 200000000 + 50000000
  // = 250000000.
  long scale = 100000000;
  for (char c : fraction) {
    ts.tv_nsec += (c - '0') * scale;
    scale /= 10;
  }
  return ts;
}

std::optional<std::int64_t> ParseOffset(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::optional<timespec> magnitude = ParseTime(negative ? text.substr(1) : text);
  if (!magnitude) return std::nullopt;
  constexpr std::int64_t kCap = 1000;  // seconds: keeps the product in range
  // Seconds above the cap saturate to 1000 s in nanoseconds, so even a 12-digit input cannot
  // overflow the multiplication by 1e9.
  const std::int64_t ns = magnitude->tv_sec > kCap
                              ? kCap * 1000000000
                              : static_cast<std::int64_t>(magnitude->tv_sec) * 1000000000 +
                                    magnitude->tv_nsec;
  return negative ? -ns : ns;
}

bool WithinStep(const timespec& a, const timespec& b) {
  long long seconds = static_cast<long long>(a.tv_sec) - b.tv_sec;
  long long nanos = static_cast<long long>(a.tv_nsec) - b.tv_nsec;
  // Borrows one second so nanos is non-negative: a = 10.2 s, b = 12.7 s gives seconds -3 and nanos
  // 500000000, that is -2.5 s.
  if (nanos < 0) {
    --seconds;
    nanos += 1000000000;
  }
  // Now a - b = seconds + nanos (0 <= nanos < 1e9).
  if (seconds >= 0) return seconds < MaxStep || (seconds == MaxStep && nanos == 0);
  return seconds >= -MaxStep;  // -MaxStep + nanos is within; anything lower is not
}

TSetTimeStatus Run(int argc, const char* const* argv, TSystem& system) {
  // The slew form needs exactly three arguments with the slew option first; anything else must be
  // exactly one time argument.
  const bool slew = argc == 3 && argv[1] && argv[2] && std::string_view(argv[1]) == kSlewOption;
  if (!slew && (argc != 2 || !argv[1])) return TSetTimeStatus::Usage;
  const std::optional<uid_t> owner = system.HelperOwner();
  if (!owner) return TSetTimeStatus::Failed;
  // The owner check comes before any parsing of the time or offset, so a caller who is not the
  // owner gets NotOwner whatever that argument holds.
  if (system.CallerUid() != *owner) return TSetTimeStatus::NotOwner;
  if (slew) {
    const std::optional<std::int64_t> offset = ParseOffset(argv[2]);
    if (!offset) return TSetTimeStatus::Malformed;
    if (*offset > MaxSlewNs || *offset < -MaxSlewNs) return TSetTimeStatus::TooLarge;
    return system.SlewClock(*offset) ? TSetTimeStatus::Set : TSetTimeStatus::Refused;
  }
  const std::optional<timespec> time = ParseTime(argv[1]);
  if (!time) return TSetTimeStatus::Malformed;
  const std::optional<timespec> now = system.Now();
  if (!now) return TSetTimeStatus::Failed;
  if (!WithinStep(*time, *now)) return TSetTimeStatus::TooFar;
  return system.SetClock(*time) ? TSetTimeStatus::Set : TSetTimeStatus::Refused;
}

const char* Describe(TSetTimeStatus status) {
  switch (status) {
    case TSetTimeStatus::Set:
      return "clock set";
    case TSetTimeStatus::Usage:
      return "usage: tidewell-settime SECONDS[.FRACTION] (UTC since 1970), or "
             "tidewell-settime --slew [-]SECONDS[.FRACTION] (at most 0.5)";
    case TSetTimeStatus::Malformed:
      return "not a time: expected SECONDS[.FRACTION] ([-]SECONDS[.FRACTION] for --slew)";
    case TSetTimeStatus::NotOwner:
      return "refused: only the owner of this program may use it";
    case TSetTimeStatus::TooFar:
      return "refused: the time is more than 3600 s from the clock";
    case TSetTimeStatus::Refused:
      return "the system refused to set the clock (missing cap_sys_time?)";
    case TSetTimeStatus::Failed:
      return "cannot read the clock or this program's file";
    case TSetTimeStatus::TooLarge:
      return "refused: a slew of more than 0.5 s";
  }
  return "";
}

}  // namespace settime
