// The sync that may set the clock, asked of several servers at once: every
// query goes through the one pipeline (AskTimeServers) without setting the
// clock, the answers go to the selection of net/Agreement.h, and the clock is
// set once, by the offset the agreeing servers give. One query alone is the
// single-server sync of before: asked once, the clock set by its answer.
// Beside it the words a sync's outcome is told in (tooltip, status bar, step
// log), in the user's language as Windows-1252 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "locale/Locale.h"
#include "net/Agreement.h"
#include "net/TimeQuery.h"

class TCancel;

// What a sync of several servers came to.
struct TAgreedTime {
  std::vector<std::string> Servers;                // as asked, the Server first
  std::vector<std::optional<TTimeAnswer>> Answers;  // one per server (nullopt: cut short)
  // Over the sound answers; its indices are those of Servers.
  TAgreement Agreement;
  // What the sync did, as one answer: the agreeing answer it names (the
  // Server's when the Server agrees) with the offset the clock followed and
  // what setting the clock did; the Server's own answer when nothing was
  // followed (without its failure when the servers disagreed: that is why).
  TTimeAnswer Result;
  std::size_t Named = 0;  // the server whose answer Result is

  // One answer was followed alone although sources (the setting) asked for
  // confirmation: no other server answered, or none could be asked.
  bool NotConfirmed(int sources) const;
  // The Server gave a sound answer but lies outside the agreeing set that was followed.
  std::optional<double> ServerOff() const;
};

// Asks queries (the Server first) at once and sets the clock when
// queries[0].SyncTime by the chosen offset, within queries[0].MaxSyncDiff;
// with NTS on (queries[0].Nts) only authenticated answers count. Blocks until
// every query has ended or cancel fired.
TAgreedTime AskAgreedTime(const std::vector<TTimeQuery>& queries, const TCancel* cancel);

// An offset as the notes show it: "+2.004 s" below a minute, "+0:20:00" from
// there on (the decimal point of the language).
std::string OffsetText(const TLocale& locale, double seconds);

// The note about agreement for the tooltip and for the status after
// "Adjust clock": the Server off the others, no majority (with every
// server's offset), or not confirmed (only when sources > 1); "" when there
// is nothing to say.
std::string AgreementNote(const TLocale& locale, const TAgreedTime& sync, int sources);

// For "Get time": how many of the other servers agree with the Server, or
// how far the Server is off each of those that do not; "" when no other
// server gave a sound answer or the Server gave none.
std::string OthersNote(const TLocale& locale, const TAgreedTime& sync);

// The step log's short reason for a sync that agreement stopped ("no-majority"),
// or "" when agreement stopped nothing; and the servers with their offsets in
// plain words ("a +1200.000 s, b +2.000 s"), for the log's detail.
std::string AgreementFailureCode(const TAgreedTime& sync);
std::string AgreementDetail(const TAgreedTime& sync);
