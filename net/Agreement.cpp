/*
 * Decides which time servers agree. Each answer becomes the closed interval offset ±
 * AgreementRadius, and SelectAgreement sweeps the sorted interval edges to find where the most
 * intervals overlap. Where several stretches tie, it keeps the set with the smallest summed
 * radius. The result is Single, Majority (the clock follows the set's median offset) or
 * NoMajority. DisagreeingServers keeps outliers only for a Majority.
 */
#include "net/Agreement.h"

#include <algorithm>
#include <cmath>

double AgreementRadius(const TSourceAnswer& answer) {
  auto part = [](double value) { return value > 0 ? value : 0.0; };
  // Example: Delay 0.04, RootDelay 0.02 and RootDispersion 0.005 give 0.02 + 0.01 + 0.005 + 0.010
  // = 0.045 seconds.
  return part(answer.Delay) / 2 + part(answer.RootDelay) / 2 + part(answer.RootDispersion) +
         kAgreementFloor;
}

bool IntervalsOverlap(const TSourceAnswer& a, const TSourceAnswer& b) {
  // The `<=` makes intervals that only touch count as agreeing.
  return std::abs(a.Offset - b.Offset) <= AgreementRadius(a) + AgreementRadius(b);
}

bool TAgreement::Agrees(std::size_t index) const {
  return std::find(Agreeing.begin(), Agreeing.end(), index) != Agreeing.end();
}

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // Only called with a Majority set: more than half of at least two answers, so n is at least 2.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

TAgreement SelectAgreement(const std::vector<TSourceAnswer>& answers, bool ntsOnly) {
  TAgreement result;
  std::vector<std::size_t> counted;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!ntsOnly || answers[i].Authenticated) counted.push_back(i);
  }
  result.Counted = counted.size();
  if (counted.empty()) return result;
  if (counted.size() == 1) {
    result.Kind = TAgreement::TKind::Single;
    result.Agreeing = counted;
    result.Offset = answers[counted.front()].Offset;
    return result;
  }

  // The sweep: every interval's edges in order, a start before an end at the
  // same point (closed intervals), the depth counting the intervals open.
  struct Edge {
    double at;
    int step;  // +1 start, -1 end
  };
  std::vector<Edge> edges;
  for (const std::size_t i : counted) {
    const double r = AgreementRadius(answers[i]);
    edges.push_back({answers[i].Offset - r, +1});
    edges.push_back({answers[i].Offset + r, -1});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    // At equal points starts sort first, so touching intervals are both open at that point.
    return a.at < b.at || (a.at == b.at && a.step > b.step);
  });
  // Each stretch where the depth is at its greatest gives one candidate set:
  // the intervals that cover the whole stretch.
  int depth = 0, best = 0;
  std::vector<std::pair<double, double>> stretches;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    depth += edges[e].step;
    // Only a start can raise the depth. A start is never the last edge, because its own end lies
    // at least 2 × kAgreementFloor later, so edges[e + 1] exists.
    if (edges[e].step < 0) continue;
    if (depth > best) {
      best = depth;
      stretches.clear();
    }
    // The depth stays constant from this start to the next edge. Stretches arrive in ascending
    // order.
    if (depth == best) stretches.emplace_back(edges[e].at, edges[e + 1].at);
  }
  std::vector<std::size_t> chosen;
  double chosenWidth = 0;
  for (const auto& [from, to] : stretches) {
    std::vector<std::size_t> members;
    double width = 0;
    for (const std::size_t i : counted) {
      const double r = AgreementRadius(answers[i]);
      // Only intervals covering the whole stretch belong to its set.
      if (answers[i].Offset - r <= from && answers[i].Offset + r >= to) {
        members.push_back(i);
        width += r;
      }
    }
    // The strict `<` keeps the earlier, lower stretch when widths tie.
    if (chosen.empty() || width < chosenWidth) {
      chosen = std::move(members);
      chosenWidth = width;
    }
  }

  // With 4 answers counted, 2 agreeing give 4 ≤ 4, which is NoMajority. With 5 answers counted, 3
  // agreeing give 6 > 5, which is a Majority.
  if (2 * chosen.size() <= counted.size()) {
    result.Kind = TAgreement::TKind::NoMajority;
    for (const std::size_t i : counted) result.Outliers.push_back({i, answers[i].Offset});
    return result;
  }
  result.Kind = TAgreement::TKind::Majority;
  result.Agreeing = chosen;
  std::vector<double> offsets;
  for (const std::size_t i : chosen) offsets.push_back(answers[i].Offset);
  result.Offset = Median(offsets);
  for (const std::size_t i : counted) {
    // Off is measured from the median, not from the answer's raw offset.
    if (!result.Agrees(i)) result.Outliers.push_back({i, answers[i].Offset - result.Offset});
  }
  return result;
}

std::vector<TOutlier> DisagreeingServers(const std::vector<TSourceAnswer>& answers, bool ntsOnly) {
  const TAgreement agreement = SelectAgreement(answers, ntsOnly);
  return agreement.Kind == TAgreement::TKind::Majority ? agreement.Outliers
                                                       : std::vector<TOutlier>{};
}

TSourceAnswer SourceOfSample(const std::string& server, const TSntpSample& sample, bool authenticated) {
  TSourceAnswer source;
  source.Server = server;
  source.Offset = sample.Offset;
  source.Delay = sample.Delay;
  source.RootDelay = sample.RootDelay;
  source.RootDispersion = sample.RootDispersion;
  source.Authenticated = authenticated;
  return source;
}
