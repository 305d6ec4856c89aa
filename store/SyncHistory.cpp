#include "store/SyncHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "platform/DateTime.h"

namespace {

bool Digits(std::string_view s, std::size_t at, std::size_t count, int& value) {
  if (at + count > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// "2024-05-01 12:00:00.250 UTC" (the fraction may have any number of digits,
// or be absent; it is taken to the millisecond, as the log is written).
std::optional<double> ParseWhen(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!Digits(s, 0, 4, y) || s.substr(4, 1) != "-" || !Digits(s, 5, 2, mo) ||
      s.substr(7, 1) != "-" || !Digits(s, 8, 2, d) || s.substr(10, 1) != " " ||
      !Digits(s, 11, 2, h) || s.substr(13, 1) != ":" || !Digits(s, 14, 2, mi) ||
      s.substr(16, 1) != ":" || !Digits(s, 17, 2, sec))
    return std::nullopt;
  std::size_t at = 19;
  double fraction = 0;
  if (at < s.size() && s[at] == '.') {
    double scale = 0.1;
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10)
      fraction += (s[at] - '0') * scale;
  }
  // Years the writer can write back (a time just before 9999 ends may round up).
  if (s.substr(at) != " UTC" || y < 1 || y > 9998 || mo < 1 || mo > 12 || d < 1 || d > 31 ||
      h > 23 || mi > 59 || sec > 60)
    return std::nullopt;
  return EncodeDateTime(y, mo, d, h, mi, sec) + std::round(fraction * 1000.0) / 86400000.0;
}

// "+0.125000 s" (a ',' for the '.' too, as a locale may have written it).
std::optional<double> ParseSeconds(std::string_view s) {
  if (s.size() < 3 || s.substr(s.size() - 2) != " s") return std::nullopt;
  std::string number(s.substr(0, s.size() - 2));
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  std::replace(number.begin(), number.end(), ',', '.');
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<TSyncLogEntry> ParseSyncLogLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // Fields are set apart by two blanks: the time, then "key value" pairs.
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t end = std::min(line.find("  ", at), line.size());
    std::string_view field = line.substr(at, end - at);
    // A longer run of blanks sets fields apart too.
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    if (!field.empty()) fields.push_back(field);
    at = end + 2;
  }
  if (fields.empty()) return std::nullopt;
  const auto when = ParseWhen(fields[0]);
  if (!when) return std::nullopt;
  TSyncLogEntry entry;
  entry.When = *when;
  std::optional<double> offset, delay;
  bool server = false;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    const std::size_t blank = field.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, blank), value = field.substr(blank + 1);
    if (key == "server") {
      entry.Server = std::string(value);
      server = true;
    } else if (key == "address") {
      entry.Address = std::string(value);
    } else if (key == "offset") {
      offset = ParseSeconds(value);
    } else if (key == "delay") {
      delay = ParseSeconds(value);
    } else if (key == "stratum") {
      std::from_chars(value.data(), value.data() + value.size(), entry.Stratum);
    } else if (key == "by") {
      entry.How = std::string(value);
    } else if (key == "applied") {
      entry.Slewed = value == "slew";
    } else if (key == "failed") {
      entry.Failure = std::string(value);
    } else if (key == "detail") {
      entry.Detail = std::string(value);
    }
  }
  if (!server) return std::nullopt;
  if (!entry.Failure.empty()) {
    entry.Slewed = false;  // a sync that set nothing slewed nothing
    return entry;
  }
  if (!offset || !delay) return std::nullopt;
  entry.Offset = *offset;
  entry.Delay = *delay;
  return entry;
}

TSyncHistory ReadSyncHistory(const std::string& path, std::size_t maxBytes) {
  TSyncHistory history;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    history.State =
        errno == ENOENT ? TSyncHistory::TState::Missing : TSyncHistory::TState::Unreadable;
    return history;
  }
  history.State = TSyncHistory::TState::Unreadable;
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    // Only the tail of a log longer than the bound, from its first whole line.
    const off_t from =
        st.st_size > static_cast<off_t>(maxBytes) ? st.st_size - static_cast<off_t>(maxBytes) : 0;
    text.resize(static_cast<std::size_t>(st.st_size - from));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n =
          ::pread(fd, text.data() + got, text.size() - got, from + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (from > 0) text.erase(0, std::min(text.find('\n'), text.size() - 1) + 1);
  }
  ::close(fd);
  if (!ok) return history;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (auto entry = ParseSyncLogLine(line)) {
      history.Entries.push_back(std::move(*entry));
    } else if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      ++history.Skipped;
    }
    at = end + 1;
  }
  if (!history.Entries.empty() || history.Skipped == 0) history.State = TSyncHistory::TState::Read;
  return history;
}

std::vector<TSyncLogEntry> RecentHistory(std::vector<TSyncLogEntry> entries, double now,
                                         double days, std::size_t maxSteps) {
  constexpr double kLate = 1.0 / 24;  // a clock set back by up to an hour
  std::erase_if(
      entries, [&](const TSyncLogEntry& e) { return e.When < now - days || e.When > now + kLate; });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TSyncLogEntry& a, const TSyncLogEntry& b) { return a.When < b.When; });
  // Keep from the maxSteps-th newest correction on (the failures after it too).
  std::size_t corrections = 0;
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (entries[i].Failure.empty() && ++corrections == maxSteps) {
      entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return entries;
}

std::optional<double> EstimateDrift(const std::vector<TSyncLogEntry>& entries) {
  // The accumulated correction at each correction's time. A jump starts a new
  // run: runs share the slope but each has its own level, so neither the
  // jump nor whatever built up before the log began bends the line.
  struct TPoint {
    double t, c;
    std::size_t run;
  };
  std::vector<TPoint> points;
  double sum = 0;
  std::size_t runs = 0;
  for (const TSyncLogEntry& e : entries) {
    if (!e.Failure.empty()) continue;
    const double since = points.empty() ? 0 : (e.When - points.back().t) * 86400.0;
    if (points.empty() || std::abs(e.Offset) > std::max(kJumpSeconds, kJumpRate * since))
      ++runs;
    else
      sum += e.Offset;
    points.push_back({e.When, sum, runs - 1});
  }
  if (points.size() < 3 || points.back().t - points.front().t < 1.0) return std::nullopt;
  std::vector<double> meanT(runs), meanC(runs), count(runs);
  for (const TPoint& p : points) {
    meanT[p.run] += p.t;
    meanC[p.run] += p.c;
    ++count[p.run];
  }
  for (std::size_t r = 0; r < runs; ++r) {
    meanT[r] /= count[r];
    meanC[r] /= count[r];
  }
  double stt = 0, stc = 0;
  for (const TPoint& p : points) {
    stt += (p.t - meanT[p.run]) * (p.t - meanT[p.run]);
    stc += (p.t - meanT[p.run]) * (p.c - meanC[p.run]);
  }
  if (stt <= 0) return std::nullopt;
  return -stc / stt;
}
