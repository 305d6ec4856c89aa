// The set-time helper: the one small program that holds CAP_SYS_TIME. It
// takes one UTC time ("seconds[.fraction]" since 1970-01-01), or a slew
// request ("--slew" and an offset "[-]seconds[.fraction]"), acts only for the
// user who owns its file, refuses a time more than MaxStep seconds from its
// own clock and a slew of more than MaxSlewNs, sets (or slews) the clock and
// exits with a TSetTimeStatus.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/RealClock.h"

namespace settime {

inline constexpr long MaxStep = 3600;  // seconds
inline constexpr std::int64_t MaxSlewNs = kSlewLimitNs;  // 0.5 s, either way

// What the helper needs of the system; tests replace it.
class TSystem {
 public:
  virtual ~TSystem() = default;
  virtual uid_t CallerUid() = 0;                    // the real user id
  virtual std::optional<uid_t> HelperOwner() = 0;   // owner of the running file
  virtual std::optional<timespec> Now() = 0;        // CLOCK_REALTIME
  virtual bool SetClock(const timespec& time) = 0;  // clock_settime
  virtual bool SlewClock(std::int64_t offsetNs) = 0;  // SlewRealClock
};

// "seconds[.fraction]": 1-12 digits, optionally '.' and 1-9 digits; nothing else.
std::optional<timespec> ParseTime(std::string_view text);
// "[-]seconds[.fraction]" with the same digits as a time, in ns; a magnitude
// above 1000 s reads as 1000 s (far beyond any slew).
std::optional<std::int64_t> ParseOffset(std::string_view text);
// Whether a and b lie at most MaxStep seconds apart.
bool WithinStep(const timespec& a, const timespec& b);
// The helper's whole work for its argument vector; the clock is set (or
// slewed) only on Set.
TSetTimeStatus Run(int argc, const char* const* argv, TSystem& system);
// What a status means, for the helper's one line on standard error.
const char* Describe(TSetTimeStatus status);

}  // namespace settime
