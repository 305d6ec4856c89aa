// The user's own server entries in the list file: marked so that they come
// back own, readable as ordinary entries by any reader, never made own by a
// downloaded list, and kept when a download replaces the others.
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

}  // namespace
