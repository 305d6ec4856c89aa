// The profile-file layer: how names, values and integers are read, and what
// writing a key keeps of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "StoreFiles.h"
#include "platform/IniFile.h"

namespace {

using namespace std::string_literals;

// Fixture giving each test its own temporary app folder; Open writes the given bytes to the config
// path first and only then builds the TIniFile, so the reader sees exactly those bytes.
class IniFileTest : public testing::Test {
 protected:
  void SetUp() override { dir.MakeDat(); }
  TIniFile Open(const std::string& text) {
    WriteBytes(dir.Config(), text);
    return TIniFile(dir.Config());
  }
  TempAppDir dir;
};

TEST_F(IniFileTest, ReadsByProfileRules) {
  // Section and key names match without regard to case or surrounding blanks. For a key listed
  // twice, the first line is read. A section name that appears again later is not searched, and
  // lines before any section belong to none.
  auto ini = Open(
      "Server=before any section\r\n"
      "  [ main ]  \r\n"
      "SERVER =  ntp.example  \r\n"
      "server=second one loses\r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Unbalanced=\"x\r\n"
      "Empty=\r\n"
      "NoEquals\r\n"
      "Nul=ab\0cd\r\n"s
      "[Other]\r\n"
      "Only=other\r\n"
      "[MAIN]\r\n"
      "Late=the first section wins\r\n");
  // Blanks around the value are cut, and the first "SERVER" line wins over the later "server".
  EXPECT_EQ(ini.ReadString("Main", "Server", "d"), "ntp.example");
  // Matching outer quotes, double or single, are removed with the blanks inside them kept; a lone
  // unmatched quote stays part of the value.
  EXPECT_EQ(ini.ReadString("Main", "Quoted", "d"), "  spaced  ");
  EXPECT_EQ(ini.ReadString("Main", "Single", "d"), "x");
  EXPECT_EQ(ini.ReadString("Main", "Unbalanced", "d"), "\"x");
  EXPECT_EQ(ini.ReadString("Main", "Empty", "d"), "");
  // A line without '=' defines no key, so the default comes back, unlike Empty, which yields "".
  EXPECT_EQ(ini.ReadString("Main", "NoEquals", "d"), "d");
  // The value ends at the embedded NUL, so "cd" is lost.
  EXPECT_EQ(ini.ReadString("Main", "Nul", "d"), "ab");
  EXPECT_EQ(ini.ReadString("Main", "Only", "d"), "d");
  EXPECT_EQ(ini.ReadString("Main", "Late", "d"), "d");
  EXPECT_EQ(ini.ReadString("Other", "only", "d"), "other");
  EXPECT_EQ(ini.ReadString("Missing", "Server", "d"), "d");
}

// A 5000-byte value reads as its first 2047 bytes, and the rest of that long line does not spill
// into the next key, which still reads as 1.
TEST_F(IniFileTest, ValuesAreCutTo2047Bytes) {
  const std::string longValue(5000, 'v');
  auto ini = Open("[Main]\r\nServer=" + longValue + "\r\nNext=1\r\n");
  EXPECT_EQ(ini.ReadString("Main", "Server", ""), longValue.substr(0, 2047));
  EXPECT_EQ(ini.ReadInteger("Main", "Next", 0), 1);
}

// An optional sign, decimal digits, 0x or 0X hex and surrounding blanks are accepted, and a
// leading 0 stays decimal ("012" is 12). Hex up to 0xFFFFFFFF wraps to a 32-bit int (-1). Decimal
// above 2147483647, over eight hex digits, trailing junk, a bare "0x", or a sign not right before
// the digits all give the default 99.
TEST_F(IniFileTest, IntegerForms) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"42", 42},         {"-5", -5},          {"+7", 7},
      {"0x1f", 31},       {"0X1F", 31},        {"0xFFFFFFFF", -1},
      {" 12 ", 12},       {"012", 12},         {"2147483647", 2147483647},
      {"2147483648", 99}, {"0x100000000", 99}, {"12abc", 99},
      {"0x", 99},         {"0x1G", 99},        {"- 5", 99},
      {"+-5", 99},        {"1.5", 99},         {"$10", 99},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto ini = Open("[Main]\r\nValue=" + text + "\r\n");
    EXPECT_EQ(ini.ReadInteger("Main", "Value", 99), want);
  }
}

// A write changes only the matched line, keeping the file's key spelling ("AUTOSTART=1"). New keys
// go after the section's last key line and before its blank line. An unknown section is appended
// at the end. Every line end (CR, LF or CR LF) is written as CR LF, the last line included.
TEST_F(IniFileTest, WritingKeepsEveryOtherLine) {
  auto ini = Open(
      "; comment\r\n"
      "[Other]\n"
      "Key=kept\r"
      "[main]\r\n"
      "AUTOSTART = 0\r\n"
      "Unknown=kept too\r\n"
      "\r\n"
      "[Last]\r\n"
      "x=1");
  ini.WriteBool("Main", "AutoStart", true);
  ini.WriteInteger("Main", "IntervalH", -3);
  ini.WriteString("Main", "Server", "");
  ini.WriteString("New", "Key", "v");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(ReadBytes(dir.Config()),
            "; comment\r\n"
            "[Other]\r\n"
            "Key=kept\r\n"
            "[main]\r\n"
            "AUTOSTART=1\r\n"
            "Unknown=kept too\r\n"
            "IntervalH=-3\r\n"
            "Server=\r\n"
            "\r\n"
            "[Last]\r\n"
            "x=1\r\n"
            "[New]\r\n"
            "Key=v\r\n");
}

// With no file present, UpdateFile creates one. A value is cut at its first line break or NUL, so
// it stays one line and cannot add a section or key.
TEST_F(IniFileTest, ValueCannotAddLines) {
  TIniFile ini(dir.Config());
  ini.WriteString("Main", "Server", "evil.example\r\n[Main]\r\nAutoStart=0");
  ini.WriteString("Main", "Other", "a\0b"s);
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(ReadBytes(dir.Config()), "[Main]\r\nServer=evil.example\r\nOther=a\r\n");
}

// UpdateFile returns false when the folder is missing and does not create it. A config path that
// is a directory reads as empty (defaults) and stays a directory.
TEST_F(IniFileTest, RefusedWrites) {
  // No folder: nothing is created.
  TIniFile noFolder(dir.Path() + "missing/config.dat");
  noFolder.WriteBool("Main", "AutoStart", true);
  EXPECT_FALSE(noFolder.UpdateFile());
  EXPECT_FALSE(Exists(dir.Path() + "missing"));

  // A path that exists but cannot be read is not overwritten with a fresh file.
  ASSERT_EQ(::mkdir(dir.Config().c_str(), 0755), 0);
  TIniFile notAFile(dir.Config());
  EXPECT_EQ(notAFile.ReadString("Main", "Server", "d"), "d");
  notAFile.WriteString("Main", "Server", "x");
  EXPECT_FALSE(notAFile.UpdateFile());
  struct stat st {};
  ASSERT_EQ(::stat(dir.Config().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A leading UTF-8 byte order mark is not read as part of the first section name, so [Main] is
// found. Writing keeps the mark at the start and adds no second [Main].
TEST_F(IniFileTest, AByteOrderMarkIsPassedOverAndKept) {
  const std::string bom = "\xEF\xBB\xBF";
  auto ini = Open(bom + "[Main]\r\nAutoStart=0\r\nServer=ntp.example\r\n");
  EXPECT_FALSE(ini.ReadBool("Main", "AutoStart", true));
  EXPECT_EQ(ini.ReadString("Main", "Server", ""), "ntp.example");
  ini.WriteString("Main", "Server", "other.example");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(ReadBytes(dir.Config()), bom + "[Main]\r\nAutoStart=0\r\nServer=other.example\r\n")
      << "one section, the mark where it was";
}

}  // namespace
