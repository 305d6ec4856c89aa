// The settings file (hand-edited, copied from Windows with CR LF, or broken):
// writing the program's six keys into it and reading it again gives each
// value back as the profile-file rules say, and keeps every other line as it
// was and where it was; TPrefs Load, Save, Load keeps every setting, both for
// what the file held and for values the program set.
#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"
#include "store/Prefs.h"

namespace {

constexpr const char* kKeys[] = {"AutoStart", "Interval", "IntervalH",
                                 "IntervalM", "Language", "Server"};
constexpr int kKeyCount = 6;

// The profile-file rules of IniFile.h, written out once more.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

bool IsSection(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (line.empty() || line[0] != '[') return false;
  const std::string_view rest = line.substr(1);
  name = Trim(rest.substr(0, rest.find(']')));
  return true;
}

bool IsKey(std::string_view line, std::string_view& key) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  return true;
}

int ProgramKey(std::string_view name) {
  for (int k = 0; k < kKeyCount; ++k)
    if (SameName(name, kKeys[k])) return k;
  return -1;
}

// What reading gives for a value as written: cut at a line end, trimmed, one
// pair of quotes dropped, at most 2047 bytes.
std::string ReadBackOf(std::string_view value) {
  value = Trim(value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3))));
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  return std::string(value.substr(0, 2047));
}

// Lines a writer may add: the program's keys and the section's header.
bool IsProgramLine(std::string_view line) {
  std::string_view name;
  return line == "[Main]" || (IsKey(line, name) && ProgramKey(name) >= 0);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct TSettings {
  bool autoStart, interval;
  int h, m, language;
  std::string server;
};

void CheckPrefs(const TPrefs& p, const TSettings& s, const char* what) {
  FUZZ_CHECK(p.AutoStart == s.autoStart && p.Interval == s.interval, what);
  FUZZ_CHECK(p.IntervalH == s.h && p.IntervalM == s.m && p.Language == s.language, what);
  FUZZ_CHECK(p.Server == s.server, what);
}

TSettings Of(const TPrefs& p) {
  return {p.AutoStart, p.Interval, p.IntervalH, p.IntervalM, p.Language, p.Server};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is the file; the values to write are drawn from the same bytes
  // (numbers from its end, the server name from its start).
  const std::string file(reinterpret_cast<const char*>(data), size);
  FuzzedDataProvider in(data, size);
  TSettings set;
  set.autoStart = in.ConsumeBool();
  set.interval = in.ConsumeBool();
  set.h = in.ConsumeIntegral<int>();
  set.m = in.ConsumeIntegral<int>();
  set.language = in.ConsumeIntegral<int>();
  set.server = in.ConsumeRandomLengthString(64);

  static const std::string app = ScratchDir() + "/app/";
  static const bool made = mkdir(app.c_str(), 0700) == 0 && mkdir((app + "dat").c_str(), 0700) == 0;
  FUZZ_CHECK(made, "scratch folder");
  const std::string config = app + "dat/config.dat";
  WriteFile(config, file);
  WriteFile(app + "dat/server.dat", "## servers\r\nYS5leGFtcGxlO0hlcmU=\r\nYi5leGFtcGxl\r\n");

  // The program's keys written into the file as it is.
  {
    TIniFile ini(config);
    ini.WriteBool("Main", "AutoStart", set.autoStart);
    ini.WriteBool("Main", "Interval", set.interval);
    ini.WriteInteger("Main", "IntervalH", set.h);
    ini.WriteInteger("Main", "IntervalM", set.m);
    ini.WriteInteger("Main", "Language", set.language);
    ini.WriteString("Main", "Server", set.server);
    FUZZ_CHECK(ini.UpdateFile(), "the file is written");
  }
  TIniFile again(config);
  FUZZ_CHECK(again.ReadBool("Main", "AutoStart", !set.autoStart) == set.autoStart, "AutoStart");
  FUZZ_CHECK(again.ReadBool("Main", "interval", !set.interval) == set.interval, "Interval");
  FUZZ_CHECK(again.ReadInteger("MAIN", "IntervalH", ~set.h) == set.h, "IntervalH");
  FUZZ_CHECK(again.ReadInteger("Main", "IntervalM", ~set.m) == set.m, "IntervalM");
  FUZZ_CHECK(again.ReadInteger("Main", "Language", ~set.language) == set.language, "Language");
  FUZZ_CHECK(again.ReadString("Main", "Server", "\x01") == ReadBackOf(set.server),
             "Server reads back by the profile rules");

  // Line by line: the first line of each program key in the first Main
  // section may change (keeping its key's spelling); missing keys (and the
  // section) are added; every other line stays, in order.
  // A leading byte order mark is read past and put back in front of the first
  // line: the lines compared are those after it.
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  const auto withoutMark = [kMark](std::string_view text) {
    return text.starts_with(kMark) ? text.substr(kMark.size()) : text;
  };
  const std::string written = *ReadFileBytes(config);
  FUZZ_CHECK(written.starts_with(kMark) == file.starts_with(kMark), "the byte order mark is kept");
  const auto before = SplitTextLines(withoutMark(file));
  const auto after = SplitTextLines(withoutMark(written));
  std::vector<bool> replaced(before.size(), false);
  bool seen[kKeyCount] = {};
  int found = 0;
  bool inMain = false, mainSeen = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::string_view name;
    if (IsSection(before[i], name)) {
      inMain = !mainSeen && SameName(name, "Main");
      mainSeen = mainSeen || inMain;
    } else if (inMain && IsKey(before[i], name)) {
      const int k = ProgramKey(name);
      if (k >= 0 && !seen[k]) {
        seen[k] = replaced[i] = true;
        ++found;
      }
    }
  }
  FUZZ_CHECK(after.size() == before.size() + (kKeyCount - found) + (mainSeen ? 0 : 1),
             "only the missing keys are added");
  std::size_t j = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (replaced[i]) {
      std::string_view oldName, newName;
      IsKey(before[i], oldName);
      FUZZ_CHECK(j < after.size() && IsKey(after[j], newName) && newName == oldName,
                 "a key is rewritten in its place with its spelling");
      ++j;
      continue;
    }
    while (j < after.size() && after[j] != before[i]) {
      FUZZ_CHECK(IsProgramLine(after[j]), "no line changes but the program's keys");
      ++j;
    }
    FUZZ_CHECK(j < after.size(), "every other line is kept in order");
    ++j;
  }

  // TPrefs: Load, Save, Load keeps what the file held...
  WriteFile(config, file);
  TPrefs first(app + "dat/");
  FUZZ_CHECK(first.Load(), "load");
  FUZZ_CHECK(first.Save(), "save");
  TPrefs second(app + "dat/");
  FUZZ_CHECK(second.Load(), "load again");
  CheckPrefs(second, Of(first), "Load, Save, Load keeps the settings");
  FUZZ_CHECK(second.Servers->Count() == 2 && second.Servers->Get(0)->Name == "a.example" &&
                 second.Servers->Get(0)->Location == "Here" &&
                 second.Servers->Get(1)->Location == "???",
             "the server list is kept");

  // ...and what the program set (a value ends at a line break: the file
  // cannot hold one).
  set.server = set.server.substr(0, set.server.find_first_of(std::string_view("\r\n\0", 3)));
  second.AutoStart = set.autoStart;
  second.Interval = set.interval;
  second.IntervalH = set.h;
  second.IntervalM = set.m;
  second.Language = set.language;
  second.Server = set.server;
  FUZZ_CHECK(second.Save(), "save what was set");
  // Loading holds the intervals to the ranges the dialog offers, and reads a
  // language it does not know as English.
  set.h = std::clamp(set.h, 0, 168);
  set.m = std::clamp(set.m, 0, 59);
  if (set.language != 0 && set.language != 1) set.language = 0;
  TPrefs third(app + "dat/");
  FUZZ_CHECK(third.Load(), "load what was set");
  CheckPrefs(third, set, "settings set by the program read back");
  return 0;
}
