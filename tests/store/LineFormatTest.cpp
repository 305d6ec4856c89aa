// The server-list line format: the name/location split, line splitting and base64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Base64.h"
#include "store/Prefs.h"

namespace {

using namespace std::string_literals;

// One row: a trace label, the raw entry text, and the expected Name and Location.
struct SplitCase {
  const char* name;
  std::string text;
  std::string wantName;
  std::string wantLocation;
};

TEST(ServerEntry, SplitsAtFirstSemicolon) {
  const std::vector<SplitCase> cases = {
      {"name and location", "ntp.example;Berlin", "ntp.example", "Berlin"},
      {"further semicolons stay in location", "a;b;c", "a", "b;c"},
      {"trailing semicolon gives empty location", "a;", "a", ""},
      {"no semicolon gives ???", "a", "a", "???"},
      {"lone semicolon", ";", "", ""},
      {"empty text", "", "", "???"},
      {"leading semicolon", ";Paris", "", "Paris"},
      {"8-bit bytes kept", "z\xfc.example;Z\xfcrich", "z\xfc.example", "Z\xfcrich"},
      {"NUL is an ordinary byte", "a\0b;c\0d"s, "a\0b"s, "c\0d"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TServer server(c.text);
    EXPECT_EQ(server.Name, c.wantName);
    EXPECT_EQ(server.Location, c.wantLocation);
  }
}

// Encoding joins Name and Location with ';', and decoding splits at the first ';'. A ';' inside
// Name therefore moves everything after it into Location on the way back.
TEST(ServerEntry, EncodeThenDecodeGivesTheSameEntry) {
  TServer server("x");
  server.Name = "h\xf6st;odd";  // a ';' in the name cannot survive the split
  server.Location = "Z\xfcrich";
  const TServer back(DecodeServerLine(EncodeServerLine(server)));
  EXPECT_EQ(back.Name, "h\xf6st");
  EXPECT_EQ(back.Location, "odd;Z\xfcrich");

  server.Name = "ntp.example";
  // The expected text is base64 of "ntp.example;Z\xfcrich", with the 8-bit byte encoded as it is.
  EXPECT_EQ(EncodeServerLine(server), "bnRwLmV4YW1wbGU7WvxyaWNo");
}

// CR LF, LF and a lone CR each end exactly one line. In "a\n\r\nb", LF ends "a" and CR LF ends an
// empty line. A final end mark adds no empty line, empty text gives no lines, and the first NUL
// ends the text, so "\0a\r\n" gives none.
TEST(LineSplit, EndMarksAndNul) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\r\nb", {"a", "", "b"}},  // LF, then CR LF: one empty line between
      {"a\r\rb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"", {}},
      {"last line without end", {"last line without end"}},
      {"a\r\nb\0c\r\nd"s, {"a", "b"}},  // NUL ends the text
      {"\0a\r\n"s, {}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(SplitLines(text), want);
  }
}

// A comment starts with "##" in the first column. A single '#', an indented "##" or an empty line
// is not one.
TEST(LineSplit, CommentLines) {
  EXPECT_TRUE(IsCommentLine("##"));
  EXPECT_TRUE(IsCommentLine("## list"));
  EXPECT_FALSE(IsCommentLine("#"));
  EXPECT_FALSE(IsCommentLine(" ## indented"));
  EXPECT_FALSE(IsCommentLine(""));
}

// The standard alphabet with '+', '/' and '=' padding to a multiple of four. For "f" (0x66), the
// first six bits 011001 give 25 = 'Z', the last two bits padded to 100000 give 32 = 'g', then
// "==". Each pair is checked both ways, and all 256 byte values must round-trip.
TEST(Base64, EncodesWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\xff\xfe\x00"s, "//4A"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), bytes);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
}

// DecodeBase64 has no failure result. It skips characters outside the alphabet, blanks and line
// breaks included, and stops at the first '='. A final group of two or three characters gives the
// whole bytes it holds, and one leftover character is dropped.
TEST(Base64, MalformedInputStillDecodes) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"characters outside the alphabet skipped", "Zm 9v\t-Y!g", "foob"},
      {"first = ends the data", "Zg==Zm9v", "f"},
      {"missing padding", "Zm8", "fo"},
      {"lone leftover character dropped", "Zm9vY", "foo"},
      {"only padding", "====", ""},
      {"only junk", "\x80\xff*.;", ""},
      {"line break inside", "Zm\r\n9v", "foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes);
  }
}

// An empty line decodes to empty text, which splits like any text without ';'.
TEST(Base64, EmptyLineIsAnEntryWithoutName) {
  const TServer server(DecodeServerLine(""));
  EXPECT_EQ(server.Name, "");
  EXPECT_EQ(server.Location, "???");
}

// Ok requires every line that is not empty and not a "##" comment to be strict base64: alphabet
// only, a length that is a multiple of four, and at most two '=' only at the end. Each decoded
// entry must hold no tab, line break, NUL or DEL, with a name of at most 255 bytes. Bytes above
// 0x7F count as text, and a NUL anywhere in the body refuses the list. Lists with no entries give
// NoServers.
TEST(DownloadedList, TakenOnlyWhenEveryEntryIsStrictBase64OfPlainText) {
  const std::string a = EncodeBase64("a.example;Hamburg");
  const std::string b = EncodeBase64("b.example");
  struct Case {
    const char* name;
    std::string body;
    TListCheck check;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"a list with comments, an empty line and every line end",
       "## notes\r\n" + a + "\r\n\r\n##\n" + b + "\r" + a,
       TListCheck::Ok,
       {"a.example", "b.example", "a.example"}},
      {"no final line break", a, TListCheck::Ok, {"a.example"}},
      {"an empty body", "", TListCheck::NoServers, {}},
      {"only comments", "## none today\r\n##\r\n", TListCheck::NoServers, {}},
      {"only line breaks", "\r\n\n\r", TListCheck::NoServers, {}},
      {"a captive portal's page",
       "<!DOCTYPE html>\n<html><body>Please log in</body></html>\n",
       TListCheck::NotAList,
       {}},
      {"one word line among good ones", a + "\r\nhello\r\n" + b, TListCheck::NotAList, {}},
      {"a line of alphabet letters only but not a multiple of four",
       a + "\r\nabcde",
       TListCheck::NotAList,
       {}},
      {"a blank inside", "Zm9v YmFy\r\n", TListCheck::NotAList, {}},
      {"a leading blank", " " + a, TListCheck::NotAList, {}},
      {"padding in the middle", "Zg==Zm9v\r\n", TListCheck::NotAList, {}},
      {"three padding characters", "Z===\r\n", TListCheck::NotAList, {}},
      {"a '#' line that is no comment", "# " + a, TListCheck::NotAList, {}},
      {"a name with a line break", EncodeBase64("forged\r\n7 servers;X"), TListCheck::NotAList, {}},
      {"a name with a NUL", EncodeBase64(std::string("a\0b;X", 5)), TListCheck::NotAList, {}},
      {"a location with a tab", EncodeBase64("a.example;Ham\tburg"), TListCheck::NotAList, {}},
      {"a DEL", EncodeBase64("a.example\x7F"), TListCheck::NotAList, {}},
      {"a NUL in the body", a + "\r\n" + std::string(1, '\0') + b, TListCheck::NotAList, {}},
      // The length a typed name may have, and no more.
      {"the longest name",
       EncodeBase64(std::string(255, 'n') + ";X"),
       TListCheck::Ok,
       {std::string(255, 'n')}},
      {"a name too long to type",
       a + "\r\n" + EncodeBase64(std::string(256, 'n') + ";X"),
       TListCheck::NotAList,
       {}},
      {"Windows-1252 letters are text",
       EncodeBase64("z.example;Z\xFCrich"),
       TListCheck::Ok,
       {"z.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sentinel entry shows that a refused list leaves the vector as it was and an accepted one
    // replaces it rather than appending.
    std::vector<TServer> servers{TServer("untouched;x")};
    EXPECT_EQ(ParseDownloadedList(c.body, servers), c.check);
    std::vector<std::string> names;
    for (const auto& server : servers) names.push_back(server.Name);
    // On Ok the names must match exactly, which also proves the sentinel was removed.
    if (c.check == TListCheck::Ok) {
      EXPECT_EQ(names, c.names);
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"untouched"}) << "filled although refused";
    }
  }
}

}  // namespace
