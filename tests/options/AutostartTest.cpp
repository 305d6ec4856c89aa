// The autostart entry: where it goes, how Exec= quotes the program's path,
// and that writing it creates the folder and replaces the file whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>

#include "DesktopEntry.h"
#include "platform/Autostart.h"

namespace {

// Sets an environment variable for one scope (unset when value is null).
class ScopedEnv {
 public:
  // Remembers whether the variable existed and its old value before changing it. The name pointer
  // itself is kept, so the name must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // A variable that was unset before is unset again rather than left empty.
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Binary mode keeps the file's bytes exactly as written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the value of the first line that begins with Exec=, or empty if there is none; rfind
// from position 0 tests only the prefix.
std::string ExecLine(const std::string& entry) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return {};
}

// XDG_CONFIG_HOME is used only when absolute, and its trailing slash is not doubled. Unset, empty
// or relative values fall back to HOME/.config, and with neither variable the path is empty.
// ScopedEnv lives inside the loop, so each row's variables are restored before the next.
TEST(Autostart, EntryPathFollowsXdgConfigHome) {
  struct Row {
    const char* name;
    const char* config;
    const char* home;
    const char* path;
  } rows[] = {
      {"XDG_CONFIG_HOME", "/tmp/cfg", "/home/u", "/tmp/cfg/autostart/Tidewell.desktop"},
      {"trailing slash", "/tmp/cfg/", "/home/u", "/tmp/cfg/autostart/Tidewell.desktop"},
      {"unset: ~/.config", nullptr, "/home/u", "/home/u/.config/autostart/Tidewell.desktop"},
      {"empty: ~/.config", "", "/home/u", "/home/u/.config/autostart/Tidewell.desktop"},
      {"relative is ignored", "cfg", "/home/u", "/home/u/.config/autostart/Tidewell.desktop"},
      {"no folder at all", nullptr, nullptr, ""},
  };
  for (const Row& r : rows) {
    ScopedEnv config("XDG_CONFIG_HOME", r.config);
    ScopedEnv home("HOME", r.home);
    EXPECT_EQ(AutostartEntryPath(), r.path) << r.name;
  }
}

// The path passes two layers. Exec quoting wraps it in double quotes, puts a backslash before a
// quote, backquote, dollar or backslash, and doubles each percent sign. The string escape then
// doubles every backslash and writes newline and tab as escapes, so a backslash ends as four.
// Reading back must give one argument equal to the path.
TEST(Autostart, ExecQuotesEveryPathSoItReadsBack) {
  struct Row {
    const char* path;
    const char* exec;  // as written in the file
  } rows[] = {
      {"/usr/bin/tidewell", R"("/usr/bin/tidewell")"},
      {"/opt/Tide well/tidewell", R"("/opt/Tide well/tidewell")"},
      {"/opt/say \"hi\"/tidewell", R"("/opt/say \\"hi\\"/tidewell")"},
      {"/opt/100%/tidewell", R"("/opt/100%%/tidewell")"},
      {"/opt/$HOME/`id`/tidewell", R"("/opt/\\$HOME/\\`id\\`/tidewell")"},
      {"/opt/back\\slash/tidewell", R"("/opt/back\\\\slash/tidewell")"},
      {"/opt/%f %u/tidewell", R"("/opt/%%f %%u/tidewell")"},
      {"/opt/line\nbreak\tand tab/x", R"("/opt/line\nbreak\tand tab/x")"},
      {"/opt/it's/x", R"("/opt/it's/x")"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(DesktopExecValue(r.path), r.exec);
    const auto args = ExecArguments(DesktopExecValue(r.path));
    ASSERT_TRUE(args.has_value());
    ASSERT_EQ(args->size(), 1u);
    EXPECT_EQ(args->front(), r.path);
  }
}

TEST(Autostart, WriteCreatesFoldersReplacesAndRemoveToleratesAbsence) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  // A config folder that does not exist yet, with a blank, a quote and a percent sign.
  const std::string config = temp.path().toStdString() + "/my \"cfg\" 100%/deeper";
  ScopedEnv env("XDG_CONFIG_HOME", config.c_str());
  const std::string path = config + "/autostart/Tidewell.desktop";
  ASSERT_EQ(AutostartEntryPath(), path);

  SetAutostartProgram("/opt/Tide well/first");
  // Writing creates every missing folder on the way; the folder ends up 0700 and the file 0644.
  ASSERT_TRUE(WriteAutostartEntry());
  struct stat st {};
  ASSERT_EQ(stat((config + "/autostart").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "created folders are private";
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string first = ReadFile(path);
  EXPECT_EQ(first.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(first.find("\nType=Application\n"), std::string::npos);
  // The entry begins with its section header and names the program as its single Exec argument.
  EXPECT_EQ(ExecArguments(ExecLine(first)), std::vector<std::string>{"/opt/Tide well/first"});

  // A second write replaces the file's content with the new program.
  SetAutostartProgram("/opt/second");
  ASSERT_TRUE(WriteAutostartEntry());
  EXPECT_EQ(ExecArguments(ExecLine(ReadFile(path))), std::vector<std::string>{"/opt/second"});
  // A path in Latin-1 bytes cannot stand in an entry, which holds only UTF-8:
  // nothing is written and the entry there stays.
  SetAutostartProgram("/opt/Z\xfcrich/tidewell");
  // The entry text for this path is empty, and the write fails without touching the file already
  // there.
  EXPECT_EQ(AutostartEntryText("/opt/Z\xfcrich/tidewell"), "");
  EXPECT_FALSE(WriteAutostartEntry());
  EXPECT_EQ(ExecArguments(ExecLine(ReadFile(path))), std::vector<std::string>{"/opt/second"});
  // The same name as valid UTF-8 is written.
  SetAutostartProgram("/opt/Z\xc3\xbcrich/tidewell");
  ASSERT_TRUE(WriteAutostartEntry());
  EXPECT_EQ(ExecArguments(ExecLine(ReadFile(path))),
            std::vector<std::string>{"/opt/Z\xc3\xbcrich/tidewell"});
  EXPECT_EQ(QDir(QString::fromStdString(config + "/autostart")).entryList(QDir::Files).size(), 1)
      << "no temporary file is left behind";

  // Removal succeeds whether or not the entry exists.
  EXPECT_TRUE(RemoveAutostartEntry());
  EXPECT_NE(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(RemoveAutostartEntry()) << "a missing entry is no error";
  // Clears the program override so later tests see the running executable again.
  SetAutostartProgram("");
}

// A regular file stands where the config folder would be, so the autostart folder cannot be made
// and the write fails. Removing the absent entry still succeeds.
TEST(Autostart, WriteFailsWhereTheFolderCannotBeMade) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::string blocker = temp.path().toStdString() + "/file";
  std::ofstream(blocker) << "x";
  ScopedEnv env("XDG_CONFIG_HOME", blocker.c_str());  // a file where the folder should be
  EXPECT_FALSE(WriteAutostartEntry());
  EXPECT_TRUE(RemoveAutostartEntry());
}

TEST(Autostart, ProgramIsTheRunningExecutable) {
  // An empty override makes AutostartProgram report the running executable, as an absolute path
  // naming this test binary.
  SetAutostartProgram("");
  const std::string program = AutostartProgram();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program.front(), '/');
  EXPECT_NE(program.find("options_tests"), std::string::npos) << program;
}

// A trailing " (deleted)" is dropped when no file has the full name, and the entry names the
// stripped path. When a file with the full name exists, the name is kept as it is.
TEST(Autostart, EntryNamesAReplacedExecutableWithoutTheDeletedMark) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  ScopedEnv env("XDG_CONFIG_HOME", temp.path().toUtf8().constData());
  const std::string gone = temp.path().toStdString() + "/bin/tidewell";
  SetAutostartProgram(gone + " (deleted)");
  EXPECT_EQ(AutostartProgram(), gone);
  ASSERT_TRUE(WriteAutostartEntry());
  EXPECT_EQ(ExecLine(ReadFile(AutostartEntryPath())), DesktopExecValue(gone));

  // A file that really has the name keeps it.
  const std::string odd = temp.path().toStdString() + "/tidewell (deleted)";
  std::ofstream(odd) << "x";
  SetAutostartProgram(odd);
  EXPECT_EQ(AutostartProgram(), odd);
  SetAutostartProgram("");
}

TEST(Autostart, APathThatIsNotUtf8GetsNoEntry) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  ScopedEnv env("XDG_CONFIG_HOME", temp.path().toUtf8().constData());
  // Each of these byte sequences is invalid UTF-8; none may produce an entry file, so nothing
  // exists at the path afterwards.
  for (const char* path :
       {"/opt/t\xFC"
        "dewell/tidewell",
        "/opt/\xC3/tidewell", "/opt/\xED\xA0\x80/tidewell", "/opt/\xC0\xAF/tidewell"}) {
    SCOPED_TRACE(path);
    SetAutostartProgram(path);
    EXPECT_FALSE(WriteAutostartEntry());
    struct stat st {};
    EXPECT_NE(stat(AutostartEntryPath().c_str(), &st), 0) << "an entry readers would reject";
  }
  // A valid UTF-8 path is written.
  SetAutostartProgram(
      "/opt/t\xC3\xBC"
      "dewell/tidewell");  // UTF-8 is fine
  EXPECT_TRUE(WriteAutostartEntry());
  SetAutostartProgram("");
}

}  // namespace
