// Plain-language reasons: turns what a synchronization reported (the client's
// TSntpFailure) into one sentence in the user's language, as Windows-1252
// bytes like every text of the table.
#pragma once

#include <string>

#include "locale/Locale.h"
#include "net/Nts.h"
#include "net/Sntpsend.h"

// The reason for a failure; "" when there is none. helperPath is the set-time
// helper that a refused clock set names in its one line on how to grant the right.
std::string SyncFailureText(const TLocale& locale, const TSntpFailure& failure,
                            const std::string& helperPath);

// Why an authenticated query gave no time; "" for None. The reply checks and
// the clock guard of an authentic answer speak through SyncFailureText.
std::string NtsFailureText(const TLocale& locale, TNtsFailure failure);

// Why an authenticated sync gave no time or did not set the clock, from what
// TNtsClient::GetNTP returned and its SntpFailure: an authentic answer that
// failed the reply checks, and the clock guard, give the same reasons as a
// plain sync; "" when it did what was asked.
std::string NtsSyncFailureText(const TLocale& locale, TNtsFailure failure,
                               const TSntpFailure& sntpFailure, const std::string& helperPath);

// A short form of the reason NtsSyncFailureText gives, for the tray tooltip
// where the whole one does not fit: "No right to set the clock: see Options",
// the clock too far off, or that the last synchronization failed; "" when it
// did what was asked.
std::string NtsSyncFailureBrief(const TLocale& locale, TNtsFailure failure,
                                const TSntpFailure& sntpFailure);

// A status text followed by the reason (when there is one), set apart by a dash.
std::string WithReason(const std::string& text, const std::string& reason);

// A difference in whole milliseconds as "h:mm:ss" (its magnitude, cut to the second).
std::string HoursText(std::int64_t ms);

// True when a difference lies within a minute of a whole, non-zero number of
// hours (a wrong zone or hardware-clock setting, not a drifting clock).
bool WholeHours(std::int64_t ms);

// A table text with its "%s" mark (the first one) replaced by value. The
// value goes in as data: nothing in it is read as a mark.
std::string FillText(const char* text, const std::string& value);

// What a sync did to the clock, for the tray tooltip: "Clock slewed by
// +0.200 s" or "Clock stepped by -10.000 s" (the offset to the millisecond,
// with the language's decimal point); "" when it did not correct the clock.
std::string ClockCorrectionText(const TLocale& locale, TClockAction action, double offsetSeconds);

// A short code for a sync that set nothing, for the step log ("no-answer",
// "too-far", "nts-tls", ...): from what TNtsClient::GetNTP returned (None for a
// plain sync) and the SNTP failure; "not-set" when neither names a fault.
std::string SyncFailureCode(TNtsFailure ntsFailure, const TSntpFailure& failure);
