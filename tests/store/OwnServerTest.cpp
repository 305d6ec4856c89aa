// The user's own server entries in the list file: marked so that they come
// back own, readable as ordinary entries by any reader, never made own by a
// downloaded list, and kept when a download replaces the others. The server
// test's findings are kept by marks of the same kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StoreFiles.h"
#include "store/Prefs.h"

namespace {

std::string Line(const char* text) { return EncodeServerLine(TServer(text)); }

std::vector<std::string> Entries(const TServerList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) {
    const TServer* s = list.Get(i);
    out.push_back((s->Own ? "own " : "") + s->Name + ";" + s->Location);
  }
  return out;
}

TEST(OwnServers, SurviveSavingAndLoadingAndStayPlainEntriesForOtherReaders) {
  TempAppDir dir;
  dir.MakeDat();
  WriteBytes(dir.ServerFile(), "## notes\r\n##own stale-mark-of-a-gone-entry\r\n" +
                                   Line("a.example;Hamburg") + "\r\n");
  {
    TPrefs prefs(dir.Dat());
    prefs.Load();
    auto* own = new TServer("ntp.intranet:1123;Own server");
    own->Own = true;
    prefs.Servers->Insert(0, own);
    prefs.Save();
  }
  // The mark goes below the kept comments; stale marks are not carried on.
  EXPECT_EQ(ReadBytes(dir.ServerFile()),
            "## notes\r\n##own " + Line("ntp.intranet:1123;Own server") + "\r\n" +
                Line("ntp.intranet:1123;Own server") + "\r\n" + Line("a.example;Hamburg") + "\r\n");

  TPrefs again(dir.Dat());
  again.Load();
  EXPECT_EQ(Entries(*again.Servers),
            (std::vector<std::string>{"own ntp.intranet:1123;Own server", "a.example;Hamburg"}));
  // A reader that skips comment lines sees the entry as any other.
  TServerList plain;
  plain.LoadFromText(ReadBytes(dir.ServerFile()));
  EXPECT_EQ(Entries(plain),
            (std::vector<std::string>{"ntp.intranet:1123;Own server", "a.example;Hamburg"}));
}

TEST(OwnServers, ADownloadedListCannotMakeItsEntriesOwnAndKeepsTheUsersOwn) {
  TServerList list;
  list.LoadFromText(Line("old.example;Old"));
  auto* own = new TServer("mine.example;Own server");
  own->Own = true;
  list.Insert(0, own);
  auto* own2 = new TServer("10.0.0.1;Own server");
  own2->Own = true;
  list.Add(own2);

  // The downloaded list carries a mark line for its own entry: it is only a
  // comment here.
  const std::string download = "##own " + Line("forged.example;x") + "\n" +
                               Line("forged.example;x") + "\n" + Line("new.example;New") + "\n";
  std::vector<TServer> downloaded;
  ASSERT_EQ(ParseDownloadedList(download, downloaded), TListCheck::Ok);
  list.TakeDownload(std::move(downloaded));
  EXPECT_EQ(Entries(list),
            (std::vector<std::string>{"own mine.example;Own server", "own 10.0.0.1;Own server",
                                      "forged.example;x", "new.example;New"}));
}

// A downloaded list that names an own server: the server shows once, as the
// list's entry.
TEST(OwnServers, AnOwnServerTheDownloadNamesBecomesTheListsEntry) {
  TServerList list;
  auto* own = new TServer("time.example;Own server");
  own->Own = true;
  list.Add(own);
  auto* other = new TServer("mine.example;Own server");
  other->Own = true;
  list.Add(other);
  std::vector<TServer> downloaded;
  ASSERT_EQ(ParseDownloadedList(Line("new.example;New") + "\n" + Line("time.example;Europe") + "\n",
                                downloaded),
            TListCheck::Ok);
  list.TakeDownload(std::move(downloaded));
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"own mine.example;Own server",
                                                     "new.example;New", "time.example;Europe"}));
}

// What the last server test found survives a restart in mark lines that
// other readers skip; a comment of the user's that only looks like one is
// kept, and a downloaded list's marks count for nothing.
TEST(ServerVerdicts, SurviveSavingAndLoadingAsMarksOtherReadersSkip) {
  TempAppDir dir;
  dir.MakeDat();
  const std::string userNote = "##test answered by hand, see notes";
  WriteBytes(dir.ServerFile(), userNote + "\r\n##test silent " + Line("gone.example;x") + "\r\n" +
                                   Line("a.example;A") + "\r\n" + Line("b.example;B") + "\r\n" +
                                   Line("a.example;A") + "\r\n" + Line("c.example;C") + "\r\n");
  auto findings = [](const TServerList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
      const TServer* s = list.Get(i);
      const char* words[] = {"untested", "answered", "notime", "silent"};
      out.push_back(s->Name + " " + words[static_cast<int>(s->Verdict)] +
                    (s->OffersNts ? "+nts" : ""));
    }
    return out;
  };
  {
    TPrefs prefs(dir.Dat());
    prefs.Load();
    EXPECT_EQ(findings(*prefs.Servers),
              (std::vector<std::string>{"a.example untested", "b.example untested",
                                        "a.example untested", "c.example untested"}));
    prefs.Servers->Get(0)->Verdict = TServerVerdict::Answered;
    prefs.Servers->Get(0)->OffersNts = true;
    prefs.Servers->Get(1)->Verdict = TServerVerdict::NoTime;
    prefs.Servers->Get(2)->Verdict = TServerVerdict::Silent;  // the second entry of one line
    prefs.Save();
  }
  EXPECT_EQ(ReadBytes(dir.ServerFile()),
            userNote + "\r\n##test answered+nts " + Line("a.example;A") + "\r\n##test notime " +
                Line("b.example;B") + "\r\n##test silent " + Line("a.example;A") + "\r\n" +
                Line("a.example;A") + "\r\n" + Line("b.example;B") + "\r\n" +
                Line("a.example;A") + "\r\n" + Line("c.example;C") + "\r\n");
  const std::vector<std::string> tested = {"a.example answered+nts", "b.example notime",
                                           "a.example silent", "c.example untested"};
  TPrefs again(dir.Dat());
  again.Load();
  EXPECT_EQ(findings(*again.Servers), tested);

  // Other readers: the plain entries. A download of these bytes: nothing tested.
  TServerList plain;
  plain.LoadFromText(ReadBytes(dir.ServerFile()));
  EXPECT_EQ(Entries(plain), (std::vector<std::string>{"a.example;A", "b.example;B",
                                                      "a.example;A", "c.example;C"}));
  std::vector<TServer> downloaded;
  ASSERT_EQ(ParseDownloadedList(ReadBytes(dir.ServerFile()), downloaded), TListCheck::Ok);
  again.Servers->TakeDownload(std::move(downloaded));
  EXPECT_EQ(findings(*again.Servers),
            (std::vector<std::string>{"a.example untested", "b.example untested",
                                      "a.example untested", "c.example untested"}));
}

}  // namespace

