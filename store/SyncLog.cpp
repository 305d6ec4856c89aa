#include "store/SyncLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/Clock.h"
#include "platform/TextFile.h"
#include "store/SyncHistory.h"

namespace {

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text.empty() ? "-" : text;
}

// Seconds to six decimals with a '.' whatever the C locale says (the program's
// locale may write a ',' through printf).
std::string Seconds(double value, bool sign) {
  char text[400];  // room for any double in fixed notation
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
  std::string s(text, end);
  if (sign && s.front() != '-') s.insert(s.begin(), '+');
  return s;
}

// The detail as one field: runs of blanks would set fields apart.
std::string DetailField(const TSyncLogEntry& e) {
  if (e.Detail.empty()) return {};
  std::string text;
  for (const char c : OneLine(e.Detail)) {
    if (c == ' ' && !text.empty() && text.back() == ' ') continue;
    text += c;
  }
  return "  detail " + text;
}

}  // namespace

std::string SyncLogLine(const TSyncLogEntry& e) {
  const TSystemTime t = DateTimeToSystemTime(e.When);
  char head[160];
  std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  if (!e.Failure.empty())
    return std::string(head) + "  server " + OneLine(e.Server) + "  failed " + OneLine(e.Failure) +
           "  by " + OneLine(e.How) + DetailField(e);
  return std::string(head) + "  server " + OneLine(e.Server) + "  address " + OneLine(e.Address) +
         "  offset " + Seconds(e.Offset, true) + " s  delay " + Seconds(e.Delay, false) +
         " s  stratum " + std::to_string(e.Stratum) + "  by " + OneLine(e.How) +
         (e.Slewed ? "  applied slew" : "") + DetailField(e);
}

namespace {

// The last line of text (which ends with a line feed) repeats the failure entry.
bool RepeatsFailure(const std::string& text, const TSyncLogEntry& entry) {
  if (entry.Failure.empty() || text.empty()) return false;
  const std::size_t start = text.rfind('\n', text.size() - 2);
  const std::size_t from = start == std::string::npos ? 0 : start + 1;
  const auto last = ParseSyncLogLine(std::string_view(text).substr(from, text.size() - 1 - from));
  constexpr double kHour = 1.0 / 24;
  return last && last->Failure == OneLine(entry.Failure) && last->Server == OneLine(entry.Server) &&
         entry.When >= last->When && entry.When - last->When < kHour;
}

}  // namespace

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
  if (RepeatsFailure(text, entry)) return TSyncLogWrite::Written;  // said already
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
