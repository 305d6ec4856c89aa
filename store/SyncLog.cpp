#include "store/SyncLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/Clock.h"
#include "platform/TextFile.h"

namespace {

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text.empty() ? "-" : text;
}

}  // namespace

std::string SyncLogLine(const TSyncLogEntry& e) {
  const TSystemTime t = DateTimeToSystemTime(e.When);
  char head[160];
  std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  char figures[160];
  std::snprintf(figures, sizeof figures, "  offset %+.6f s  delay %.6f s  stratum %d  by ",
                e.Offset, e.Delay, e.Stratum);
  return std::string(head) + "  server " + OneLine(e.Server) + "  address " + OneLine(e.Address) +
         figures + OneLine(e.How);
}

TSyncLogWrite AppendSyncLog(const std::string& path, const TSyncLogEntry& entry,
                            std::size_t limit) {
  std::optional<std::string> old = ReadFileBytes(path);
  if (!old) {
    // Only a missing file starts a new log: any other failure would lose the old one.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 || errno != ENOENT) return TSyncLogWrite::Unreadable;
    old.emplace();
  }
  std::string text = std::move(*old);
  if (!text.empty() && text.back() != '\n') text += '\n';
  const std::size_t oldSize = text.size();
  text += SyncLogLine(entry) + '\n';
  if (text.size() > limit && oldSize > 0) {
    // Drop whole lines from the start until at most half of the text is left;
    // the new line always stays (the old text ends with a line feed).
    const std::size_t from = std::min(text.size() - text.size() / 2, oldSize) - 1;
    text.erase(0, text.find('\n', from) + 1);
  }
  return ReplaceFile(path, text) ? TSyncLogWrite::Written : TSyncLogWrite::Failed;
}
