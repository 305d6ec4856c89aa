#include "Prefs.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <stdexcept>

#include "platform/Base64.h"
#include "platform/IniFile.h"
#include "platform/ServerName.h"
#include "platform/TextFile.h"

namespace {

constexpr std::string_view kSection = "Main";
constexpr std::string_view kNoLocation = "???";
constexpr std::string_view kOwnMark = "##own ";
constexpr std::string_view kVerdictMark = "##test ";
constexpr std::string_view kNtsFlag = "+nts";

// The word a verdict mark uses for each finding (Untested has none).
constexpr std::pair<TServerVerdict, std::string_view> kVerdictWords[] = {
    {TServerVerdict::Answered, "answered"},
    {TServerVerdict::NoTime, "notime"},
    {TServerVerdict::Silent, "silent"},
};

// A verdict mark taken apart: the finding, the NTS flag and the server line it
// is about; nullopt for any other line.
struct TVerdictMark {
  TServerVerdict verdict;
  bool offersNts;
  std::string_view line;
};
std::optional<TVerdictMark> ParseVerdictMark(std::string_view text) {
  if (!text.starts_with(kVerdictMark)) return std::nullopt;
  text.remove_prefix(kVerdictMark.size());
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos || !IsStrictBase64(text.substr(blank + 1)))
    return std::nullopt;
  std::string_view word = text.substr(0, blank);
  const bool nts = word.ends_with(kNtsFlag);
  if (nts) word.remove_suffix(kNtsFlag.size());
  for (const auto& [verdict, name] : kVerdictWords) {
    if (word == name) return TVerdictMark{verdict, nts, text.substr(blank + 1)};
  }
  return std::nullopt;
}

// A value as it must be written for the profile-file rules to read it back
// unchanged: one that begins or ends with a blank, or is wrapped in a pair of
// quotes itself, goes inside double quotes (reading drops them again).
std::string ProfileValue(const std::string& value) {
  const bool blankAtEdge = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                              value.back() == ' ' || value.back() == '\t');
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  return blankAtEdge || quoted ? '"' + value + '"' : value;
}

}  // namespace

// --- line format ---

std::vector<std::string> SplitLines(std::string_view text) {
  return SplitTextLines(text.substr(0, text.find('\0')));
}

bool IsCommentLine(std::string_view line) { return line.starts_with("##"); }

std::string DecodeServerLine(std::string_view line) { return DecodeBase64(line); }

std::string EncodeServerLine(const TServer& server) {
  std::string text;
  text.reserve(server.Name.size() + 1 + server.Location.size());
  text += server.Name;
  text += ';';
  text += server.Location;
  return EncodeBase64(text);
}

std::string OwnMarkLine(const TServer& server) {
  return std::string(kOwnMark) + EncodeServerLine(server);
}

bool IsOwnMarkLine(std::string_view line) { return line.starts_with(kOwnMark); }

std::string VerdictMarkLine(const TServer& server) {
  for (const auto& [verdict, name] : kVerdictWords) {
    if (verdict != server.Verdict) continue;
    std::string line(kVerdictMark);
    line += name;
    if (server.OffersNts) line += kNtsFlag;
    return line + ' ' + EncodeServerLine(server);
  }
  return {};
}

bool IsVerdictMarkLine(std::string_view line) { return ParseVerdictMark(line).has_value(); }

TListCheck ParseDownloadedList(std::string_view text, std::vector<TServer>& servers) {
  std::vector<TServer> found;
  // A NUL is no end of the text here: a body with one is no list.
  for (const std::string& line : SplitTextLines(text)) {
    if (line.empty() || IsCommentLine(line)) continue;
    if (!IsStrictBase64(line)) return TListCheck::NotAList;
    TServer server(DecodeServerLine(line));
    // The name passes the check a typed one does; the location is one line of text.
    if (CheckServerNameText(server.Name) != TNameFault::None) return TListCheck::NotAList;
    for (const char c : server.Location) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return TListCheck::NotAList;
    }
    found.push_back(std::move(server));
  }
  if (found.empty()) return TListCheck::NoServers;
  servers = std::move(found);
  return TListCheck::Ok;
}

// --- TServer ---

TServer::TServer(std::string_view text) {
  const auto semicolon = text.find(';');
  if (semicolon == std::string_view::npos) {
    Name = text;
    Location = kNoLocation;
  } else {
    Name = text.substr(0, semicolon);
    Location = text.substr(semicolon + 1);
  }
}

// --- TServerList ---

TServerList::TServerList(std::string fileName) : fileName_(std::move(fileName)) {}

TServerList::~TServerList() { Clear(); }

int TServerList::Add(TServer* server) {
  Items.emplace_back(server);
  return static_cast<int>(Items.size()) - 1;
}

int TServerList::Insert(int index, TServer* server) {
  index = std::clamp(index, 0, Count());
  Items.emplace(Items.begin() + index, server);
  return index;
}

void TServerList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  Items.erase(Items.begin() + index);
}

void TServerList::Clear() {
  while (!Items.empty()) Items.pop_back();
}

int TServerList::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (Items[i]->Name == name) return static_cast<int>(i);
  }
  return -1;
}

TServer* TServerList::Get(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("server list index out of bounds");
  return Items[static_cast<std::size_t>(index)].get();
}

int TServerList::Count() const { return static_cast<int>(Items.size()); }

int TServerList::LoadFromText(std::string_view text) {
  const auto lines = SplitLines(text);
  Clear();
  for (const auto& line : lines) {
    if (IsCommentLine(line)) continue;
    Add(new TServer(DecodeServerLine(line)));
  }
  return Count();
}

void TServerList::TakeDownload(std::vector<TServer> downloaded) {
  // An own entry that the list names as well becomes the list's entry: one line per server.
  std::erase_if(Items, [&downloaded](const std::unique_ptr<TServer>& server) {
    return !server->Own ||
           std::any_of(downloaded.begin(), downloaded.end(),
                       [&server](const TServer& listed) { return listed.Name == server->Name; });
  });
  for (TServer& server : downloaded) {
    server.Own = false;
    Add(new TServer(std::move(server)));
  }
}

int TServerList::LoadFromFile() {
  if (fileName_.empty()) return 0;
  try {
    const auto bytes = ReadFileBytes(fileName_);
    if (!bytes) return 0;
    LoadFromText(*bytes);
    // Each mark makes one entry with exactly that line own (the first not yet marked).
    std::vector<std::string> lines;
    for (const auto& server : Items) lines.push_back(EncodeServerLine(*server));
    for (const auto& line : SplitLines(*bytes)) {
      if (!IsOwnMarkLine(line)) continue;
      const std::string_view marked = std::string_view(line).substr(kOwnMark.size());
      for (std::size_t i = 0; i < Items.size(); ++i) {
        if (!Items[i]->Own && lines[i] == marked) {
          Items[i]->Own = true;
          break;
        }
      }
    }
    // Likewise each verdict mark gives its findings to the first untested entry of that line.
    for (const auto& line : SplitLines(*bytes)) {
      const auto mark = ParseVerdictMark(line);
      if (!mark) continue;
      for (std::size_t i = 0; i < Items.size(); ++i) {
        if (Items[i]->Verdict == TServerVerdict::Untested && lines[i] == mark->line) {
          Items[i]->Verdict = mark->verdict;
          Items[i]->OffersNts = mark->offersNts;
          break;
        }
      }
    }
    return Count();
  } catch (const std::exception&) {
    return 0;
  }
}

int TServerList::SaveToFile() {
  refused_ = false;
  if (fileName_.empty()) return 0;
  try {
    // The list is only ever written over a file that is already there.
    const auto old = ReadFileBytes(fileName_);
    if (!old) return 0;
    std::string text;
    for (const auto& line : SplitLines(*old)) {
      // The marks are written afresh below, for the entries there are now.
      if (!IsCommentLine(line) || IsOwnMarkLine(line) || IsVerdictMarkLine(line)) continue;
      text += line;
      text += "\r\n";
    }
    for (const auto& server : Items) {
      if (!server->Own) continue;
      text += OwnMarkLine(*server);
      text += "\r\n";
    }
    for (const auto& server : Items) {
      const std::string mark = VerdictMarkLine(*server);
      if (mark.empty()) continue;
      text += mark;
      text += "\r\n";
    }
    for (const auto& server : Items) {
      text += EncodeServerLine(*server);
      text += "\r\n";
    }
    if (!ReplaceFile(fileName_, text)) {
      refused_ = true;
      return 0;
    }
    return Count();
  } catch (const std::exception&) {
    return 0;
  }
}

// --- TPrefs ---

TPrefs::TPrefs(std::string dataDir, std::function<void()> beforeSave)
    : Servers(std::make_unique<TServerList>(dataDir.empty() ? "" : dataDir + "server.dat")),
      configFile_(dataDir.empty() ? "" : dataDir + "config.dat"),
      serverFile_(dataDir.empty() ? "" : dataDir + "server.dat"),
      beforeSave_(std::move(beforeSave)) {}

bool TPrefs::Load() {
  try {
    TIniFile ini(configFile_);
    Servers->LoadFromFile();
    if (configFile_.empty()) return true;
    AutoStart = ini.ReadBool(kSection, "AutoStart", true);
    Interval = ini.ReadBool(kSection, "Interval", true);
    IntervalH = ini.ReadInteger(kSection, "IntervalH", 1);
    IntervalM = ini.ReadInteger(kSection, "IntervalM", 0);
    // A hand-edited value outside the dialog's ranges would make the period wrap.
    IntervalH = std::clamp(IntervalH, 0, kMaxIntervalH);
    IntervalM = std::clamp(IntervalM, 0, kMaxIntervalM);
    Language = ini.ReadInteger(kSection, "Language", 0);
    // Only English (0) and German (1) exist: any other value (a hand-edited
    // file) would show the English texts under the flag that switches to English.
    if (Language != 0 && Language != 1) Language = 0;
    Server = ini.ReadString(kSection, "Server", "");
    Nts = ini.ReadBool(kSection, "NTS", false);
    // A hand-edited value outside the range is no choice of fewer or more
    // servers: it reads as the default, never as one server alone.
    Sources = ini.ReadInteger(kSection, "Sources", kDefaultSources);
    if (Sources < kMinSources || Sources > kMaxSources) Sources = kDefaultSources;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TPrefs::Save() {
  if (beforeSave_) beforeSave_();
  try {
    TIniFile ini(configFile_);
    Servers->SaveToFile();
    if (configFile_.empty()) return false;
    const bool listWritten = !Servers->SaveRefused();
    // All keys go to disk in one replacement of the file.
    ini.WriteBool(kSection, "AutoStart", AutoStart);
    ini.WriteBool(kSection, "Interval", Interval);
    ini.WriteInteger(kSection, "IntervalH", IntervalH);
    ini.WriteInteger(kSection, "IntervalM", IntervalM);
    ini.WriteInteger(kSection, "Language", Language);
    ini.WriteString(kSection, "Server", ProfileValue(Server));
    // A file that never had NTS on stays as it was, byte for byte.
    if (Nts || ini.ReadString(kSection, "NTS", "\n") != "\n") ini.WriteBool(kSection, "NTS", Nts);
    // Likewise Sources, while it has its default.
    if (Sources != kDefaultSources || ini.ReadString(kSection, "Sources", "\n") != "\n")
      ini.WriteInteger(kSection, "Sources", Sources);
    return ini.UpdateFile() && listWritten;
  } catch (const std::exception&) {
    return false;
  }
}
