/*
 * Runs one sync over several time servers and turns its outcome into words. AskAgreedTime asks
 * every query, passes the sound answers to SelectAgreement, maps the selection's indices back to
 * server positions and sets the clock at most once, by the agreed offset. The note functions then
 * read the filled TAgreedTime. AgreementNote, OthersNote and OffsetText use the locale's words and
 * decimal point. AgreementFailureCode and AgreementDetail write plain text for the log, always
 * with '.' as the decimal point. Servers and Answers share their indices, and the Server is at 0.
 */
#include "net/AgreedTime.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "net/Sntpsend.h"
#include "net/SyncReason.h"

namespace {

TSourceAnswer SourceOf(const std::string& server, const TTimeAnswer& answer) {
  return SourceOfSample(server, answer.Sample, answer.Nts);
}

bool Sound(const std::optional<TTimeAnswer>& answer) { return answer && answer->Ok; }

// A table text with two "%s" marks: each value goes in as data.
std::string FillTwo(const char* text, const std::string& first, const std::string& second) {
  const std::string pattern(text);
  const std::size_t at = pattern.find("%s");
  if (at == std::string::npos) return pattern;
  // Only the first mark is searched here and the rest goes through FillText, so a "%s" inside
  // first is copied as it is and never read as a mark.
  return pattern.substr(0, at) + first + FillText(pattern.substr(at + 2).c_str(), second);
}

// Seconds with three decimals and a sign, '.' whatever the C locale says.
std::string PlainSeconds(double seconds) {
  char text[400];
  // to_chars ignores the C locale: 2.0044 gives "2.004" and then "+2.004", while -0.5 keeps its
  // own sign as "-0.500".
  const auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3).ptr;
  std::string s(text, end);
  if (s.front() != '-') s.insert(s.begin(), '+');
  return s;
}

}  // namespace

bool TAgreedTime::NotConfirmed(int sources) const {
  return sources > 1 && Agreement.Kind == TAgreement::TKind::Single;
}

std::optional<double> TAgreedTime::ServerOff() const {
  if (Agreement.Kind != TAgreement::TKind::Majority) return std::nullopt;
  for (const TOutlier& outlier : Agreement.Outliers) {
    // Index 0 is the Server, because AskAgreedTime has already mapped the outlier indices back to
    // positions in Servers.
    if (outlier.Index == 0) return outlier.Off;
  }
  return std::nullopt;
}

TAgreedTime AskAgreedTime(const std::vector<TTimeQuery>& queries, const TCancel* cancel) {
  TAgreedTime sync;
  // With no queries the result stays default, with empty Servers and Answers and nothing asked.
  if (queries.empty()) return sync;
  const TTimeQuery& first = queries.front();
  for (const TTimeQuery& query : queries) sync.Servers.push_back(query.Server);
  if (queries.size() == 1) {
    sync.Answers.emplace_back(AskTimeServer(first, cancel));
  } else {
    // Nothing is set until the answers have been weighed against each other.
    std::vector<TTimeQuery> asked = queries;
    // The copies lose SyncTime so that no single query moves the clock, while first, read from the
    // caller's queries, still says whether the agreed offset is applied.
    for (TTimeQuery& query : asked) query.SyncTime = false;
    sync.Answers = AskTimeServers(asked, asked.size(), cancel);
  }

  std::vector<TSourceAnswer> sources;
  std::vector<std::size_t> from;  // the server of each source
  // sources keeps only sound answers, so SelectAgreement's indices count those alone, and from
  // maps them back to servers. For example, if answers 0 and 2 are sound, source 1 maps to server
  // 2.
  for (std::size_t i = 0; i < sync.Answers.size(); ++i) {
    if (!Sound(sync.Answers[i])) continue;
    sources.push_back(SourceOf(sync.Servers[i], *sync.Answers[i]));
    from.push_back(i);
  }
  sync.Agreement = SelectAgreement(sources, first.Nts);
  for (std::size_t& index : sync.Agreement.Agreeing) index = from[index];
  for (TOutlier& outlier : sync.Agreement.Outliers) outlier.Index = from[outlier.Index];

  const std::optional<TTimeAnswer>& server = sync.Answers.front();
  // A lone query, or a selection that followed nothing, reports the Server's own answer, or
  // NoAnswer when it was cut short.
  if (queries.size() == 1 || !sync.Agreement.Followed()) {
    if (server) sync.Result = *server;
    if (!server) sync.Result.Failure.Fault = TSntpFault::NoAnswer;
    if (sync.Agreement.Kind == TAgreement::TKind::NoMajority) {
      // The disagreement is why nothing was set, whatever became of the Server's own query.
      sync.Result.NtsFailure = TNtsFailure::None;
      sync.Result.Failure = TSntpFailure();
    }
    return sync;
  }
  // The Server names the result when it agrees; otherwise the first agreeing server does. Its
  // answer is then given the agreed offset, a cleared failure and no clock action before the one
  // possible set.
  const std::size_t named = sync.Agreement.Agrees(0) ? 0 : sync.Agreement.Agreeing.front();
  sync.Named = named;
  sync.Result = *sync.Answers[named];
  sync.Result.Sample.Offset = sync.Agreement.Offset;
  sync.Result.Failure = TSntpFailure();
  sync.Result.ClockAction = TClockAction::None;
  if (first.SyncTime) {
    sync.Result.ClockAction =
        SetClockByOffset(sync.Agreement.Offset, first.MaxSyncDiff, sync.Result.Failure);
  }
  return sync;
}

std::string OffsetText(const TLocale& locale, double seconds) {
  // The value is rounded to whole milliseconds first, so 59.9996 s becomes 60000 ms and is shown
  // through HoursText instead of as seconds.
  const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000.0));
  const std::string sign = ms < 0 ? "-" : "+";
  if (std::llabs(ms) >= 60000) return sign + HoursText(ms);
  // The sign comes from the rounded ms and PlainSeconds' own sign is dropped, so -0.0004 shows as
  // "+0.000 s" and never "-0.000".
  std::string text = PlainSeconds(seconds).substr(1);
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, locale.GetText(TAddedText::HistoryDecimalPoint));
  return sign + text + " s";
}

std::string AgreementNote(const TLocale& locale, const TAgreedTime& sync, int sources) {
  if (sync.Agreement.Kind == TAgreement::TKind::NoMajority) {
    std::string list;
    for (const TOutlier& outlier : sync.Agreement.Outliers) {
      if (!list.empty()) list += ", ";
      list += PrintableText(sync.Servers[outlier.Index]) + " " + OffsetText(locale, outlier.Off);
    }
    return FillText(locale.GetText(TAddedText::AgreeNoMajority), list);
  }
  if (const auto off = sync.ServerOff()) {
    return FillTwo(locale.GetText(TAddedText::AgreeServerOff), PrintableText(sync.Servers[0]),
                   OffsetText(locale, *off));
  }
  if (sync.NotConfirmed(sources)) return locale.GetText(TAddedText::AgreeNotConfirmed);
  return {};
}

std::string OthersNote(const TLocale& locale, const TAgreedTime& sync) {
  if (sync.Answers.empty() || !Sound(sync.Answers[0])) return {};
  const TSourceAnswer server = SourceOf(sync.Servers[0], *sync.Answers[0]);
  unsigned others = 0, agreeing = 0;
  std::string list;
  for (std::size_t i = 1; i < sync.Answers.size(); ++i) {
    if (!Sound(sync.Answers[i])) continue;
    const TSourceAnswer other = SourceOf(sync.Servers[i], *sync.Answers[i]);
    // With NTS on a plain answer does not count (none comes: every query is authenticated).
    if (server.Authenticated && !other.Authenticated) continue;
    ++others;
    // Overlapping intervals count as agreeing. Every other server is listed with the Server's
    // offset minus its own.
    if (IntervalsOverlap(server, other)) {
      ++agreeing;
      continue;
    }
    if (!list.empty()) list += ", ";
    list += PrintableText(other.Server) + " " + OffsetText(locale, server.Offset - other.Offset);
  }
  if (others == 0) return {};
  // The count is shown when no server disagreed, or when the followed majority includes the Server
  // even though some did.
  if (list.empty() || (sync.Agreement.Kind == TAgreement::TKind::Majority && sync.Agreement.Agrees(0)))
    return FormatU(locale.GetText(TAddedText::AgreeOthersAgree), agreeing, others);
  return FillText(locale.GetText(TAddedText::AgreeOthersDisagree), list);
}

std::string AgreementFailureCode(const TAgreedTime& sync) {
  return sync.Agreement.Kind == TAgreement::TKind::NoMajority ? "no-majority" : "";
}

std::string AgreementDetail(const TAgreedTime& sync) {
  // A single server has no agreement to report.
  if (sync.Servers.size() < 2) return {};
  const TAgreement& agreement = sync.Agreement;
  std::string detail;
  if (agreement.Kind == TAgreement::TKind::NoMajority) {
    for (const TOutlier& outlier : agreement.Outliers) {
      if (!detail.empty()) detail += ", ";
      detail += sync.Servers[outlier.Index] + " " + PlainSeconds(outlier.Off) + " s";
    }
    return detail;
  }
  if (!agreement.Followed()) return {};
  // For example, "agreed 3 of 4, b off +2.000 s"; server names go into the log unfiltered.
  detail = "agreed " + std::to_string(agreement.Agreeing.size()) + " of " +
           std::to_string(agreement.Counted);
  for (const TOutlier& outlier : agreement.Outliers)
    detail += ", " + sync.Servers[outlier.Index] + " off " + PlainSeconds(outlier.Off) + " s";
  return detail;
}
