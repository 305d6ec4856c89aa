// The step log's reader, on any bytes: each line is read on its own, and an
// entry it reads, written back, reads again as the same entry (kind, slew,
// time to the millisecond, figures to the written six decimals).
#include <cmath>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "store/SyncHistory.h"
#include "store/SyncLog.h"

namespace {

bool Near(double a, double b) { return std::abs(a - b) <= 5.1e-7 + 1e-15 * std::abs(a); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const auto entry = ParseSyncLogLine(text.substr(at, end - at));
    at = end + 1;
    if (!entry) continue;
    const auto again = ParseSyncLogLine(SyncLogLine(*entry));
    FUZZ_CHECK(again, "an entry written back reads again");
    FUZZ_CHECK(again->Failure.empty() == entry->Failure.empty(), "a failure stays a failure");
    FUZZ_CHECK(again->Slewed == entry->Slewed, "a slew stays a slew");
    FUZZ_CHECK(std::abs(again->When - entry->When) * 86400000.0 <= 0.5001, "the same time");
    if (entry->Failure.empty()) {
      FUZZ_CHECK(Near(again->Offset, entry->Offset), "the same offset");
      FUZZ_CHECK(Near(again->Delay, entry->Delay), "the same delay");
      FUZZ_CHECK(again->Stratum == entry->Stratum, "the same stratum");
    }
  }
  return 0;
}
