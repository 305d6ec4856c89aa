// TServerList and TPrefs over the two data files.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "StoreFiles.h"
#include "platform/Base64.h"
#include "store/Prefs.h"
#include "store/SyncSources.h"

namespace {

// Collects each entry's Name in list order, so one comparison checks the whole list, order
// included.
std::vector<std::string> Names(const TServerList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Get(i)->Name);
  return names;
}

// One list line as Save writes it: the text in base64 followed by CR LF.
std::string Line(const std::string& text) { return EncodeBase64(text) + "\r\n"; }

TEST(ServerList, IndexOfIsExactAndFindsTheFirst) {
  TServerList list;
  // The part before the semicolon becomes the name; the rest becomes Location.
  list.Add(new TServer("a.example;1"));
  // Add returns the index the new entry got, here 1 as the second entry.
  EXPECT_EQ(list.Add(new TServer("B.example;2")), 1);
  list.Add(new TServer("a.example;3"));
  // Two entries are named a.example, at 0 and 2; the first one wins.
  EXPECT_EQ(list.IndexOf("a.example"), 0);
  // Matching is case-sensitive and whole: the lowercase b, the uppercase A, a prefix and the empty
  // string each give -1.
  EXPECT_EQ(list.IndexOf("b.example"), -1);
  EXPECT_EQ(list.IndexOf("A.EXAMPLE"), -1);
  EXPECT_EQ(list.IndexOf("B.example"), 1);
  EXPECT_EQ(list.IndexOf("a.exampl"), -1);
  EXPECT_EQ(list.IndexOf(""), -1);
}

TEST(ServerList, DeleteAndGetBounds) {
  TServerList list;
  for (const char* text : {"a", "b", "c"}) list.Add(new TServer(text));
  // Delete ignores any index at or past Count, so the list is still a, b, c.
  list.Delete(3);
  list.Delete(1000);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));
  list.Delete(1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "c"}));
  // Deleting the last index works and leaves one entry.
  list.Delete(list.Count() - 1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a"}));
  // Unlike Delete, Get throws std::out_of_range for an index past the end or below zero.
  EXPECT_THROW(list.Get(1), std::out_of_range);
  EXPECT_THROW(list.Get(-1), std::out_of_range);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// Each test gets a fresh temporary application folder; only tests that call MakeDat get the dat
// folder inside it.
class PrefsFiles : public testing::Test {
 protected:
  TempAppDir dir;
};

TEST_F(PrefsFiles, WindowsFilesLoadAndSaveBackByteForByte) {
  dir.MakeDat();
  // The fixtures are real files, and saving them back unchanged must reproduce every byte, so the
  // writer's base64, line ends and key layout must match them.
  const std::string servers = Fixture("server.dat");
  const std::string config = Fixture("config.dat");
  WriteBytes(dir.ServerFile(), servers);
  WriteBytes(dir.Config(), config);

  TPrefs prefs(dir.Dat());
  ASSERT_TRUE(prefs.Load());
  ASSERT_EQ(prefs.Servers->Count(), 5);
  EXPECT_EQ(prefs.Servers->Get(1)->Name, "ntp.zurich.example");
  // The non-ASCII byte comes back exactly as read, with no conversion.
  EXPECT_EQ(prefs.Servers->Get(1)->Location, "Z\xfcrich, Switzerland");
  // Only the first semicolon splits name from location; a later one stays in Location.
  EXPECT_EQ(prefs.Servers->Get(2)->Location, "Gaithersburg, Maryland; USA");
  EXPECT_EQ(prefs.Servers->Get(3)->Location, "");
  EXPECT_FALSE(prefs.AutoStart);  // written "autostart" in the old file
  EXPECT_TRUE(prefs.Interval);
  EXPECT_EQ(prefs.IntervalH, 2);
  EXPECT_EQ(prefs.IntervalM, 30);
  EXPECT_EQ(prefs.Language, 1);
  EXPECT_EQ(prefs.Server, "ntp.zurich.example");

  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(ReadBytes(dir.ServerFile()), servers);
  EXPECT_EQ(ReadBytes(dir.Config()), config);
}

TEST_F(PrefsFiles, SaveMovesCommentsFirstAndReencodes) {
  dir.MakeDat();
  // Lines may end in LF, CR or CR LF, and lines starting with ## are comments. The empty line
  // between the LF and the CR LF still makes an entry, and the last line is read even without a
  // line end.
  WriteBytes(dir.ServerFile(), "## first\n" + EncodeBase64("a.example;A") + "\r" + "## second\r\n" +
                                   EncodeBase64("no-semicolon") + "\n" + "\r\n" + "Zm9v YmFy");
  TPrefs prefs(dir.Dat());
  ASSERT_TRUE(prefs.Load());
  EXPECT_EQ(Names(*prefs.Servers),
            (std::vector<std::string>{"a.example", "no-semicolon", "", "foobar"}));
  EXPECT_EQ(prefs.Servers->Get(1)->Location, "???");
  EXPECT_EQ(prefs.Servers->Get(2)->Location, "???");
  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(ReadBytes(dir.ServerFile()), "## first\r\n## second\r\n" + Line("a.example;A") +
                                             Line("no-semicolon;???") + Line(";???") +
                                             Line("foobar;???"));
}

TEST_F(PrefsFiles, NewConfigHasKeysInOrderAndEmptyServer) {
  dir.MakeDat();
  // The list file is empty and there is no config, so Load runs on defaults.
  WriteBytes(dir.ServerFile(), "");
  bool stopped = false;
  // The callback given to the constructor must have run by the time Save returns.
  TPrefs prefs(dir.Dat(), [&] { stopped = true; });
  ASSERT_TRUE(prefs.Load());
  prefs.AutoStart = false;
  prefs.IntervalH = 168;
  prefs.IntervalM = 59;
  prefs.Servers->Add(new TServer("ntp.example;Here"));
  ASSERT_TRUE(prefs.Save());
  EXPECT_TRUE(stopped);
  // The keys come in a fixed order under one [Main] section, each ending in CR LF. Interval and
  // Language keep their defaults 1 and 0, and Server is written empty. Neither NTS nor Sources
  // appears while it stays at its default.
  EXPECT_EQ(ReadBytes(dir.Config()),
            "[Main]\r\nAutoStart=0\r\nInterval=1\r\nIntervalH=168\r\nIntervalM=59\r\n"
            "Language=0\r\nServer=\r\n");
  EXPECT_EQ(ReadBytes(dir.ServerFile()), Line("ntp.example;Here"));
}

TEST_F(PrefsFiles, NtsKeyComesAfterTheOthersOnceItWasOn) {
  dir.MakeDat();
  WriteBytes(dir.ServerFile(), "");
  const std::string before =
      "[Main]\r\nAutoStart=1\r\nInterval=1\r\nIntervalH=1\r\nIntervalM=0\r\n"
      "Language=0\r\nServer=a.example\r\n";
  WriteBytes(dir.Config(), before);
  TPrefs prefs(dir.Dat());
  ASSERT_TRUE(prefs.Load());
  EXPECT_FALSE(prefs.Nts);  // a file without the key: as before
  ASSERT_TRUE(prefs.Save());
  // With NTS off and absent from the file, Save writes the file back unchanged.
  EXPECT_EQ(ReadBytes(dir.Config()), before);

  prefs.Nts = true;
  ASSERT_TRUE(prefs.Save());
  // Turning NTS on appends its key after all the others.
  EXPECT_EQ(ReadBytes(dir.Config()), before + "NTS=1\r\n");
  TPrefs again(dir.Dat());
  ASSERT_TRUE(again.Load());
  EXPECT_TRUE(again.Nts);
  again.Nts = false;  // turned off again: the key stays, with its new value
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadBytes(dir.Config()), before + "NTS=0\r\n");
}

TEST_F(PrefsFiles, ConfigValueTable) {
  dir.MakeDat();
  struct Case {
    std::string value;
    bool autoStart;
    int intervalH;
  };
  // Each value goes into both AutoStart and IntervalH. Per the rows, numbers parse, "0x" hex
  // included, and any nonzero AutoStart is true. Empty or non-numeric values fall back to the
  // defaults, true and 1.
  const std::vector<Case> cases = {
      {"2", true, 2},   {"0", false, 0},    {"", true, 1},
      {"yes", true, 1}, {"0x10", true, 16}, {"abc", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("value \"" + c.value + "\"");
    // IntervalM and Language are absent, so they must come out as their default 0.
    WriteBytes(dir.Config(), "[Main]\r\nAutoStart=" + c.value + "\r\nIntervalH=" + c.value +
                                 "\r\nInterval=0\r\n");
    TPrefs prefs(dir.Dat());
    ASSERT_TRUE(prefs.Load());
    EXPECT_EQ(prefs.AutoStart, c.autoStart);
    EXPECT_EQ(prefs.IntervalH, c.intervalH);
    EXPECT_FALSE(prefs.Interval);
    EXPECT_EQ(prefs.IntervalM, 0);
    EXPECT_EQ(prefs.Language, 0);
  }
}

TEST_F(PrefsFiles, LanguageOutsideTheTwoLanguagesReadsAsEnglish) {
  dir.MakeDat();
  // Only 0 and 1 are kept; any other number, negative or too large, and any non-number read as 0.
  const std::pair<const char*, int> cases[] = {
      {"0", 0}, {"1", 1}, {"2", 0}, {"-1", 0}, {"99999", 0}, {"German", 0},
  };
  for (const auto& [value, language] : cases) {
    SCOPED_TRACE(value);
    WriteBytes(dir.Config(), std::string("[Main]\r\nLanguage=") + value + "\r\n");
    TPrefs prefs(dir.Dat());
    ASSERT_TRUE(prefs.Load());
    EXPECT_EQ(prefs.Language, language);
  }
}

TEST_F(PrefsFiles, ServerReadsBackAsSaved) {
  // A server name from the list can begin or end with blanks or carry quotes;
  // the profile rules would trim or unquote it on the next start.
  dir.MakeDat();
  WriteBytes(dir.ServerFile(), "");
  struct Case {
    std::string server;
    std::string line;
  };
  // Save wraps the value in double quotes when it begins or ends with a blank or tab, or when it
  // begins and ends with a quote. Load strips one outer pair. For "quoted" the line is
  // Server=""quoted"", which reads back with its own quotes. A lone quote, or a quote only at the
  // end, is written bare.
  const std::vector<Case> cases = {
      {"ntp.example", "Server=ntp.example"},
      {" lead.example", "Server=\" lead.example\""},
      {"trail.example\t", "Server=\"trail.example\t\""},
      {"\"quoted\"", "Server=\"\"quoted\"\""},
      {"'single'", "Server=\"'single'\""},
      {"half\"", "Server=half\""},
      {"\"", "Server=\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("server [" + c.server + "]");
    // Each case saves from a fresh TPrefs that never loaded, so Save works without a prior Load.
    TPrefs prefs(dir.Dat());
    prefs.Server = c.server;
    ASSERT_TRUE(prefs.Save());
    // The line is searched with CR LF on both sides, so only a whole line matches.
    EXPECT_NE(ReadBytes(dir.Config()).find("\r\n" + c.line + "\r\n"), std::string::npos);
    TPrefs again(dir.Dat());
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.Server, c.server);
  }
}

TEST(ServerList, TextLoadsAsTheFileDoes) {
  // The downloaded list goes through the same reading as the file.
  TServerList list;
  // This entry must vanish, because LoadFromText replaces the list rather than adding to it.
  list.Add(new TServer("old.example;x"));
  // Reading stops at the first NUL byte, so after.nul is never seen. The returned count is the two
  // entries read; the comment is not counted.
  EXPECT_EQ(list.LoadFromText("## list\r\n" + Line("a.example;A") + Line("b.example") +
                              std::string("\0", 1) + Line("after.nul;x")),
            2);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(list.Get(1)->Location, "???");
}

TEST_F(PrefsFiles, NoDatFolder) {
  // The dat folder is never made in this test.
  TPrefs prefs(dir.Dat());
  prefs.Servers->Add(new TServer("kept.example;memory"));
  // A missing folder is not a Load failure: the settings take their defaults and the list already
  // in memory is kept.
  EXPECT_TRUE(prefs.Load());
  EXPECT_TRUE(prefs.AutoStart);
  EXPECT_TRUE(prefs.Interval);
  EXPECT_EQ(prefs.IntervalH, 1);
  EXPECT_EQ(prefs.Server, "");
  EXPECT_EQ(prefs.Servers->Count(), 1);  // a list that cannot be read leaves memory alone
  // Save reports failure and does not create the folder.
  EXPECT_FALSE(prefs.Save());
  EXPECT_FALSE(Exists(dir.Dat()));
}

TEST_F(PrefsFiles, NoServerFile) {
  dir.MakeDat();
  TPrefs prefs(dir.Dat());
  ASSERT_TRUE(prefs.Load());
  EXPECT_EQ(prefs.Servers->Count(), 0);
  prefs.Servers->Add(new TServer("downloaded.example;x"));
  // With no list file, SaveToFile writes nothing and returns 0. Save still succeeds by writing
  // only the config, and the list file is not created.
  EXPECT_EQ(prefs.Servers->SaveToFile(), 0);
  EXPECT_TRUE(prefs.Save());
  EXPECT_TRUE(Exists(dir.Config()));
  EXPECT_FALSE(Exists(dir.ServerFile()));
}

TEST_F(PrefsFiles, NoFolderGivenMeansNoFiles) {
  // Without a folder, Load succeeds on defaults, there is no file to read the list from, and Save
  // fails.
  TPrefs prefs;
  EXPECT_TRUE(prefs.Load());
  EXPECT_EQ(prefs.Servers->LoadFromFile(), 0);
  EXPECT_FALSE(prefs.Save());
}

TEST_F(PrefsFiles, HandEditedIntervalsAreHeldToTheDialogsRanges) {
  dir.MakeDat();
  struct Case {
    const char* hours;
    const char* minutes;
    int intervalH, intervalM;
  };
  // Hours are held to 0..168 and minutes to 0..59. So 1193 becomes 168, -1 and -5 become 0, and
  // 1000000 minutes becomes 59. The hex 0x7FFFFFFF is parsed and then capped at 168, and
  // non-numbers give the defaults 1 and 0.
  const std::vector<Case> cases = {
      {"1193", "3", 168, 3}, {"-1", "-5", 0, 0},      {"168", "59", 168, 59},
      {"0", "60", 0, 59},    {"2", "1000000", 2, 59}, {"0x7FFFFFFF", "0", 168, 0},
      {"0", "0", 0, 0},      {"junk", "junk", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hours) + ":" + c.minutes);
    WriteBytes(dir.Config(), std::string("[Main]\r\nIntervalH=") + c.hours +
                                 "\r\nIntervalM=" + c.minutes + "\r\n");
    TPrefs prefs(dir.Dat());
    ASSERT_TRUE(prefs.Load());
    EXPECT_EQ(prefs.IntervalH, c.intervalH);
    EXPECT_EQ(prefs.IntervalM, c.intervalM);
  }
}

TEST_F(PrefsFiles, AConfigWithAByteOrderMarkReadsAndSavesOneSection) {
  dir.MakeDat();
  WriteBytes(dir.ServerFile(), "");
  // The file begins with the UTF-8 byte order mark, in front of [Main].
  WriteBytes(dir.Config(),
             "\xEF\xBB\xBF[Main]\r\nAutoStart=0\r\nIntervalH=5\r\nLanguage=1\r\n"
             "Server=ntp.example\r\n");
  TPrefs prefs(dir.Dat());
  ASSERT_TRUE(prefs.Load());
  EXPECT_FALSE(prefs.AutoStart);
  EXPECT_EQ(prefs.IntervalH, 5);
  EXPECT_EQ(prefs.Language, 1);
  EXPECT_EQ(prefs.Server, "ntp.example");
  ASSERT_TRUE(prefs.Save());
  const std::string saved = ReadBytes(dir.Config());
  // [Main] is found at the same offset searching from either end, so the saved file holds exactly
  // one such section.
  EXPECT_EQ(saved.find("[Main]"), saved.rfind("[Main]")) << saved;
}

TEST_F(PrefsFiles, SourcesReadsOneToEightAndIsWrittenOnceChanged) {
  dir.MakeDat();
  WriteBytes(dir.ServerFile(), "");
  const std::string before = "[Main]\r\nServer=a.example\r\n";
  // Absent, or anything outside 1..8, reads as the default 4: never one server alone.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 4}, {"Sources=1\r\n", 1}, {"Sources=8\r\n", 8}, {"Sources=0\r\n", 4},
      {"Sources=9\r\n", 4}, {"Sources=-2\r\n", 4}, {"Sources=two\r\n", 4}};
  for (const auto& [line, sources] : cases) {
    SCOPED_TRACE(line);
    // Each case appends its line after Server; the first case appends nothing.
    WriteBytes(dir.Config(), before + line);
    TPrefs prefs(dir.Dat());
    ASSERT_TRUE(prefs.Load());
    EXPECT_EQ(prefs.Sources, sources);
  }
  // A file without the key keeps it out while the default stands, then has it last.
  WriteBytes(dir.Config(), before);
  TPrefs prefs(dir.Dat());
  ASSERT_TRUE(prefs.Load());
  ASSERT_TRUE(prefs.Save());
  // Sources is at its default 4 and the file had no such key, so Save leaves the key out.
  EXPECT_EQ(ReadBytes(dir.Config()).find("Sources"), std::string::npos);
  prefs.Sources = 1;
  ASSERT_TRUE(prefs.Save());
  const std::string saved = ReadBytes(dir.Config());
  // "Sources=1\r\n" is 11 bytes (seven letters, the equal sign, the digit and CR LF), so the file
  // must end with exactly this key, written last.
  EXPECT_EQ(saved.substr(saved.size() - 11), "Sources=1\r\n");
  TPrefs again(dir.Dat());
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.Sources, 1);
}

TEST(SyncSources, TheServerThenTheUsableEntriesThatFollowIt) {
  struct Entry {
    const char* name;
    TServerVerdict verdict;
    bool nts;
    bool own;
  };
  const TServerVerdict untested = TServerVerdict::Untested, silent = TServerVerdict::Silent;
  // The list holds c twice, a Silent entry b, and d marked Own without NTS. The rows show the
  // rule. The result starts with the Server as given, then walks the list from the entry after the
  // first one of that name, wrapping to the top. It skips Silent entries and names already taken,
  // and stops at Sources names or when the walk comes back round.
  const std::vector<Entry> list = {{"a", untested, true, false},  {"b", silent, true, false},
                                   {"c", TServerVerdict::Answered, false, false},
                                   {"d", untested, false, true},   {"e", untested, true, false},
                                   {"c", untested, true, false}};
  struct Row {
    const char* name;
    std::string server;
    int sources;
    bool nts;
    std::vector<std::string> want;
  };
  // With NTS on, only entries that offer it or are Own count. The first c is passed over for
  // lacking NTS, d comes in as Own, and the second c, which offers NTS, is taken.
  const std::vector<Row> rows = {
      {"one source: the Server alone", "c", 1, false, {"c"}},
      {"after the Server, round to the top, a silent entry passed over", "e", 4, false,
       {"e", "c", "a", "d"}},
      {"a Server in no entry: from the top", "own", 3, false, {"own", "a", "c"}},
      {"NTS: entries that offered it and own ones", "a", 4, true, {"a", "d", "e", "c"}},
      {"a short list gives what it has", "a", 8, false, {"a", "c", "d", "e"}},
      {"no Server: nothing more", "", 4, false, {""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A TPrefs without a folder, filled fresh for each row, so SyncSources sees only the entries
    // and settings set here.
    TPrefs prefs;
    for (const Entry& e : list) {
      auto* server = new TServer(e.name);
      server->Verdict = e.verdict;
      server->OffersNts = e.nts;
      server->Own = e.own;
      prefs.Servers->Add(server);
    }
    prefs.Sources = row.sources;
    prefs.Nts = row.nts;
    EXPECT_EQ(SyncSources(prefs, row.server), row.want);
  }
}

}  // namespace
