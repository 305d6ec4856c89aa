// The language table and the small text helpers around it.
#include "locale/Locale.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <string>

namespace {

// Number of added texts, taken from the enumeration's Count_ value. Both added-text arrays must
// hold exactly this many entries, as the static_asserts further down check. GetText(TAddedText)
// also uses it as the upper bound of a valid index.
constexpr int kAddedCount = static_cast<int>(TAddedText::Count_);

// The program's texts, as Windows-1252 bytes. A null entry marks an id that
// has no text; the table points it at the empty text. German letters are single
// bytes: E4 a-umlaut, F6 o-umlaut, FC u-umlaut, DC capital U-umlaut, DF sharp s.
// A hex escape is always closed by splitting the literal ("gepr\xFC" "ft"),
// since the escape would otherwise swallow the letters after it.
#define TW_COPYRIGHT "Copyright \xA9 2003-2026 Corvanta"

// Indexed by text id: entry n is the text of id n. Inserting or removing an entry shifts every
// later id by one. The size checks below catch only a change in count, not such a shift, so a new
// text replaces a null slot or goes at the end. SetLanguage copies these pointers into Texts and
// turns each null into the empty text.
const char* const English[] = {
    /* 0 */ TW_COPYRIGHT,
    /* 1 */ nullptr,
    /* 2 */ nullptr,
    /* 3 */ nullptr,
    /* 4 */ nullptr,
    /* 5 */ "Options...",
    /* 6 */ "About...",
    /* 7 */ "Exit",
    /* 8 */ nullptr,
    /* 9 */ nullptr,
    /* 10 */ "Time",
    /* 11 */ "Server",
    /* 12 */ "Tidewell - Options",
    /* 13 */ nullptr,
    /* 14 */ nullptr,
    /* 15 */ "System Time:",
    /* 16 */ "Server Time:",
    /* 17 */ "- not checked -",
    /* 18 */ "&Autostart / Synchronize when system starts",
    /* 19 */ "&Synchronize time in intervals (h:m)",
    /* 20 */ "&Get time",
    /* 21 */ "&Adjust clock",
    /* 22 */ nullptr,
    /* 23 */ nullptr,
    /* 24 */ nullptr,
    /* 25 */ "|System time",
    /* 26 */ "|Actual system time on PC",
    /* 27 */ "|System time at last check",
    /* 28 */ "|Server time at last check",
    /* 29 */ "|Stop system time display, show last check",
    /* 30 */ "|Start system time display",
    /* 31 */ "|Automatically start program and adjust time when system starts",
    /* 32 */ "|Regularly synchronize system time",
    /* 33 */ "|Interval for synchronization (hours)",
    /* 34 */ "|Interval for synchronization (minutes)",
    /* 35 */ "|Read actual time on server",
    /* 36 */ "|Read server time and adjust system clock",
    /* 37 */ nullptr,
    /* 38 */ nullptr,
    /* 39 */ nullptr,
    /* 40 */ "Available &servers:",
    /* 41 */ "Server location:",
    /* 42 */ "&Refresh list",
    /* 43 */ "&Test servers",
    /* 44 */ nullptr,
    /* 45 */ "|List of available servers",
    /* 46 */ "|Location of the selected server",
    /* 47 */ "|Download actual server list from internet",
    /* 48 */ "|Test servers for availability",
    /* 49 */ nullptr,
    /* 50 */ "|Visit Corvanta Homepage",
    /* 51 */ "|Change interface language",
    /* 52 */ nullptr,
    /* 53 */ nullptr,
    /* 54 */ nullptr,
    /* 55 */ "Checking server time...",
    /* 56 */ "Requesting time on ",
    /* 57 */ "   (Diff: ",
    /* 58 */ "Finished.",
    /* 59 */ "Error",
    /* 60 */ "Synchronizing time...",
    /* 61 */ "Requesting time on ",
    /* 62 */ "Finished.",
    /* 63 */ "Error.",
    /* 64 */ nullptr,
    /* 65 */ "Updating server list...",
    /* 66 */ "Downloading server list update...",
    /* 67 */ "An error occurred while downloading server list, HTTP-Error %u\n"
             "Please go to Corvanta website and download manually.",
    /* 68 */ "Finished.",
    /* 69 */ "Server list successfully downloaded.\n%u servers were found.",
    /* 70 */ "Checking servers...",
    /* 71 */ "Checking server %u of %u (",
    /* 72 */ "Re-Checking erroneous server %u of %u (",
    /* 73 */ "Finished.",
    /* 74 */ "The following server could not be reached:\n\n",
    /* 75 */ "The following %u servers could not be reached:\n\n",
    /* 76 */ "\nWe advise you to notify us about this and we manually\n"
             "re-check this and update the server list if necessary.\n",
    /* 77 */ "You can also delete the affected server(s) from your local list.",
    /* 78 */ "\nDo you want to send notification e-mail now?",
    /* 79 */ "\nDo you want to delete those server(s) now?",
    /* 80 */ "All servers were tested successfully.",
    /* 81 */ nullptr,
    /* 82 */ nullptr,
    /* 83 */ nullptr,
    /* 84 */ nullptr,
    /* 85 */ "Sending mail...",
    /* 86 */ "Sending notification mail",
    /* 87 */ "___Tidewell, Serverlist report",
    /* 88 */ "The following servers could not be checked:\n\n",
    /* 89 */ nullptr,
    /* 90 */ "&Notify",
    /* 91 */ "&Delete",
    /* 92 */ "&Both",
    /* 93 */ "&Abort",
    /* 94 */ nullptr,
    /* 95 */ "Information",
    /* 96 */ "",
    /* 97 */ "Visit Corvanta Homepage",
    /* 98 */ "Subscribe Newsletter",
};

// Must keep the same id order as English, slot by slot, since SetLanguage copies both arrays by
// the same index. A null here and text in English is allowed: the id then reads as the empty text
// in German only.
const char* const German[] = {
    /* 0 */ TW_COPYRIGHT,
    /* 1 */ nullptr,
    /* 2 */ nullptr,
    /* 3 */ nullptr,
    /* 4 */ nullptr,
    /* 5 */ "Optionen...",
    /* 6 */ "Information...",
    /* 7 */ "Beenden",
    /* 8 */ nullptr,
    /* 9 */ nullptr,
    /* 10 */ "Zeit",
    /* 11 */ "Server",
    /* 12 */ "Tidewell - Optionen",
    /* 13 */ nullptr,
    /* 14 */ nullptr,
    /* 15 */ "Systemzeit:",
    /* 16 */ "Serverzeit:",
    /* 17 */ "- nicht gepr\xFC" "ft -",
    /* 18 */ "&Autostart / Synchronisieren beim Systemstart",
    /* 19 */ "&Synchronisieren in Intervallen (h:m)",
    /* 20 */ "&Zeit lesen",
    /* 21 */ "&Uhr stellen",
    /* 22 */ nullptr,
    /* 23 */ nullptr,
    /* 24 */ nullptr,
    /* 25 */ "|Systemzeit",
    /* 26 */ "|Aktuelle Systemzeit",
    /* 27 */ "|Systemzeit bei letzter \xDC" "berpr\xFC" "fung",
    /* 28 */ "|Serverzeit bei letzter \xDC" "berpr\xFC" "fung",
    /* 29 */ "|Anzeige der Systemzeit stoppen, letzte Pr\xFC" "fung zeigen",
    /* 30 */ "|Anzeige der Systemzeit starten",
    /* 31 */ "|Automatischer Programmstart und Uhr stellen beim Systemstart",
    /* 32 */ "|Zeit regelm\xE4\xDF" "ig synchronisieren",
    /* 33 */ "|Synchronisations-Intervall (Stunden)",
    /* 34 */ "|Synchronisations-Intervall (Minuten)",
    /* 35 */ "|Aktuelle Zeit vom Server lesen",
    /* 36 */ "|Serverzeit lesen und Systemzeit einstellen",
    /* 37 */ nullptr,
    /* 38 */ nullptr,
    /* 39 */ nullptr,
    /* 40 */ "Verf\xFC" "gbare &Server:",
    /* 41 */ "Serverstandort:",
    /* 42 */ "&Aktualisieren",
    /* 43 */ "Server &testen",
    /* 44 */ nullptr,
    /* 45 */ "|Liste verf\xFC" "gbarer Server",
    /* 46 */ "|Standort des ausgew\xE4" "hlten Servers",
    /* 47 */ "|Aktuelle Serverliste aus dem Internet laden",
    /* 48 */ "|Alle Server auf Verf\xFC" "gbarkeit testen",
    /* 49 */ nullptr,
    /* 50 */ "|Corvanta Homepage besuchen",
    /* 51 */ "|Oberfl\xE4" "chen-Sprache \xE4" "ndern",
    /* 52 */ nullptr,
    /* 53 */ nullptr,
    /* 54 */ nullptr,
    /* 55 */ "Lese Serverzeit...",
    /* 56 */ "Zeitanfrage auf ",
    /* 57 */ "   (Diff: ",
    /* 58 */ "Fertig.",
    /* 59 */ "Fehler",
    /* 60 */ "Synchronisiere Zeit...",
    /* 61 */ "Zeitanfrage auf ",
    /* 62 */ "Fertig.",
    /* 63 */ "Fehler",
    /* 64 */ nullptr,
    /* 65 */ "Aktualisiere Serverliste...",
    /* 66 */ "Lade aktuelle Serverliste...",
    /* 67 */ "Fehler beim Herunterladen der Serverliste, HTTP-Fehler %u\n"
             "Bitte laden Sie die Liste von der Corvanta Homepage.",
    /* 68 */ "Fertig.",
    /* 69 */ "Serverliste erfolgreich heruntergeladen.\n%u Server wurden gefunden.",
    /* 70 */ "\xDC" "berpr\xFC" "fe Server...",
    /* 71 */ "\xDC" "berpr\xFC" "fe Server %u von %u (",
    /* 72 */ "Erneute Pr\xFC" "fung des fehlerhaften Servers %u von %u (",
    /* 73 */ "Fertig.",
    /* 74 */ "Der folgende Server konnte nicht erreicht werden:\n\n",
    /* 75 */ "Die folgenden %u Server konnten nicht erreicht werden:\n\n",
    /* 76 */ "\nSie sollten uns dar\xFC" "ber benachrichtigen. Wir f\xFC" "hren dann\n"
             "eine manuelle Pr\xFC" "fung durch und aktualisieren ggf. die Serverliste.\n",
    /* 77 */ "Sie k\xF6" "nnen au\xDF" "erdem diese Server von der lokalen Liste l\xF6" "schen",
    /* 78 */ "\nSoll die Benachrichtigungs-Mail jetzt geschickt werden?",
    /* 79 */ "\nSollen die fehlerhaften Server jetzt gel\xF6" "scht werden?",
    /* 80 */ "Alle Server wurden erfolgreich gepr\xFC" "ft.",
    /* 81 */ nullptr,
    /* 82 */ nullptr,
    /* 83 */ nullptr,
    /* 84 */ nullptr,
    /* 85 */ "Sende Nachricht...",
    /* 86 */ "Sende Benachrichtigungs-Mail",
    /* 87 */ "___Tidewell, Serverlist report",
    /* 88 */ "Folgende Server konnten nicht gepr\xFC" "ft werden:\n\n",
    /* 89 */ nullptr,
    /* 90 */ "&Nachricht",
    /* 91 */ "&L\xF6" "schen",
    /* 92 */ "&Beides",
    /* 93 */ "&Abbruch",
    /* 94 */ nullptr,
    /* 95 */ "Information",
    /* 96 */ "",
    /* 97 */ "Corvanta Homepage besuchen",
    /* 98 */ "Newsletter bestellen",
};

#undef TW_COPYRIGHT

// Indexed by the TAddedText value named in the comment beside each entry, so the order here must
// follow the enumeration exactly. Adjacent literals join into one text, which is how the longer
// entries span several source lines. Entries with "%u" can be filled by FormatU. For example,
// TestProgress with 3 and 12 gives "Checking servers: 3 of 12 done". Entries with "%s" are not
// filled by FormatU, which leaves any "%s" as it stands.
const char* const AddedEnglish[] = {
    /* DownloadTooLarge */
    "The downloaded server list is larger than 1 MiB and was not taken.\n"
    "Your server list stays as it was.",
    /* SyncNameNotResolved */ "The server's name cannot be resolved.",
    /* SyncNoAnswer */ "The server did not answer (UDP port 123 may be blocked).",
    /* SyncUnsynchronized */ "The server is not synchronized itself.",
    /* SyncKissOfDeath */ "The server asked us to slow down or stop (code %s).",
    /* SyncCheckFailed */ "The server's answer failed a check: %s.",
    /* CheckShort */ "it is too short",
    /* CheckNotServer */ "it is not a server's reply",
    /* CheckVersion */ "its version is unknown",
    /* CheckOriginate */ "it does not answer this request",
    /* CheckZeroTime */ "its timestamps are empty",
    /* SyncTooFarAhead */
    "The server's time is more than an hour away: %s ahead of this computer's clock.",
    /* SyncTooFarBehind */
    "The server's time is more than an hour away: %s behind this computer's clock.",
    /* SyncWholeHours */
    "A difference of whole hours: most likely the computer's time zone or its "
    "hardware-clock setting (local time or UTC) is wrong.",
    /* SyncNoRight */
    "No right to set the clock. Grant it once with: sudo setcap cap_sys_time+ep %s",
    /* SyncStopped */ "Periodic synchronization stopped: the server refused service (code %s).",
    /* NtsOption */
    "Authenticated time (NTS)",
    /* NtsOptionHint */
    "Only time nobody on the way can forge",
    /* NtsNotOffered */
    "The server offers no authenticated time.",
    /* NtsTimedOut */
    "The key exchange with the server did not finish in time.",
    /* NtsUntrusted */
    "The server's certificate is not from a trusted authority.",
    /* NtsNameMismatch */
    "The server's certificate is not made out to this name.",
    /* NtsClockOutsideCertificate */
    "The clock is outside the validity of the server's certificate. "
    "Set the clock once by hand or without NTS.",
    /* NtsTlsFailed */
    "The secure connection to the server failed.",
    /* NtsBadKeyExchange */
    "The server's key exchange could not be used.",
    /* NtsForged */
    "The answer failed its authentication and was not taken.",
    /* NtsWrongIdentifier */
    "The answer belongs to another request and was not taken.",
    /* NtsRefused */
    "The server refused the authentication.",
    /* NtsBadReply */
    "The server's answer is not a usable time.",
    /* ClockNotAuthorized */ "The system did not authorize setting the clock.",
    /* ClockAutomaticSync */
    "The system's time service sets the clock itself (automatic time synchronization is on).",
    /* ClockNotSet */ "The clock could not be set.",
    /* TimeServiceSynced */
    "A system time service is active and reports the clock as synchronized.",
    /* TimeServiceNotSynced */
    "A system time service is active; it does not report the clock as synchronized.",
    /* TimeServiceTipSynced */ " (system time service active, clock synchronized)",
    /* TimeServiceTipNotSynced */ " (system time service active, clock not synchronized)",
    /* DownloadCut */
    "The download of the server list broke off before its end and was not taken.\n"
    "Your server list stays as it was.",
    /* DownloadNotAList */
    "The downloaded file is not a server list (it may be the log-in page of a network) "
    "and was not taken.\nYour server list stays as it was.",
    /* DownloadNoServers */
    "The downloaded server list names no server and was not taken.\n"
    "Your server list stays as it was.",
    /* DataFolderMissing */
    "The settings folder is missing. Tidewell runs with its default settings and cannot "
    "save changes.\n\nFolder: ",
    /* SettingsNotSaved */
    "Your settings could not be saved. Check that the settings files may be written.\n\n"
    "Folder: ",
    /* AutostartNotWritten */
    "The autostart entry could not be written, so Tidewell will not start when you log in.\n\n"
    "Entry: ",
    /* AutostartNotRemoved */
    "The autostart entry could not be removed, so Tidewell will still start when you log "
    "in.\n\nEntry: ",
    /* NoTray */
    "Tidewell is running, but this desktop shows no notification area, so Tidewell has no "
    "icon.\n\nTo open the options, start Tidewell again.\nTo end Tidewell, run: kill ",
    /* NoBrowser */
    "No web browser could be started. The homepage is at:\n",
    /* OwnServer */ "Own server",
    /* BadServerName */
    "Not a server name: type a host name, an IPv4 address or an IPv6 address in brackets, "
    "optionally followed by :port.",
    /* SyncNoAnswerPort */ "The server did not answer (UDP port %s may be blocked).",
    /* SyncNotReady */ "The server is not synchronized yet.",
    /* CheckRootDistance */ "the server is too far from its reference clock (more than 1.5 s)",
    /* CheckNegativeDelay */ "its timestamps give a negative round trip",
    /* CheckTransmitEra */ "its transmit time lies before 1900",
    /* SyncLogUnreadable */
    "The log of clock steps could not be read. It stays as it is, and clock steps are not "
    "added to it while it cannot be read.\n\nFile: ",
    /* DownloadMetered */ "This connection is metered. Download the server list anyway?",
    /* HistoryPage */ "History",
    /* HistoryAxis */ "Correction",
    /* HistoryStepped */ "stepped",
    /* HistorySlewed */ "slewed",
    /* HistoryFailed */ "failed",
    /* HistoryEmpty */ "No synchronizations yet",
    /* HistoryUnreadable */ "The sync log cannot be read: %s",
    /* HistoryLastStep */ "Last step: %s",
    /* HistorySteps */ "Steps: %s",
    /* HistoryFailures */ "Failed syncs: %s",
    /* HistoryGains */ "gains about %s a day",
    /* HistoryLoses */ "loses about %s a day",
    /* HistorySteady */ "keeps time to within 1 ms a day",
    /* HistoryClock */ "This computer's clock %s.",
    /* HistoryNoDrift */ "The drift shows once there are three steps over at least a day.",
    /* HistoryDriftUnknown */ "drift not known yet",
    /* HistoryDateFormat */ "d MMM",
    /* HistoryDecimalPoint */ ".",
    // Gentle corrections
    /* ClockSteppedTip */ "Clock stepped by %s s",
    /* ClockSlewedTip */ "Clock slewed by %s s",
    // Whole texts
    /* TipNoRight */ "No right to set the clock: see Options",
    /* TipTooFar */ "The server's time is more than an hour away: see Options",
    /* TipSyncFailed */ "The last synchronization failed: see Options",
    /* BackgroundSyncFailed */ "Last synchronization failed",
    /* ServerNotAName */
    "The Server setting is not a server name: it is too long or holds a ';' or a control "
    "character. Choose another server.",
    /* NotAServerName */ "Not a server name",
    /* MailAskSendmail */
    "No mail program could show you this message first. Send it now, unseen, through this "
    "computer's mail system?\n\n",
    /* MailTo */ "To: ",
    /* MailSubject */ "Subject: ",
    /* MailNotHanded */
    "No mail program could take the message. To send it, write yourself:\n\n",
    /* DownloadRefused */
    "The server list could not be downloaded: the server refused the connection.\n"
    "Your server list stays as it was.",
    /* DownloadTimedOut */
    "The server list could not be downloaded: the server did not answer in time.\n"
    "Your server list stays as it was.",
    /* DownloadNameNotFound */
    "The server list could not be downloaded: the server's name was not found (is this "
    "computer online?).\nYour server list stays as it was.",
    /* DownloadNoAnswer */
    "The server list could not be downloaded: the server sent no valid answer.\n"
    "Your server list stays as it was.",
    /* DownloadFailed */
    "The server list could not be downloaded. Your server list stays as it was.\n\n",
    /* DownloadFailedStatus */ "The server list was not taken.",
    /* ImportList */ "&Import list...",
    /* ImportListHint */ "|Take a server list from a file",
    /* ImportListTitle */ "Import server list",
    /* ImportUnreadable */
    "The file could not be read and was not taken. Your server list stays as it was.\n\n",
    /* ImportTooLarge */
    "The file is larger than 1 MiB and was not taken.\nYour server list stays as it was.",
    /* ImportNotAList */
    "The file is not a server list and was not taken.\nYour server list stays as it was.",
    /* ImportNoServers */
    "The file names no server and was not taken.\nYour server list stays as it was.",
    /* ImportDone */ "Server list imported.\n%u servers were found.",
    /* AutostartNoFolder */
    "The autostart entry could not be written, so Tidewell will not start when you log in: "
    "neither XDG_CONFIG_HOME nor HOME names a folder for it.",
    // The server test, several servers at a time.
    /* TestProgress */ "Checking servers: %u of %u done",
    /* TestStop */ "&Cancel",
    /* TestStopHint */ "|Stop the test and report what it found so far",
    /* TestStopped */ "The test was stopped after %u of %u servers.\n\n",
    /* TestNoTimeOne */ "The following server answers ping but gives no time:\n\n",
    /* TestNoTimeMany */ "The following %u servers answer ping but give no time:\n\n",
    /* TestWithoutNts */ "Without authenticated time (NTS):\n\n",
    /* TestNothingToTest */ "The server list is empty: there is nothing to test.",
    /* TestAllFailed */
    "No server answered: is this computer offline?\n\n"
    "None of the servers tested (%u) gave the time, so none is offered for deletion.",
    /* TestAllFailedPing */ "\n%u of them answer ping: this network may block time queries.",
    /* TestDeleteAll */
    "This deletes every server of your list, and Tidewell then has no server to ask.\n"
    "Delete them all?",
    // Several servers agree before the clock moves.
    /* SourcesOption */ "Servers that must a&gree:",
    /* SourcesOptionHint */ "How many servers a sync asks; most must agree",
    /* AgreeNotConfirmed */ "Not confirmed: no other server answered.",
    /* AgreeServerOff */ "%s is %s off the other servers; the clock follows them.",
    /* AgreeNoMajority */ "The servers disagree, the clock was left alone: %s",
    /* AgreeOthersAgree */ "%u of %u other servers agree with it.",
    /* AgreeOthersDisagree */ "The other servers disagree with it: %s",
    /* AgreeTestDisagrees */ "disagrees with the others by %s",
};

// Same order and count as AddedEnglish, entry by entry. GetText(TAddedText) picks between the two
// arrays only by language_, so a text moved in one array but not the other shows the wrong message
// in one language. HistoryDateFormat and HistoryDecimalPoint are texts that differ by language in
// their format, not just in wording.
const char* const AddedGerman[] = {
    /* DownloadTooLarge */
    "Die heruntergeladene Serverliste ist gr\xF6\xDF" "er als 1 MiB und wurde nicht "
    "\xFC" "bernommen.\nIhre Serverliste bleibt unver\xE4" "ndert.",
    /* SyncNameNotResolved */ "Der Name des Servers l\xE4" "sst sich nicht aufl\xF6" "sen.",
    /* SyncNoAnswer */ "Der Server antwortet nicht (UDP-Port 123 ist vielleicht gesperrt).",
    /* SyncUnsynchronized */ "Der Server ist selbst nicht synchronisiert.",
    /* SyncKissOfDeath */ "Der Server bittet, seltener oder gar nicht mehr zu fragen (Code %s).",
    /* SyncCheckFailed */ "Die Antwort des Servers hat eine Pr\xFC" "fung nicht bestanden: %s.",
    /* CheckShort */ "sie ist zu kurz",
    /* CheckNotServer */ "sie ist keine Antwort eines Servers",
    /* CheckVersion */ "ihre Version ist unbekannt",
    /* CheckOriginate */ "sie geh\xF6" "rt nicht zu dieser Anfrage",
    /* CheckZeroTime */ "ihre Zeitstempel sind leer",
    /* SyncTooFarAhead */
    "Die Zeit des Servers weicht um mehr als eine Stunde ab: Sie geht der Uhr dieses "
    "Computers um %s vor.",
    /* SyncTooFarBehind */
    "Die Zeit des Servers weicht um mehr als eine Stunde ab: Sie geht der Uhr dieses "
    "Computers um %s nach.",
    /* SyncWholeHours */
    "Eine Abweichung um ganze Stunden: Wahrscheinlich ist die Zeitzone des Computers oder "
    "die Einstellung seiner Hardware-Uhr (Ortszeit oder UTC) falsch.",
    /* SyncNoRight */
    "Keine Berechtigung, die Uhr zu stellen. Einmalig erteilen mit: "
    "sudo setcap cap_sys_time+ep %s",
    /* SyncStopped */
    "Regelm\xE4\xDF" "ige Synchronisation angehalten: Der Server verweigert den Dienst (Code %s).",
    /* NtsOption */
    "Authentifizierte Zeit (NTS)",
    /* NtsOptionHint */
    "Nur Zeit, die unterwegs niemand f\xE4lschen kann",
    /* NtsNotOffered */
    "Der Server bietet keine authentifizierte Zeit an.",
    /* NtsTimedOut */
    "Der Schl\xFC" "sselaustausch mit dem Server wurde nicht rechtzeitig fertig.",
    /* NtsUntrusted */
    "Das Zertifikat des Servers stammt von keiner vertrauensw\xFC" "rdigen Stelle.",
    /* NtsNameMismatch */
    "Das Zertifikat des Servers ist nicht auf diesen Namen ausgestellt.",
    /* NtsClockOutsideCertificate */
    "Die Uhr liegt au\xDF" "erhalb der G\xFC" "ltigkeit des Serverzertifikats. "
    "Stellen Sie die Uhr einmal von Hand oder ohne NTS.",
    /* NtsTlsFailed */
    "Die sichere Verbindung zum Server ist fehlgeschlagen.",
    /* NtsBadKeyExchange */
    "Der Schl\xFC" "sselaustausch des Servers war nicht verwendbar.",
    /* NtsForged */
    "Die Antwort hat die Authentifizierung nicht bestanden und wurde verworfen.",
    /* NtsWrongIdentifier */
    "Die Antwort geh\xF6" "rt zu einer anderen Anfrage und wurde verworfen.",
    /* NtsRefused */
    "Der Server hat die Authentifizierung abgelehnt.",
    /* NtsBadReply */
    "Die Antwort des Servers ist keine verwendbare Zeit.",
    /* ClockNotAuthorized */ "Das System hat das Stellen der Uhr nicht erlaubt.",
    /* ClockAutomaticSync */
    "Der Zeitdienst des Systems stellt die Uhr selbst (automatische Zeitsynchronisation ist "
    "eingeschaltet).",
    /* ClockNotSet */ "Die Uhr konnte nicht gestellt werden.",
    /* TimeServiceSynced */
    "Ein Zeitdienst des Systems ist aktiv und meldet die Uhr als synchronisiert.",
    /* TimeServiceNotSynced */
    "Ein Zeitdienst des Systems ist aktiv; er meldet die Uhr nicht als synchronisiert.",
    /* TimeServiceTipSynced */ " (Systemzeitdienst aktiv, Uhr synchronisiert)",
    /* TimeServiceTipNotSynced */ " (Systemzeitdienst aktiv, Uhr nicht synchronisiert)",
    /* DownloadCut */
    "Der Download der Serverliste brach vor ihrem Ende ab und wurde nicht \xFC" "bernommen.\n"
    "Ihre Serverliste bleibt unver\xE4" "ndert.",
    /* DownloadNotAList */
    "Die heruntergeladene Datei ist keine Serverliste (vielleicht die Anmeldeseite eines "
    "Netzes) und wurde nicht \xFC" "bernommen.\nIhre Serverliste bleibt unver\xE4" "ndert.",
    /* DownloadNoServers */
    "Die heruntergeladene Serverliste nennt keinen Server und wurde nicht \xFC" "bernommen.\n"
    "Ihre Serverliste bleibt unver\xE4" "ndert.",
    /* DataFolderMissing */
    "Der Ordner der Einstellungen fehlt. Tidewell l\xE4" "uft mit den Standardeinstellungen "
    "und kann \xC4" "nderungen nicht speichern.\n\nOrdner: ",
    /* SettingsNotSaved */
    "Ihre Einstellungen konnten nicht gespeichert werden. Pr\xFC" "fen Sie, ob die "
    "Einstellungsdateien geschrieben werden d\xFC" "rfen.\n\nOrdner: ",
    /* AutostartNotWritten */
    "Der Autostart-Eintrag konnte nicht geschrieben werden, daher startet Tidewell nicht bei "
    "der Anmeldung.\n\nEintrag: ",
    /* AutostartNotRemoved */
    "Der Autostart-Eintrag konnte nicht entfernt werden, daher startet Tidewell weiterhin bei "
    "der Anmeldung.\n\nEintrag: ",
    /* NoTray */
    "Tidewell l\xE4" "uft, aber diese Arbeitsumgebung zeigt keinen Infobereich, daher hat "
    "Tidewell kein Symbol.\n\nUm die Optionen zu \xF6" "ffnen, starten Sie Tidewell "
    "erneut.\nUm Tidewell zu beenden, f\xFC" "hren Sie aus: kill ",
    /* NoBrowser */
    "Es konnte kein Webbrowser gestartet werden. Die Homepage finden Sie unter:\n",
    /* OwnServer */ "Eigener Server",
    /* BadServerName */
    "Kein Servername: Geben Sie einen Rechnernamen, eine IPv4-Adresse oder eine IPv6-Adresse "
    "in eckigen Klammern ein, wahlweise gefolgt von :Port.",
    /* SyncNoAnswerPort */ "Der Server antwortet nicht (UDP-Port %s ist vielleicht gesperrt).",
    /* SyncNotReady */ "Der Server ist noch nicht synchronisiert.",
    /* CheckRootDistance */
    "der Server ist zu weit von seiner Referenzuhr entfernt (mehr als 1,5 s)",
    /* CheckNegativeDelay */ "ihre Zeitstempel ergeben eine negative Laufzeit",
    /* CheckTransmitEra */ "ihre Sendezeit liegt vor 1900",
    /* SyncLogUnreadable */
    "Das Protokoll der Uhrkorrekturen lie\xDF sich nicht lesen. Es bleibt, wie es ist, und "
    "solange es sich nicht lesen l\xE4" "sst, werden keine Korrekturen eingetragen.\n\nDatei: ",
    /* DownloadMetered */
    "Diese Verbindung ist getaktet. Die Serverliste trotzdem herunterladen?",
    /* HistoryPage */ "Verlauf",
    /* HistoryAxis */ "Korrektur",
    /* HistoryStepped */ "gestellt",
    /* HistorySlewed */ "angeglichen",
    /* HistoryFailed */ "fehlgeschlagen",
    /* HistoryEmpty */ "Noch keine Synchronisierungen",
    /* HistoryUnreadable */ "Das Synchronisierungsprotokoll ist nicht lesbar: %s",
    /* HistoryLastStep */ "Letzte Korrektur: %s",
    /* HistorySteps */ "Korrekturen: %s",
    /* HistoryFailures */ "Fehlgeschlagen: %s",
    /* HistoryGains */ "geht am Tag etwa %s vor",
    /* HistoryLoses */ "geht am Tag etwa %s nach",
    /* HistorySteady */ "weicht am Tag weniger als 1 ms ab",
    /* HistoryClock */ "Die Uhr dieses Computers %s.",
    /* HistoryNoDrift */
    "Die Gangabweichung zeigt sich ab drei Korrekturen \xFC" "ber mindestens einen Tag.",
    /* HistoryDriftUnknown */ "Gangabweichung noch unbekannt",
    /* HistoryDateFormat */ "d.M.",
    /* HistoryDecimalPoint */ ",",
    // Gentle corrections
    /* ClockSteppedTip */ "Uhr um %s s gestellt",
    /* ClockSlewedTip */ "Uhr um %s s angeglichen",
    // Whole texts
    /* TipNoRight */ "Keine Berechtigung, die Uhr zu stellen: siehe Optionen",
    /* TipTooFar */ "Die Zeit des Servers weicht um mehr als eine Stunde ab: siehe Optionen",
    /* TipSyncFailed */ "Die letzte Synchronisation ist fehlgeschlagen: siehe Optionen",
    /* BackgroundSyncFailed */ "Letzte Synchronisation fehlgeschlagen",
    /* ServerNotAName */
    "Die Server-Einstellung ist kein Servername: Sie ist zu lang oder enth\xE4" "lt ein ';' "
    "oder ein Steuerzeichen. W\xE4" "hlen Sie einen anderen Server.",
    /* NotAServerName */ "Kein Servername",
    /* MailAskSendmail */
    "Kein Mailprogramm konnte Ihnen diese Nachricht vorher zeigen. Soll sie jetzt ungesehen "
    "\xFC" "ber das Mailsystem dieses Computers gesendet werden?\n\n",
    /* MailTo */ "An: ",
    /* MailSubject */ "Betreff: ",
    /* MailNotHanded */
    "Kein Mailprogramm konnte die Nachricht \xFC" "bernehmen. Um sie zu senden, schreiben Sie "
    "selbst:\n\n",
    /* DownloadRefused */
    "Die Serverliste konnte nicht heruntergeladen werden: Der Server hat die Verbindung "
    "abgelehnt.\nIhre Serverliste bleibt unver\xE4" "ndert.",
    /* DownloadTimedOut */
    "Die Serverliste konnte nicht heruntergeladen werden: Der Server hat nicht rechtzeitig "
    "geantwortet.\nIhre Serverliste bleibt unver\xE4" "ndert.",
    /* DownloadNameNotFound */
    "Die Serverliste konnte nicht heruntergeladen werden: Der Name des Servers wurde nicht "
    "gefunden (ist dieser Computer online?).\nIhre Serverliste bleibt unver\xE4" "ndert.",
    /* DownloadNoAnswer */
    "Die Serverliste konnte nicht heruntergeladen werden: Der Server hat keine g\xFC" "ltige "
    "Antwort gesendet.\nIhre Serverliste bleibt unver\xE4" "ndert.",
    /* DownloadFailed */
    "Die Serverliste konnte nicht heruntergeladen werden. Ihre Serverliste bleibt "
    "unver\xE4" "ndert.\n\n",
    /* DownloadFailedStatus */ "Die Serverliste wurde nicht \xFC" "bernommen.",
    /* ImportList */ "Liste &importieren...",
    /* ImportListHint */ "|Serverliste aus einer Datei \xFC" "bernehmen",
    /* ImportListTitle */ "Serverliste importieren",
    /* ImportUnreadable */
    "Die Datei lie\xDF sich nicht lesen und wurde nicht \xFC" "bernommen. Ihre Serverliste "
    "bleibt unver\xE4" "ndert.\n\n",
    /* ImportTooLarge */
    "Die Datei ist gr\xF6\xDF" "er als 1 MiB und wurde nicht \xFC" "bernommen.\n"
    "Ihre Serverliste bleibt unver\xE4" "ndert.",
    /* ImportNotAList */
    "Die Datei ist keine Serverliste und wurde nicht \xFC" "bernommen.\n"
    "Ihre Serverliste bleibt unver\xE4" "ndert.",
    /* ImportNoServers */
    "Die Datei nennt keinen Server und wurde nicht \xFC" "bernommen.\n"
    "Ihre Serverliste bleibt unver\xE4" "ndert.",
    /* ImportDone */ "Serverliste importiert.\n%u Server wurden gefunden.",
    /* AutostartNoFolder */
    "Der Autostart-Eintrag konnte nicht geschrieben werden, daher startet Tidewell nicht bei "
    "der Anmeldung: Weder XDG_CONFIG_HOME noch HOME nennt einen Ordner daf\xFC" "r.",
    // The server test, several servers at a time.
    /* TestProgress */ "Pr\xFC" "fe Server: %u von %u fertig",
    /* TestStop */ "&Abbrechen",
    /* TestStopHint */ "|Test abbrechen und bisherige Ergebnisse zeigen",
    /* TestStopped */ "Der Test wurde nach %u von %u Servern abgebrochen.\n\n",
    /* TestNoTimeOne */ "Der folgende Server antwortet auf Ping, liefert aber keine Zeit:\n\n",
    /* TestNoTimeMany */
    "Die folgenden %u Server antworten auf Ping, liefern aber keine Zeit:\n\n",
    /* TestWithoutNts */ "Ohne authentifizierte Zeit (NTS):\n\n",
    /* TestNothingToTest */ "Die Serverliste ist leer: Es gibt nichts zu testen.",
    /* TestAllFailed */
    "Kein Server hat geantwortet: Ist dieser Computer offline?\n\n"
    "Keiner der getesteten Server (%u) hat die Zeit geliefert, daher wird keiner zum "
    "L\xF6" "schen angeboten.",
    /* TestAllFailedPing */
    "\n%u davon antworten auf Ping: Dieses Netz sperrt vielleicht Zeitanfragen.",
    /* TestDeleteAll */
    "Damit werden alle Server Ihrer Liste gel\xF6" "scht, und Tidewell hat keinen Server "
    "mehr.\nAlle l\xF6" "schen?",
    // Several servers agree before the clock moves.
    /* SourcesOption */ "Server, die \xFC" "bereinstimmen &m\xFC" "ssen:",
    /* SourcesOptionHint */ "Anzahl gefragter Server; die Mehrheit muss \xFC" "bereinstimmen",
    /* AgreeNotConfirmed */ "Nicht best\xE4" "tigt: Kein anderer Server hat geantwortet.",
    /* AgreeServerOff */ "%s weicht um %s von den anderen Servern ab; die Uhr folgt ihnen.",
    /* AgreeNoMajority */ "Die Server sind sich uneins, die Uhr blieb unver\xE4" "ndert: %s",
    /* AgreeOthersAgree */ "%u von %u anderen Servern stimmen \xFC" "berein.",
    /* AgreeOthersDisagree */ "Die anderen Server weichen davon ab: %s",
    /* AgreeTestDisagrees */ "weicht um %s von den anderen ab",
};

// Every id has its entry in both languages, so no slot can be filled by accident.
static_assert(std::size(English) == TLocale::TextCount);
// A missing or extra entry stops the build here instead of shifting or overrunning Texts at run
// time. These checks compare counts only, not which id each entry is meant for.
static_assert(std::size(German) == TLocale::TextCount);
static_assert(std::size(AddedEnglish) == kAddedCount);
static_assert(std::size(AddedGerman) == kAddedCount);

// A language number is a position in these two arrays: 0 is English and 1 is German. SetLanguage
// accepts only those two numbers, and GetText(TAddedText) indexes AddedLanguages with the stored
// number. Adding a language needs an entry in both arrays and a wider check in SetLanguage.
const char* const* const Languages[] = {English, German};
const char* const* const AddedLanguages[] = {AddedEnglish, AddedGerman};

// The one shared empty text. Every null slot of Texts, and every out-of-range added-text lookup,
// returns this pointer, so callers never receive a null from those paths.
constexpr char kEmptyText[] = "";

}  // namespace

// EmptyText is set in the initializer list, before the body runs SetLanguage(0). This order is
// needed because SetLanguage stores EmptyText into every null slot. Done the other way round,
// those slots would take an unset pointer.
TLocale::TLocale() : EmptyText(kEmptyText) { SetLanguage(0); }

// Returns 0 on success and -1 for any language number other than 0 or 1. On -1 nothing changes:
// Texts and language_ keep the previous language. For example, SetLanguage(2) after SetLanguage(1)
// leaves German in place.
int TLocale::SetLanguage(int language) {
  if (language != 0 && language != 1) return -1;
  const char* const* source = Languages[language];
  // Copies only pointers to the static literals, never the characters. Each null becomes
  // EmptyText, so GetText(int) returns null only for an id outside 0..TextCount-1, never for a
  // valid id.
  for (int id = 0; id < TextCount; ++id) Texts[id] = source[id] ? source[id] : EmptyText;
  language_ = language;
  return 0;
}

// Returns null for a negative id or an id of TextCount or more, and otherwise the pointer stored
// by the last successful SetLanguage. The pointer refers to static storage and stays valid after a
// later language change, though it still points at the old language's text.
const char* TLocale::GetText(int id) const {
  if (id < 0 || id >= TextCount) return nullptr;
  return Texts[id];
}

// Writes the text into s and returns s itself, so a call can sit inside an expression. An
// out-of-range id, where GetText returns null, leaves s empty instead of failing.
std::string& TLocale::CopyText(int id, std::string& s) const {
  const char* text = GetText(id);
  s.assign(text ? text : "");
  return s;
}

// Unlike GetText(int), an out-of-range value here yields the empty text, not null. A valid value
// reads straight from the current language's added array; nothing is copied beforehand, and the
// entries are never null.
const char* TLocale::GetText(TAddedText id) const {
  const int index = static_cast<int>(id);
  if (index < 0 || index >= kAddedCount) return EmptyText;
  return AddedLanguages[language_][index];
}

namespace {

// Copies text, putting the numbers in place of its "%u" marks in turn. A "%%"
// is copied whole so that its second "%" never starts a mark; every other "%"
// and any mark left over once the numbers run out stays as it is.
std::string FormatNumbers(std::string_view text, const unsigned* numbers, int count) {
  // The result is built as a fresh string, so text may point into any buffer, including one the
  // caller later changes.
  std::string out;
  // A size hint only: ten characters per number covers every decimal digit of a 32-bit unsigned.
  // Each "%u" replaced also drops two characters, so the string rarely needs to grow.
  out.reserve(text.size() + 10 * static_cast<std::size_t>(count));
  // Index of the next number to use. Marks are filled strictly left to right, so the first "%u"
  // always takes numbers[0].
  int next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // At the last character the lookahead is '\0'. A lone trailing '%' then matches neither case
    // and is copied as it is.
    const char following = i + 1 < text.size() ? text[i + 1] : '\0';
    // A "%u" found after all numbers are used is not replaced. For example, FormatU("%u of %u", 7)
    // gives "7 of %u".
    if (c == '%' && following == 'u' && next < count) {
      out += std::to_string(numbers[next++]);
      // Skips the 'u' so it is not copied after the number.
      ++i;
    } else if (c == '%' && following == '%') {
      // Both characters go out unchanged, so the result still holds "%%", not "%". The skip below
      // matters for "%%u": without it the second '%' would join with the 'u' and take a number.
      out += "%%";
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Fills the first "%u" of text with first. For example, "%u servers were found." with 4 gives "4
// servers were found.".
std::string FormatU(std::string_view text, unsigned first) {
  return FormatNumbers(text, &first, 1);
}

// Fills the first two "%u" marks in order: FormatU("Checking server %u of %u (", 3, 12) gives
// "Checking server 3 of 12 (". Any third mark stays as it is.
std::string FormatU(std::string_view text, unsigned first, unsigned second) {
  const unsigned numbers[] = {first, second};
  return FormatNumbers(text, numbers, 2);
}

namespace {

// Unicode code points of the bytes 0x80..0x9F in Windows-1252. The five bytes
// the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the
// C1 control of the same number, so that every byte survives a round trip.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

// Bytes outside 0x80..0x9F are returned unchanged as code points. This matches the code page,
// whose remaining bytes equal the code points of the same number. For example, byte 0xE4 gives
// U+00E4.
char32_t Cp1252ToCodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

// The Windows-1252 byte of a code point, or '?' when the code page has none.
char CodePointToCp1252(char32_t cp) {
  // Code points below 0x80 and in 0xA0..0xFF map to the byte of the same number. Everything else
  // must be found in the table.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  // A linear search over the 32 table entries. Because the five undefined bytes map to their own
  // C1 controls, U+0081 returns byte 0x81. Other C1 controls not in the table, such as U+0085,
  // fall through to '?'.
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == cp) return static_cast<char>(0x80 + i);
  }
  // Any code point the code page lacks becomes one '?'. This includes anything from a four-byte
  // UTF-8 sequence, so several characters may fold into the same byte and cannot be told apart
  // afterwards.
  return '?';
}

// Writes cp as UTF-8 with one, two or three bytes. The three-byte branch relies on cp staying
// below U+10000, which holds for every value Cp1252ToCodePoint can return.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // The lead byte carries the top five bits. For example, U+00E4 has cp >> 6 = 3, giving 0xC3.
    out += static_cast<char>(0xC0 | (cp >> 6));
    // The low six bits go into a continuation byte: 0xE4 & 0x3F = 0x24, giving 0xA4. So U+00E4
    // becomes C3 A4.
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Every code point of the code page lies below U+10000.
    out += static_cast<char>(0xE0 | (cp >> 12));
    // The middle six bits of the code point. For example, U+2030 gives E2, then (0x2030 >> 6) &
    // 0x3F = 0 giving 0x80 here, then 0xB0.
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    // The low six bits: 0x2030 & 0x3F = 0x30, giving 0xB0.
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Returns a copy of the same length in which every byte below 0x20, and 0x7F, is replaced by '?'.
// This covers tab and newline too: "a\tb" becomes "a?b". Bytes from 0x80 up are kept, so the
// result can still hold code page or UTF-8 text.
std::string PrintableText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast to unsigned char keeps bytes 0x80 and above from reading as negative. Without it,
    // they would pass the < 0x20 test and be replaced.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// Converts every byte, including the five undefined ones, to a code point. Utf8ToCp1252 therefore
// gives back the original bytes for any input, making the pair a lossless round trip in this
// direction.
std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  // A hint only: each byte becomes one to three UTF-8 bytes, so a long run of high bytes can still
  // grow the string past this reservation.
  out.reserve(text.size() + text.size() / 2);
  // The cast to unsigned char makes bytes 0x80..0xFF index the table correctly, instead of being
  // sign-extended into huge code points.
  for (const char c : text) AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

// Decodes UTF-8 and turns each code point into one code page byte. The output never has more bytes
// than the input: each valid sequence gives one byte, and each broken one gives one '?' for the
// bytes it consumed.
std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // ASCII bytes are copied through one for one, including control characters and NUL.
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte, which
    // rules out overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    int length = 0;
    // The default range for the second byte is that of any continuation byte, 0x80..0xBF. The
    // cases below narrow it for particular lead bytes.
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp = 0;
    // Leads 0xC0 and 0xC1 are left out, since they could only start overlong forms of ASCII. Like
    // 0x80..0xBF and 0xF5..0xFF, they keep length 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
      // After E0 the second byte must be at least A0, which rules out overlong three-byte forms.
      // For example, E0 80 80 fails at the 80: it gives '?' and resumes at that byte. That byte is
      // itself an invalid lead, so the whole input gives three '?'.
      if (lead == 0xE0) low = 0xA0;
      // After ED the second byte must not exceed 9F, which keeps the code point out of the
      // surrogate range starting at U+D800.
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
      // After F0 the second byte must be at least 90, which rules out overlong four-byte forms
      // below U+10000.
      if (lead == 0xF0) low = 0x90;
      // After F4 the second byte must not exceed 8F, which keeps the code point at or below
      // U+10FFFF.
      if (lead == 0xF4) high = 0x8F;
    }
    // An invalid sequence becomes one '?' for its longest valid beginning, and
    // reading goes on at the first byte that broke it.
    std::size_t used = 1;
    // An invalid lead byte starts out incomplete, so the loop is skipped, used stays 1, and that
    // single byte becomes '?'.
    bool complete = length > 0;
    for (int k = 1; complete && k < length; ++k) {
      // Input that ends inside a sequence marks it incomplete. The bytes read so far become one
      // '?', so a trailing lone C3 gives "?".
      if (i + used >= text.size()) {
        complete = false;
        break;
      }
      const auto next = static_cast<unsigned char>(text[i + used]);
      // Only the second byte has the narrowed range; the third and fourth always take 0x80..0xBF.
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      // On a bad byte, used is not advanced past it, so that byte is read again as a new lead. For
      // example, E2 82 41 gives '?' for E2 82, then 'A' for the 41.
      if (next < lo || next > hi) {
        complete = false;
        break;
      }
      // Adds six more bits per continuation byte. For example, C3 A4 gives (3 << 6) | 0x24 = 0xE4,
      // which maps to the byte E4.
      cp = (cp << 6) | (next & 0x3F);
      ++used;
    }
    // A complete sequence still gives '?' when the code page has no byte for its code point. An
    // incomplete one gives exactly one '?', whatever its length.
    out += complete ? CodePointToCp1252(cp) : '?';
    // Advances by the bytes consumed: the whole sequence, or its valid beginning when it broke.
    // The byte that broke it is then read at the next turn.
    i += used;
  }
  return out;
}
