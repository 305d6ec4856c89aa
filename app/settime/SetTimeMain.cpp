// tidewell-settime: sets the clock for the Tidewell program (see SetTime.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "SetTime.h"

namespace {

// Binds the helper's checks to this process: the real user id, the owner of the running file, and
// CLOCK_REALTIME.
class TRealSystem final : public settime::TSystem {
 public:
  uid_t CallerUid() override { return getuid(); }
  std::optional<uid_t> HelperOwner() override {
    struct stat st {};
    // /proc/self/exe names the running executable, so its owner is the one the caller is compared
    // with.
    if (stat("/proc/self/exe", &st) != 0) return std::nullopt;
    return st.st_uid;
  }
  std::optional<timespec> Now() override {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return std::nullopt;
    return ts;
  }
  bool SetClock(const timespec& time) override { return clock_settime(CLOCK_REALTIME, &time) == 0; }
  bool SlewClock(std::int64_t offsetNs) override { return SlewRealClock(offsetNs) == 0; }
};

}  // namespace

int main(int argc, char** argv) {
  TRealSystem system;
  const TSetTimeStatus status = settime::Run(argc, argv, system);
  if (status != TSetTimeStatus::Set)
    std::fprintf(stderr, "tidewell-settime: %s\n", settime::Describe(status));
  // The status's value becomes the exit code; only Set passes without a line on standard error.
  return static_cast<int>(status);
}
