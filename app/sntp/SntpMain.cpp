// The entry of tidewell-sntp: the real clock, with the set-time helper beside
// the executable as the way to the right to set it, then the command line.
#include <unistd.h>

#include <climits>
#include <iostream>
#include <string>

#include "SntpCli.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::ios_base::sync_with_stdio(false);
  const std::string folder = ExecutableFolder();
  TClockWithHelper clock(folder.empty() ? std::string() : folder + "tidewell-settime");
  SetSystemClock(&clock);
  const int status = sntpcli::Run(argc, argv, std::cout, std::cerr);
  std::cout.flush();
  SetSystemClock(nullptr);
  return status;
}
