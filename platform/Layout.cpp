#include "Layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "TextFile.h"

namespace {

const char* const kDataFiles[] = {"config.dat", "server.dat"};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Checked with the effective ids, as the opening of the files will be.
bool CanWrite(const std::string& path, int extra = 0) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK | extra, AT_EACCESS) == 0;
}

// Whether saving into folder can succeed: it takes new files, or the data
// files it holds (at least one) can all be rewritten in place.
bool Writable(const std::string& folder) {
  if (CanWrite(folder, X_OK)) return true;
  bool any = false;
  for (const char* name : kDataFiles) {
    const std::string file = folder + name;
    if (::access(file.c_str(), F_OK) != 0) continue;
    if (!CanWrite(file)) return false;
    any = true;
  }
  return any;
}

// "/usr/bin/" -> "/usr/"; "/" stays "/".
std::string ParentOf(const std::string& folder) {
  std::string parent = folder;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  parent.erase(parent.rfind('/') + 1);
  return parent.empty() ? "/" : parent;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// mkdir -p with mode 0700 for the folders it makes. An error text, or "".
std::string MakeFolders(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return ErrnoText("cannot create", part);
  }
  return IsFolder(path) ? "" : "not a folder: " + path;
}

bool WriteNewFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

void RemoveFolder(const std::string& folder) {
  for (const char* name : kDataFiles) ::unlink((folder + name).c_str());
  ::rmdir(folder.c_str());
}

// Makes target (no trailing '/') as a copy of the shipped data files: they go
// into a fresh folder beside it that is renamed to target once complete, so
// a crash never leaves a half-made copy. made: this call made it (not a
// start that raced it). An error text, or "".
std::string CopyShipped(const std::string& shipped, const std::string& target, bool& made) {
  made = false;
  const std::string parent = ParentOf(target);
  if (std::string error = MakeFolders(parent.substr(0, parent.size() - 1)); !error.empty()) {
    return error;
  }
  std::string temp = parent + ".dat-XXXXXX";
  if (::mkdtemp(temp.data()) == nullptr) return ErrnoText("cannot create a folder in", parent);
  temp += '/';
  for (const char* name : kDataFiles) {
    const std::optional<std::string> bytes = ReadFileBytes(shipped + name);
    if (!bytes && errno == ENOENT) continue;  // the copy holds what was shipped
    if (!bytes || !WriteNewFile(temp + name, *bytes)) {
      const std::string error = ErrnoText("cannot copy", shipped + name);
      RemoveFolder(temp);
      return error;
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int renameErrno = errno;
    RemoveFolder(temp);
    // Another start made it first: use that one.
    if (IsFolder(target)) return "";
    errno = renameErrno;
    return ErrnoText("cannot create", target);
  }
  made = true;
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return "";
}

}  // namespace

TDataFolder ChooseDataFolder(const std::string& exeDir, const std::string& dataHome,
                             const std::string& home) {
  const std::string beside = WithSlash(exeDir) + "dat/";
  std::string shipped;
  if (IsFolder(beside)) {
    if (Writable(beside)) return {beside, false, false, {}};
    shipped = beside;
  } else {
    shipped = ParentOf(WithSlash(exeDir)) + "share/tidewell/dat/";
    if (!IsFolder(shipped)) return {beside, false, false, {}};
  }

  std::string base;
  if (!dataHome.empty() && dataHome.front() == '/') {
    base = WithSlash(dataHome);
  } else if (!home.empty() && home.front() == '/') {
    base = WithSlash(home) + ".local/share/";
  } else {
    return {shipped, false, false, "no home folder for the settings (HOME is not set)"};
  }
  const std::string own = base + "tidewell/dat/";
  if (IsFolder(own)) return {own, true, false, {}};
  bool made = false;
  const std::string error = CopyShipped(shipped, own.substr(0, own.size() - 1), made);
  if (!error.empty()) return {shipped, false, false, error};
  return {own, true, made, {}};
}

std::string FindSetTimeHelper(const std::string& exeDir) {
  const std::string prefix = ParentOf(WithSlash(exeDir));
  for (const std::string& path :
       {WithSlash(exeDir) + "tidewell-settime", prefix + "libexec/tidewell/tidewell-settime",
        prefix + "lib/tidewell/tidewell-settime"}) {
    if (IsFile(path)) return path;
  }
  return {};
}
