// The entry of tidewell-sntp: the real clock, with the set-time helper (beside
// the executable, or in the system layout's libexec folder) as the way to the
// right to set it, then the command line.
// Output goes straight to the descriptors: no iostreams, whose locale set-up
// would cost a one-shot program more than its query.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>

#include "SntpCli.h"
#include "platform/Layout.h"
#include "platform/RealClock.h"

namespace {

// The folder of the running executable with a trailing '/' ("" when unknown).
std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string folder(path, static_cast<std::size_t>(n));
  return folder.erase(folder.rfind('/') + 1);
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe or a full disk: nothing more to do with the output
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = ExecutableFolder();
  const std::string found = folder.empty() ? std::string() : FindSetTimeHelper(folder);
  TClockWithHelper clock(found);
  SetSystemClock(&clock);
  // Named in the reason when the right is missing: where it is, else where it belongs.
  const std::string helper = found.empty() && !folder.empty() ? folder + "tidewell-settime" : found;
  const int status = sntpcli::Run(
      argc, argv, helper, [](std::string_view text) { WriteAll(STDOUT_FILENO, text); },
      [](std::string_view text) { WriteAll(STDERR_FILENO, text); });
  SetSystemClock(nullptr);
  return status;
}
