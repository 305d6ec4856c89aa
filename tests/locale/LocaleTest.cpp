// The language table, the "%u" formatter and the Windows-1252 conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "locale/Locale.h"

namespace {

// These are the only language numbers SetLanguage accepts; the next test shows any other returns
// -1.
constexpr int kEnglish = 0;
constexpr int kGerman = 1;

std::string Text(const TLocale& locale, int id) {
  const char* text = locale.GetText(id);
  // GetText gives null for an id outside the table, and this turns that into "" so rows can
  // compare std::string values.
  return text ? text : "";
}

TEST(LocaleTest, NewTableIsEnglishAndSwitchesBothWays) {
  TLocale locale;
  EXPECT_STREQ(locale.GetText(5), "Options...");
  // A new TLocale starts in English, and SetLanguage returns 0 on success. Id 5 is used because
  // its text differs between the two languages.
  EXPECT_EQ(locale.SetLanguage(kGerman), 0);
  EXPECT_STREQ(locale.GetText(5), "Optionen...");
  EXPECT_EQ(locale.SetLanguage(kEnglish), 0);
  EXPECT_STREQ(locale.GetText(5), "Options...");
}

TEST(LocaleTest, UnknownLanguageChangesNothing) {
  TLocale locale;
  ASSERT_EQ(locale.SetLanguage(kGerman), 0);
  // EXPECT_EQ on const char* compares addresses. The added text must therefore be the very same
  // pointer after each refused call, not merely equal text.
  const char* added = locale.GetText(TAddedText::DownloadTooLarge);
  // 2 is one past the last language; -1 and 100 lie further outside.
  for (int language : {2, -1, 100}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(locale.SetLanguage(language), -1);
    EXPECT_STREQ(locale.GetText(5), "Optionen...");
    EXPECT_EQ(locale.GetText(TAddedText::DownloadTooLarge), added);
  }
}

TEST(LocaleTest, IdsOutsideTheTableAreNull) {
  TLocale locale;
  for (int language : {kEnglish, kGerman}) {
    locale.SetLanguage(language);
    // Ids below zero, one past the end, and far past the end all yield null rather than reading
    // outside the table.
    EXPECT_EQ(locale.GetText(-1), nullptr);
    EXPECT_EQ(locale.GetText(99), nullptr);
    EXPECT_EQ(locale.GetText(1 << 30), nullptr);

    std::string s = "left over";
    // CopyText returns the string it was given and empties it for an unknown id instead of keeping
    // "left over". Returning the same object is what lets it be chained with + further down.
    EXPECT_EQ(&locale.CopyText(99, s), &s);
    EXPECT_EQ(s, "");
    EXPECT_EQ(locale.CopyText(-5, s), "");
    // A valid id after the failed calls overwrites s with that language's text.
    EXPECT_EQ(locale.CopyText(7, s), language == kEnglish ? "Exit" : "Beenden");
  }
}

// Every id has a text in both languages, the empty ids all share the one empty
// text, and both languages leave the same ids empty.
TEST(LocaleTest, EmptyIdsShareOneEmptyText) {
  // The ids whose text is empty in both languages.
  const int empty_ids[] = {1,  2,  3,  4,  8,  9,  13, 14, 22, 23, 24, 37, 38,
                           39, 44, 49, 52, 53, 54, 64, 81, 82, 83, 84, 89, 94};
  TLocale locale;
  // Taken from the default English table; German must hand out this same pointer for the same ids.
  const char* empty = locale.GetText(1);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  for (int language : {kEnglish, kGerman}) {
    locale.SetLanguage(language);
    for (int id = 0; id < TLocale::TextCount; ++id) {
      SCOPED_TRACE(testing::Message() << "language " << language << " id " << id);
      const char* text = locale.GetText(id);
      ASSERT_NE(text, nullptr);
      const bool listed_empty = std::find(std::begin(empty_ids), std::end(empty_ids), id) !=
                                std::end(empty_ids);
      if (listed_empty) {
        // Pointer equality: each listed id must share one empty string, not merely hold an equal
        // one.
        EXPECT_EQ(text, empty);
      } else if (id != 96) {
        EXPECT_STRNE(text, "");
      }
    }
  }
}

// The texts whose exact bytes other parts of the program depend on: joined to
// other strings, compared between languages, or carrying German letters and
// line feeds.
TEST(LocaleTest, TextsByLanguage) {
  struct Row {
    int id;
    const char* english;
    const char* german;
  };
  // 56 and 61 must be identical in each language. 59 and 63 differ in English only by the final
  // period, and 63 in German is just the word itself.
  const Row rows[] = {
      {11, "Server", "Server"},
      {95, "Information", "Information"},
      {87, "___Tidewell, Serverlist report", "___Tidewell, Serverlist report"},
      {57, "   (Diff: ", "   (Diff: "},
      {56, "Requesting time on ", "Zeitanfrage auf "},
      {61, "Requesting time on ", "Zeitanfrage auf "},
      {59, "Error", "Fehler"},
      {63, "Error.", "Fehler"},
      {17, "- not checked -", "- nicht gepr\xFC" "ft -"},
      {27, "|System time at last check", "|Systemzeit bei letzter \xDC" "berpr\xFC" "fung"},
      {32, "|Regularly synchronize system time", "|Zeit regelm\xE4\xDF" "ig synchronisieren"},
      {77, "You can also delete the affected server(s) from your local list.",
       "Sie k\xF6" "nnen au\xDF" "erdem diese Server von der lokalen Liste l\xF6" "schen"},
      {96, "", ""},
      {67,
       "An error occurred while downloading server list, HTTP-Error %u\n"
       "Please go to Corvanta website and download manually.",
       "Fehler beim Herunterladen der Serverliste, HTTP-Fehler %u\n"
       "Bitte laden Sie die Liste von der Corvanta Homepage."},
      {69, "Server list successfully downloaded.\n%u servers were found.",
       "Serverliste erfolgreich heruntergeladen.\n%u Server wurden gefunden."},
      {74, "The following server could not be reached:\n\n",
       "Der folgende Server konnte nicht erreicht werden:\n\n"},
      {75, "The following %u servers could not be reached:\n\n",
       "Die folgenden %u Server konnten nicht erreicht werden:\n\n"},
      {76,
       "\nWe advise you to notify us about this and we manually\n"
       "re-check this and update the server list if necessary.\n",
       "\nSie sollten uns dar\xFC" "ber benachrichtigen. Wir f\xFC" "hren dann\n"
       "eine manuelle Pr\xFC" "fung durch und aktualisieren ggf. die Serverliste.\n"},
      {78, "\nDo you want to send notification e-mail now?",
       "\nSoll die Benachrichtigungs-Mail jetzt geschickt werden?"},
      {79, "\nDo you want to delete those server(s) now?",
       "\nSollen die fehlerhaften Server jetzt gel\xF6" "scht werden?"},
      {88, "The following servers could not be checked:\n\n",
       "Folgende Server konnten nicht gepr\xFC" "ft werden:\n\n"},
      {70, "Checking servers...", "\xDC" "berpr\xFC" "fe Server..."},
      // Spelling mended in both tables.
      {29, "|Stop system time display, show last check",
       "|Anzeige der Systemzeit stoppen, letzte Pr\xFC" "fung zeigen"},
      {31, "|Automatically start program and adjust time when system starts",
       "|Automatischer Programmstart und Uhr stellen beim Systemstart"},
      {41, "Server location:", "Serverstandort:"},
      {66, "Downloading server list update...", "Lade aktuelle Serverliste..."},
      {72, "Re-Checking erroneous server %u of %u (",
       "Erneute Pr\xFC" "fung des fehlerhaften Servers %u von %u ("},
  };
  TLocale locale;
  // One object switches back and forth on every row, which also checks that returning to English
  // after German restores the English table each time.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    locale.SetLanguage(kEnglish);
    EXPECT_EQ(Text(locale, row.id), row.english);
    locale.SetLanguage(kGerman);
    EXPECT_EQ(Text(locale, row.id), row.german);
  }
}

TEST(LocaleTest, JoinedTextsKeepTheirSpaces) {
  TLocale locale;
  std::string s;
  // Texts 56 and 61 end in a space and 57 starts with three. Joining "12:00:00", "   (Diff: " and
  // "+1.5)" therefore gives exactly the expected gap.
  EXPECT_EQ(locale.CopyText(56, s) + "pool.ntp.org", "Requesting time on pool.ntp.org");
  EXPECT_EQ(locale.CopyText(61, s) + "pool.ntp.org", "Requesting time on pool.ntp.org");
  EXPECT_EQ("12:00:00" + locale.CopyText(57, s) + "+1.5)", "12:00:00   (Diff: +1.5)");
}

// Whole-table rules: one line (text 0), the same copyright in both languages,
// no CR or tab anywhere, line feeds only in the texts that have them, hints
// start with "|", and only the German letters (and the copyright sign) above
// ASCII, so a misplaced hex escape shows up.
TEST(LocaleTest, TableWideRules) {
  // Only these ids may contain a line feed, and each of them must contain at least one.
  const int with_line_feeds[] = {67, 69, 74, 75, 76, 78, 79, 88};
  // Ids whose text must start with "|". No other non-empty text may start with it.
  const int hints[] = {25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 45, 46, 47, 48, 50, 51};
  const std::string allowed_high = "\xE4\xF6\xFC\xDC\xDF";
  TLocale english;
  TLocale german;
  german.SetLanguage(kGerman);
  // Text 0 is compared by content across the two objects, and it must also contain the name
  // searched for on the next line.
  EXPECT_STREQ(english.GetText(0), german.GetText(0));
  EXPECT_NE(std::string(english.GetText(0)).find("Corvanta"), std::string::npos);
  for (const TLocale* locale : {&english, &german}) {
    for (int id = 0; id < TLocale::TextCount; ++id) {
      SCOPED_TRACE(id);
      const std::string text = Text(*locale, id);
      EXPECT_EQ(text.find_first_of("\r\t"), std::string::npos);
      const bool has_lf = std::find(std::begin(with_line_feeds), std::end(with_line_feeds), id) !=
                          std::end(with_line_feeds);
      EXPECT_EQ(text.find('\n') != std::string::npos, has_lf);
      const bool hint = std::find(std::begin(hints), std::end(hints), id) != std::end(hints);
      EXPECT_EQ(!text.empty() && text[0] == '|', hint);
      for (unsigned char c : text) {
        // Every byte above 0x7F must be one of allowed_high, except byte 0xA9, which is allowed
        // only in text 0.
        if (c >= 0x80 && !(id == 0 && c == 0xA9)) {
          EXPECT_NE(allowed_high.find(static_cast<char>(c)), std::string::npos) << int(c);
        }
      }
    }
  }
}

TEST(LocaleTest, AddedTextsFollowTheLanguage) {
  TLocale locale;
  const std::string english = locale.GetText(TAddedText::DownloadTooLarge);
  locale.SetLanguage(kGerman);
  const std::string german = locale.GetText(TAddedText::DownloadTooLarge);
  // "1 MiB" must appear unchanged in both languages, yet the texts as a whole must differ.
  EXPECT_NE(english.find("1 MiB"), std::string::npos);
  EXPECT_NE(german.find("1 MiB"), std::string::npos);
  EXPECT_NE(english, german);
  // Count_ used as an id gives a non-null empty string, unlike the null from an out-of-range
  // classic id.
  EXPECT_STREQ(locale.GetText(TAddedText::Count_), "");
  // The classic table is untouched by the added one.
  EXPECT_EQ(locale.GetText(99), nullptr);
}

TEST(LocaleTest, EveryAddedTextHasBothLanguagesInWindows1252) {
  TLocale english, german;
  german.SetLanguage(kGerman);
  for (int i = 0; i < static_cast<int>(TAddedText::Count_); ++i) {
    SCOPED_TRACE(i);
    const std::string en = english.GetText(static_cast<TAddedText>(i));
    const std::string de = german.GetText(static_cast<TAddedText>(i));
    EXPECT_FALSE(en.empty());
    EXPECT_FALSE(de.empty());
    EXPECT_NE(en, de);
    // Valid UTF-8 here would mean a text was typed in the wrong encoding.
    for (const std::string& text : {en, de}) {
      // Converting to UTF-8 and back must return the same bytes.
      EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(text)), text);
      // 0xC2 and 0xC3 lead the two-byte UTF-8 forms of U+0080 to U+00FF, so either byte here means
      // a letter was stored as UTF-8.
      for (unsigned char c : text) EXPECT_FALSE(c == 0xC3 || c == 0xC2) << text;
    }
  }
}

TEST(PrintableTextTest, ControlCharactersBecomeQuestionMarks) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"ntp.example", "ntp.example"},
      {"forged\r\n7 servers", "forged??7 servers"},
      {std::string("a\0b\tc\x1F" "d\x7F", 8), "a?b?c?d?"},
      {"Z\xFCrich \x80", "Z\xFCrich \x80"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(PrintableText(r.in), r.out);
}

TEST(FormatUTest, OneAndTwoNumbers) {
  TLocale locale;
  // Each "%u" is replaced left to right by the next number given.
  EXPECT_EQ(FormatU(locale.GetText(69), 42u),
            "Server list successfully downloaded.\n42 servers were found.");
  EXPECT_EQ(FormatU(locale.GetText(75), 0u), "The following 0 servers could not be reached:\n\n");
  EXPECT_EQ(FormatU(locale.GetText(71), 3u, 12u), "Checking server 3 of 12 (");
  locale.SetLanguage(kGerman);
  // 4294967295 is the largest 32-bit unsigned value and must print in full.
  EXPECT_EQ(FormatU(locale.GetText(72), 1u, 4294967295u),
            "Erneute Pr\xFC" "fung des fehlerhaften Servers 1 von 4294967295 (");
}

TEST(FormatUTest, OtherPercentSequencesStandAsTheyAre) {
  struct Row {
    const char* text;
    const char* one;  // formatted with 7
    const char* two;  // formatted with 7 and 8
  };
  const Row rows[] = {
      {"no marks", "no marks", "no marks"},
      {"%u%u%u", "7%u%u", "78%u"},
      {"%s %d %n %x %u", "%s %d %n %x 7", "%s %d %n %x 7"},
      {"100% %u", "100% 7", "100% 7"},
      {"%%u then %u", "%%u then 7", "%%u then 7"},
      {"ends in %", "ends in %", "ends in %"},
      {"%U %u", "%U 7", "%U 7"},
      {"", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(FormatU(row.text, 7u), row.one);
    EXPECT_EQ(FormatU(row.text, 7u, 8u), row.two);
  }
}

TEST(Cp1252Test, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // All 256 byte values, NUL included, go through in one string.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  // And each byte alone maps to a distinct, well-formed character.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string one = Cp1252ToUtf8(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(Utf8ToCp1252(one), std::string(1, static_cast<char>(b)));
    // No byte converts to "?" except "?" itself, so a "?" after conversion always comes from a
    // real question mark.
    EXPECT_EQ(one.find('?'), b == '?' ? 0u : std::string::npos);
  }
}

TEST(Cp1252Test, ToUtf8) {
  struct Row {
    std::string cp1252;
    std::string utf8;
  };
  const Row rows[] = {
      {"Z\xFCrich", "Z\xC3\xBCrich"},
      {"\x80", "\xE2\x82\xAC"},           // euro sign
      {"\x9F", "\xC5\xB8"},               // Y with diaeresis
      {"\x81\x9D", "\xC2\x81\xC2\x9D"},   // undefined bytes keep their number
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Row& row : rows) EXPECT_EQ(Cp1252ToUtf8(row.cp1252), row.utf8);
}

TEST(Cp1252Test, FromUtf8) {
  struct Row {
    const char* name;
    std::string utf8;
    std::string cp1252;
  };
  // A well-formed character outside the code page becomes one "?" regardless of its length; the
  // four-byte one gives a single "?". Overlong forms, surrogates, code points past U+10FFFF and
  // bad lead bytes give one "?" per byte. A truncated sequence gives one "?" for the cut part.
  // U+0080 becomes "?" because its byte holds the euro sign, while U+008D keeps byte 0x8D.
  const Row rows[] = {
      {"latin letters", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e"},
      {"euro and quotes", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D", "\x80 \x93x\x94"},
      {"C1 control with a byte of its own", "\xC2\x8D", "\x8D"},
      {"C1 control whose byte is taken", "\xC2\x80", "?"},
      {"outside the code page", "\xE6\x97\xA5\xE6\x9C\xAC", "??"},
      {"four-byte character", "a\xF0\x9F\x98\x80" "b", "a?b"},
      {"invalid lead bytes", "\xFF\xFE\xC0\xC1", "????"},
      {"lone continuation", "x\x80y", "x?y"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"overlong three bytes", "\xE0\x80\xAF", "???"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"cut short inside", "\xE2\x82" "A", "?A"},
      {"cut short at the end", "ok\xC3", "ok?"},
      {"NUL passes", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf8ToCp1252(row.utf8), row.cp1252);
  }
}

}  // namespace
