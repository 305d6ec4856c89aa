// The autostart entry for any program path: the entry is UTF-8 or not
// written at all (a path that is not UTF-8), and its Exec value, read by the
// desktop-entry rules (string escapes, then the Exec key's quoting and its
// "%%"), is exactly one argument: the path.
#include <cstdint>
#include <string>
#include <string_view>

#include "DesktopEntry.h"
#include "FuzzCheck.h"
#include "platform/Autostart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  if (path.find('\0') != std::string::npos) return 0;  // no file name holds a NUL

  const std::string entry = AutostartEntryText(path);
  if (!IsUtf8(path)) {
    FUZZ_CHECK(entry.empty(), "no entry for a path that is not UTF-8");
    return 0;
  }
  FUZZ_CHECK(IsUtf8(entry), "the entry is UTF-8");
  FUZZ_CHECK(entry.rfind("[Desktop Entry]\n", 0) == 0 && entry.back() == '\n', "entry shape");

  // Exactly one Exec line, and every line is one line: the path adds none.
  std::size_t execAt = std::string::npos;
  int lines = 0;
  for (std::size_t at = 0; at < entry.size(); at = entry.find('\n', at) + 1) {
    ++lines;
    if (entry.compare(at, 5, "Exec=") == 0) {
      FUZZ_CHECK(execAt == std::string::npos, "one Exec line");
      execAt = at + 5;
    }
  }
  FUZZ_CHECK(lines == 7 && execAt != std::string::npos, "the entry keeps its seven lines");
  const std::string value = entry.substr(execAt, entry.find('\n', execAt) - execAt);
  FUZZ_CHECK(value.find('\r') == std::string::npos, "no raw line break in the value");

  const auto args = ExecArguments(value);
  FUZZ_CHECK(args.has_value(), "the Exec value is well-formed");
  FUZZ_CHECK(args->size() == 1 && args->front() == path, "the Exec value reads back as the path");
  return 0;
}
