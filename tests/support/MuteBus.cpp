/*
 * Makes a Unix socket named bus in its own temporary folder, listens on it, and only then points
 * DBUS_SYSTEM_BUS_ADDRESS at it until destruction; any failure leaves fd_ at -1 and the variable
 * unchanged.
 */
#include "support/MuteBus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

TMuteBus::TMuteBus() {
  const std::string path = (dir_.path() / "bus").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that would not fit sun_path with its NUL stops here.
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 64) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  address_ = "unix:path=" + path;
  env_ = std::make_unique<TScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", address_);
}

TMuteBus::~TMuteBus() {
  env_.reset();
  if (fd_ >= 0) close(fd_);
}
