/*
 * Builds the log-on autostart desktop entry and writes it to disk. AutostartEntryPath picks the
 * file from XDG_CONFIG_HOME or HOME. AutostartProgram gives the executable's path, read from
 * /proc/self/exe unless the test override is set. AutostartEntryText checks that path is UTF-8 and
 * quotes it into the Exec line. WriteAutostartEntry calls all three, then writes a temporary file
 * beside the entry and renames it over the entry. The override path is the only state kept between
 * calls.
 */
#include "Autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

std::string programOverride;

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

// Creates every missing folder of path with mode 0700, as the XDG rules ask.
bool MakeFolders(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos < path.size()) {
    // Searching from pos + 1 skips the slash at pos, so "/h/a" yields the prefixes "/h" and then
    // "/h/a"; substr with npos gives the whole path as the last prefix.
    const std::size_t next = path.find('/', pos + 1);
    partial = path.substr(0, next);
    pos = next == std::string::npos ? path.size() : next;
    if (partial.empty()) continue;
    // EEXIST is accepted so that existing folders such as HOME pass. A plain file in the way also
    // gives EEXIST, which is why the final stat checks for a directory.
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether text is well-formed UTF-8, which every value of a desktop entry must be.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) continue;
    int more = 0;
    // Only the second byte's range is narrowed, for the leads E0, ED, F0 and F4; every later byte
    // must be 80..BF. For example, E0 80 80 fails because 0x80 < 0xA0.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      // Rejects continuation bytes used as leads (80..BF), the overlong leads C0 and C1, and
      // F5..FF.
      return false;
    }
    for (int k = 0; k < more; ++k, ++i) {
      // A sequence cut off by the end of the text fails.
      if (i >= text.size()) return false;
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The kernel names an executable that was replaced or removed while it ran
// "<path> (deleted)"; the entry must name the path itself.
std::string WithoutDeletedMark(std::string path) {
  constexpr std::string_view kMark = " (deleted)";
  struct stat st {};
  // The mark is stripped only when no file has the full name, so a real path that ends in "
  // (deleted)" is kept.
  if (path.ends_with(kMark) && lstat(path.c_str(), &st) != 0)
    path.resize(path.size() - kMark.size());
  return path;
}

}  // namespace

std::string AutostartEntryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // A relative XDG_CONFIG_HOME is ignored and HOME is used instead.
  if (IsAbsolute(config)) {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!IsAbsolute(home)) return {};
    folder = std::string(home) + "/.config";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/autostart/Tidewell.desktop";
}

std::string AutostartProgram() {
  if (!programOverride.empty()) return WithoutDeletedMark(programOverride);
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink writes no terminator and truncates silently, so a result that fills the whole buffer
  // may be cut and is rejected.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  return WithoutDeletedMark(path);
}

void SetAutostartProgram(const std::string& path) { programOverride = path; }

std::string DesktopExecValue(std::string_view path) {
  // The Exec key's own quoting: one quoted argument.
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The value is also a desktop-entry string, which has escapes of its own.
  std::string value;
  // For a$b% the first pass gives "a\$b%%" and this pass doubles the backslash, giving "a\\$b%%".
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\r':
        value += "\\r";
        break;
      case '\t':
        value += "\\t";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string AutostartEntryText(std::string_view program) {
  if (!IsUtf8(program)) return {};
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tidewell\n"
         "Comment=Keeps the clock in step with time servers\n"
         "Exec=" +
         DesktopExecValue(program) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool WriteAutostartEntry() {
  const std::string path = AutostartEntryPath();
  const std::string program = AutostartProgram();
  const std::string text = AutostartEntryText(program);
  // An empty text means the program's path was not UTF-8; nothing is written and any existing
  // entry stays.
  if (path.empty() || program.empty() || text.empty()) return false;
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!MakeFolders(folder)) return false;

  // The temporary file sits in the entry's own folder, so the rename replaces the entry in one
  // step.
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text);
  // mkostemp creates the file with mode 0600, so it is widened to 0644. Every step runs even after
  // an earlier one failed, so the descriptor is always closed.
  ok = fchmod(fd, 0644) == 0 && ok;
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  // On any failure only the temporary file is removed; the old entry is untouched.
  unlink(temp.c_str());
  return false;
}

bool RemoveAutostartEntry() {
  const std::string path = AutostartEntryPath();
  // Without a path no entry can exist, so it counts as removed.
  if (path.empty()) return true;
  // No file, or no folder to hold one: either way there is no entry.
  return unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR;
}
