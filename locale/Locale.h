// The language text table: every user-visible text of the program in English
// (language 0) and German (language 1), stored as Windows-1252 bytes, looked up
// by id. Ids 0..98 are the program's classic table; texts that the Linux
// version adds live in a second small table (TAddedText).
#pragma once

#include <string>
#include <string_view>

// Texts the Linux version adds to the interface, in both languages.
enum class TAddedText {
  DownloadTooLarge,  // the downloaded server list exceeds the size bound
  // Why a synchronization gave no time or did not set the clock. "%s" marks
  // where a value goes (a kiss code, a duration, a path); it is put in as
  // data, once.
  SyncNameNotResolved,
  SyncNoAnswer,
  SyncUnsynchronized,
  SyncKissOfDeath,  // %s: the server's four-letter code
  SyncCheckFailed,  // %s: one of the Check... texts below
  CheckShort,
  CheckNotServer,
  CheckVersion,
  CheckOriginate,
  CheckZeroTime,
  SyncTooFarAhead,   // %s: the difference as h:mm:ss
  SyncTooFarBehind,  // %s: the difference as h:mm:ss
  SyncWholeHours,    // follows SyncTooFar... when the difference is whole hours
  SyncNoRight,       // %s: the set-time helper's path
  SyncStopped,       // tooltip while periodic syncs wait for a new server; %s: the code
  NtsOption,         // the check box for authenticated time, and its hint
  NtsOptionHint,
  // Why an authenticated query failed (a name that does not resolve and a
  // server that does not answer have the Sync... texts above).
  NtsNotOffered,
  NtsTimedOut,
  NtsUntrusted,
  NtsNameMismatch,
  NtsClockOutsideCertificate,
  NtsTlsFailed,
  NtsBadKeyExchange,
  NtsForged,
  NtsWrongIdentifier,
  NtsRefused,
  NtsBadReply,
  // Why the clock was not set (after "Error." in the status bar).
  ClockNotAuthorized,  // the desktop's authorization policy said no
  ClockAutomaticSync,  // the system's time service keeps the clock in step itself
  ClockNotSet,         // any other failure
  // A system time service is active: a line on the Options time page, and
  // the addition to the tray tooltip's "Synchronizing time..." line.
  TimeServiceSynced,
  TimeServiceNotSynced,
  TimeServiceTipSynced,
  TimeServiceTipNotSynced,
  DownloadCut,          // the download broke off before the end of the list
  DownloadNotAList,     // the download is not a server list (a web page, say)
  DownloadNoServers,    // the downloaded list names no server
  DataFolderMissing,    // at start: no settings folder (followed by its path)
  SettingsNotSaved,     // the settings files could not be written (followed by the folder)
  AutostartNotWritten,  // the autostart entry could not be written (followed by its path)
  AutostartNotRemoved,  // the autostart entry could not be removed (followed by its path)
  NoTray,               // no notification area (followed by the process id)
  NoBrowser,            // no browser could be started (followed by the address)
  OwnServer,            // the location shown for the user's own server entries
  BadServerName,        // status text when a typed server name is not one
  SyncNoAnswerPort,     // no answer; %s: the UDP port asked
  SyncNotReady,         // kiss code INIT or STEP
  CheckRootDistance,    // after SyncCheckFailed: root delay / 2 + dispersion over 1.5 s
  CheckNegativeDelay,   // after SyncCheckFailed: the round trip comes out negative
  CheckTransmitEra,     // after SyncCheckFailed: the transmit time is before 1900
  SyncLogUnreadable,    // sync.log could not be read and was kept as it is (followed by its path)
  DownloadMetered,      // asked before the server-list download on a metered connection
  // The History page of the Options dialog: its tab, the plot's caption and
  // legend, its empty and unreadable states (%s: the log's path), the pieces
  // of its one-line summary (%s: a value each) and the drift in words (%s: the
  // seconds a day, in HistoryGains and HistoryLoses; those and HistorySteady
  // go into HistoryClock's %s), and how the page writes a day on its time
  // axis (a Qt date format) and a decimal point.
  HistoryPage,
  HistoryAxis,
  HistoryStepped,
  HistorySlewed,
  HistoryFailed,
  HistoryEmpty,
  HistoryUnreadable,
  HistoryLastStep,
  HistorySteps,
  HistoryFailures,
  HistoryGains,
  HistoryLoses,
  HistorySteady,
  HistoryClock,
  HistoryNoDrift,
  HistoryDriftUnknown,
  HistoryDateFormat,
  HistoryDecimalPoint,
  // Gentle corrections: the tray tooltip after a sync that corrected the clock
  // (%s: the offset in s).
  ClockSteppedTip,
  ClockSlewedTip,
  // Whole texts: the tray tooltip's short forms of reasons too long for it
  // (the whole reason is in Options), the reason of the last background sync
  // shown when Options opens, and a Server setting that is no server name.
  TipNoRight,            // short form of SyncNoRight
  TipTooFar,             // short form of SyncTooFarAhead / SyncTooFarBehind
  TipSyncFailed,         // short form of any other reason
  BackgroundSyncFailed,  // Options status: the last background sync failed (its reason follows)
  ServerNotAName,        // the Server setting fails the name check: nothing asks it
  NotAServerName,        // the location shown for such a Server setting
  // Mail for review, download reasons, "Import list...", autostart without a folder.
  // No mail program: send it unseen? And: nothing could take it. Each is
  // followed by a MailTo and a MailSubject line.
  MailAskSendmail,
  MailTo,                   // "To: " before the address
  MailSubject,              // "Subject: " before the subject
  MailNotHanded,
  DownloadRefused,          // the list's server refused the connection
  DownloadTimedOut,         // the list's server did not answer in time
  DownloadNameNotFound,     // the list's server name was not found
  DownloadNoAnswer,         // the list's server sent no HTTP answer
  DownloadFailed,           // any other failure (followed by libcurl's words)
  DownloadFailedStatus,     // the status bar after a failed download or import
  ImportList,               // the button, its hint and the file dialog's title
  ImportListHint,
  ImportListTitle,
  ImportUnreadable,         // the file could not be read (followed by its path)
  ImportTooLarge,           // the file is over the size bound
  ImportNotAList,           // the file is not a server list
  ImportNoServers,          // the file names no server
  ImportDone,               // %u: the servers found
  AutostartNoFolder,        // neither XDG_CONFIG_HOME nor HOME names a folder for the entry
  // The server test run several servers at a time: its progress (%u done of
  // %u), the Test button's caption and hint while it runs (a click stops it),
  // the first line of a stopped test's report (%u of %u tested), the servers
  // that answer ping but give no time (one; %u of them), the heading of those
  // without authenticated time, an empty list, every tested server failed (%u
  // tested; then %u of them answer ping), and the question before a deletion
  // that would empty the list.
  TestProgress,
  TestStop,
  TestStopHint,
  TestStopped,
  TestNoTimeOne,
  TestNoTimeMany,
  TestWithoutNts,
  TestNothingToTest,
  TestAllFailed,
  TestAllFailedPing,
  TestDeleteAll,
  // Several servers agree before the clock moves: the Options control and its
  // hint, the notes of a sync and of "Get time" (%s: a name, an offset, or
  // servers with their offsets; %u: counts), the server test's report line.
  SourcesOption,
  SourcesOptionHint,
  AgreeNotConfirmed,
  AgreeServerOff,       // %s the Server's name, then %s how far it is off the others
  AgreeNoMajority,      // %s the servers with their offsets
  AgreeOthersAgree,     // %u of %u other servers
  AgreeOthersDisagree,  // %s the other servers with how far the Server is off each
  AgreeTestDisagrees,   // %s how far the server is off the others
  Count_
};

class TLocale {
 public:
  static constexpr int TextCount = 99;

  // Sets the empty text, then English.
  TLocale();

  // 0 English, 1 German: returns 0. Any other number returns -1 and changes nothing.
  int SetLanguage(int language);
  // The text of the current language; never null for 0..98, null for any other id.
  const char* GetText(int id) const;
  // Assigns the text (empty where GetText gives null) to s and returns s.
  std::string& CopyText(int id, std::string& s) const;
  // An added text in the current language; never null.
  const char* GetText(TAddedText id) const;

 private:
  const char* Texts[TextCount];
  const char* EmptyText;
  int language_ = 0;
};

// Replaces each "%u" of a text in turn by the decimal numbers given; any other
// character, "%" included, stands as it is. Only texts of the table are passed
// here, never outside input such as a server name.
std::string FormatU(std::string_view text, unsigned first);
std::string FormatU(std::string_view text, unsigned first, unsigned second);

// The text with every control character (bytes 0..31 and 127: line breaks,
// tabs, NUL) replaced by '?', for showing or mailing a name read from a file.
std::string PrintableText(std::string_view text);

// Windows-1252 bytes to UTF-8 and back (characters outside Windows-1252 become '?').
std::string Cp1252ToUtf8(std::string_view text);
std::string Utf8ToCp1252(std::string_view text);
