// Agreement among time servers, without any I/O: several servers' answers go
// in, the largest set whose time intervals overlap comes out (Marzullo's
// sweep over the intervals' edges), with whether it is a strict majority of
// the servers that answered, the offset the clock follows, and how far each
// server outside the set is off. A server's interval is its offset plus and
// minus the most its answer can be wrong by: half the round trip, the root
// distance it states (root delay / 2 + root dispersion) and a small floor for
// the clocks' precision and the time between the answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "net/SntpCore.h"

// What the floor of every interval's half width covers (seconds): reading the
// clocks, the drift of the local clock over the few seconds the answers take,
// and servers on the local network whose stated root distance is nearly nil.
inline constexpr double kAgreementFloor = 0.010;

// One server's answer.
struct TSourceAnswer {
  std::string Server;  // the name asked
  double Offset = 0;   // the server's time minus the local clock, seconds
  double Delay = 0;    // round trip, seconds
  double RootDelay = 0, RootDispersion = 0;  // as the server states them, seconds
  bool Authenticated = false;                // came over NTS
};

// A sound answer's sample as the selection weighs it.
TSourceAnswer SourceOfSample(const std::string& server, const TSntpSample& sample, bool authenticated);

// Half the width of an answer's interval: Delay / 2 + RootDelay / 2 +
// RootDispersion + kAgreementFloor (negative parts count as 0).
double AgreementRadius(const TSourceAnswer& answer);
// Whether the two answers' intervals overlap (touching counts): they agree.
bool IntervalsOverlap(const TSourceAnswer& a, const TSourceAnswer& b);

// A server outside the agreeing set, and how far off it is (seconds).
struct TOutlier {
  std::size_t Index = 0;  // into the answers
  double Off = 0;         // Majority: its offset minus the chosen one; NoMajority: its offset
};

struct TAgreement {
  enum class TKind {
    None,        // no answer counts: nothing to follow
    Single,      // one answer counts: it is followed, not confirmed by another
    Majority,    // more than half of the answers that count overlap: they are followed
    NoMajority,  // no set of more than half overlaps: nothing is followed
  };
  TKind Kind = TKind::None;
  std::size_t Counted = 0;            // the answers that count
  std::vector<std::size_t> Agreeing;  // indices into the answers, in their order (Single: the one)
  std::vector<TOutlier> Outliers;     // Majority: counted answers outside the set; NoMajority: all counted
  double Offset = 0;                  // Single, Majority: what the clock follows (the set's median offset)

  bool Followed() const { return Kind == TKind::Single || Kind == TKind::Majority; }
  bool Agrees(std::size_t index) const;  // index is in the agreeing set
};

// Selects among answers. With ntsOnly only authenticated answers count (plain
// ones are never mixed in); otherwise all do. Intervals are closed: two that
// only touch overlap. Of two equally large overlapping sets, the one with the
// narrower intervals in sum wins, then the one with the lower offsets. Pure.
TAgreement SelectAgreement(const std::vector<TSourceAnswer>& answers, bool ntsOnly);

// The server test's use of it: the answers that disagree with the majority of
// all answers (each with how far it is off the majority's offset); empty when
// there is no majority to disagree with. Pure.
std::vector<TOutlier> DisagreeingServers(const std::vector<TSourceAnswer>& answers, bool ntsOnly);
