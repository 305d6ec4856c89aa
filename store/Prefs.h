// Settings and server list: TPrefs with its settings and the owned
// TServerList, kept in "config.dat" (INI, section "Main") and "server.dat"
// (one base64 line per server, "##" comment lines) in the data folder (dat/
// beside the program, or the user's copy of it). Strings are Windows-1252
// bytes as they stand in the files.
//
// The user's own servers (ones typed in, or a Server setting found in no
// list) are saved as ordinary server lines, so that any reader of the file
// sees them, and each is marked by a comment line "##own " followed by its
// server line. Readers that know nothing of the mark skip it as a comment and
// keep it; only the file marks an entry as own: a downloaded list never
// does, so a list from elsewhere cannot make its entries the user's.
//
// What the last server test found out about an entry is kept the same way: a
// comment line "##test " followed by the finding ("answered", "notime" or
// "silent", with "+nts" when its key exchange succeeded), a blank and the
// entry's server line. An untested entry has no such line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the last server test found out about an entry.
enum class TServerVerdict {
  Untested,  // no server test has asked it (or the list came since)
  Answered,  // it gave the time
  NoTime,    // it answers ping but gives no time
  Silent,    // it gives no time and answers no ping (or cannot be found)
};

struct TServer {
  // Builds an entry from a decoded line: name up to the first ';', location
  // after it, "???" when the text has no ';'.
  explicit TServer(std::string_view text);
  std::string Name;
  std::string Location;
  bool Own = false;  // the user's own entry: kept when a downloaded list replaces the others
  // The last server test's findings.
  TServerVerdict Verdict = TServerVerdict::Untested;
  bool OffersNts = false;  // its key exchange succeeded
};

class TServerList {
 public:
  // fileName: full path of the server file ("" means no file: loading and saving do nothing).
  explicit TServerList(std::string fileName = {});
  ~TServerList();
  TServerList(const TServerList&) = delete;
  TServerList& operator=(const TServerList&) = delete;

  int Add(TServer* server);  // takes ownership; returns the index
  // Takes ownership; index is clamped into 0..Count(); returns the index.
  int Insert(int index, TServer* server);
  void Delete(int index);  // an index at or past Count() is ignored
  void Clear();
  int IndexOf(std::string_view name) const;  // first exact (case-sensitive) match, or -1
  TServer* Get(int index) const;             // throws std::out_of_range outside 0..Count()-1
  int Count() const;

  // Replaces the entries with the servers of a list in the file's format (a
  // downloaded list, or the file's bytes); returns the new count. No entry
  // comes out own.
  int LoadFromText(std::string_view text);
  // A downloaded list (see ParseDownloadedList): replaces every entry but the
  // own ones, which stay in front in their order; an own entry whose name the
  // list also has gives way to the list's entry.
  void TakeDownload(std::vector<TServer> downloaded);
  // The new count, or 0 when the file cannot be read (entries unchanged). The
  // entries with a mark line come out own.
  int LoadFromFile();
  int SaveToFile();  // the count, or 0 when nothing was written (the file must exist already)
  // Whether the last SaveToFile found the file but could not write it.
  bool SaveRefused() const { return refused_; }

 private:
  std::string fileName_;
  std::vector<std::unique_ptr<TServer>> Items;
  bool refused_ = false;
};

class TPrefs {
 public:
  // dataDir: the data folder with a trailing '/'; the files are dataDir + "config.dat"
  // and dataDir + "server.dat". An empty dataDir means no files: Load keeps the
  // defaults, Save writes nothing. beforeSave runs first thing in Save (the main
  // window stops its timer there).
  explicit TPrefs(std::string dataDir = {}, std::function<void()> beforeSave = {});

  // The interval ranges the Options dialog offers; Load holds the values read to them.
  static constexpr int kMaxIntervalH = 168;
  static constexpr int kMaxIntervalM = 59;

  bool AutoStart = true;
  bool Interval = true;
  int IntervalH = 1;
  int IntervalM = 0;
  int Language = 0;  // 0 English, 1 German; Load reads any other value as 0
  std::string Server;
  bool Nts = false;  // authenticated time (NTS) for every sync; key "NTS", after the others
  // How many servers a sync that may set the clock asks at once (the Server
  // and the next usable entries); the clock moves only when most of those
  // that answer agree. Key "Sources", after NTS; absent or outside
  // kMinSources..kMaxSources reads as kDefaultSources.
  int Sources = kDefaultSources;
  static constexpr int kMinSources = 1;
  static constexpr int kMaxSources = 8;
  static constexpr int kDefaultSources = 4;
  std::unique_ptr<TServerList> Servers;

  bool Load();  // server list, then settings; false only when a failure stopped it
  // Server list, then settings; false when a write was refused (a missing
  // server file is no refusal: the list is never created). Server goes in
  // double quotes when it begins or ends with a blank or is itself in quotes,
  // so that it reads back as it was.
  bool Save();

  const std::string& ConfigFile() const { return configFile_; }
  const std::string& ServerFile() const { return serverFile_; }

 private:
  std::string configFile_;
  std::string serverFile_;
  std::function<void()> beforeSave_;
};

// The server-list line format, shared by the file and the list download.
// Splits text into lines at CR, LF or CR LF; a last line without an end mark
// counts, a final line break adds no empty line, a NUL ends the text.
std::vector<std::string> SplitLines(std::string_view text);
bool IsCommentLine(std::string_view line);            // begins with "##"
std::string DecodeServerLine(std::string_view line);  // base64, never fails
std::string EncodeServerLine(const TServer& server);  // base64 of Name;Location
// The comment line that marks an own entry in the file, and the test for it.
std::string OwnMarkLine(const TServer& server);
bool IsOwnMarkLine(std::string_view line);
// The comment line that keeps a tested entry's findings ("" for an untested
// one), and the test for it: true only for a line this program could have
// written (a known finding and a server line), so that a comment of the
// user's that merely begins the same way is kept as it is.
std::string VerdictMarkLine(const TServer& server);
bool IsVerdictMarkLine(std::string_view line);

// What a downloaded server list turned out to be.
enum class TListCheck {
  Ok,         // a list: servers holds its entries in order
  NotAList,   // a line that is not strict base64 of an entry whose name and location pass
  NoServers,  // nothing but comment and empty lines
};
// Checks a downloaded list before it may replace the user's: every line that
// is neither a comment nor empty must be strict base64 of text without control
// characters (CR, LF, NUL and the others below 32, DEL) whose name passes
// CheckServerNameText (as a typed name does), and at least one such line must
// be there. Empty lines are skipped. servers is filled only on Ok.
TListCheck ParseDownloadedList(std::string_view text, std::vector<TServer>& servers);
