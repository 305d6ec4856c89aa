// Agreement among time servers as a pure function: one table of answers and
// what the selection makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Agreement.h"

namespace {

using Kind = TAgreement::TKind;

// An answer with a given offset and half width (the delay carries the width
// beyond the floor); plain unless nts.
TSourceAnswer At(const char* name, double offset, double radius = 0.05, bool nts = false) {
  TSourceAnswer a;
  a.Server = name;
  a.Offset = offset;
  // AgreementRadius adds half the delay to the floor, so a delay of 2 * (radius - floor) makes the
  // answer's radius come out as the radius asked for. The root fields are left unset.
  a.Delay = 2 * (radius - kAgreementFloor);
  a.Authenticated = nts;
  return a;
}

TEST(Agreement, SelectionTable) {
  struct Row {
    const char* name;
    std::vector<TSourceAnswer> answers;
    bool ntsOnly;
    Kind kind;
    std::vector<std::size_t> agreeing;
    double offset;                        // when followed
    std::vector<std::size_t> outliers;    // in order
    std::vector<double> off;              // their Off, same order
  };
  // R is read through AgreementRadius, so the edge rows below include the floor exactly. With a at
  // [-R, R] and edge at [R, 3R], the two intervals meet in the single point R.
  const double R = AgreementRadius(At("", 0.0, 0.1));
  // The followed offset is the median of the agreeing offsets, for example (2.00 + 2.01) / 2 =
  // 2.005 and (0 + 5) / 2 = 2.5 for the wide row. An outlier's Off is its offset minus that value,
  // as in 1200 - 2.0 = 1198 and 10 - 2.5 = 7.5. Without a majority, Off is the raw offset.
  const std::vector<Row> rows = {
      {"all agree: the median is followed",
       {At("a", 2.00), At("b", 2.03), At("c", 1.98), At("d", 2.01)}, false, Kind::Majority,
       {0, 1, 2, 3}, 2.005, {}, {}},
      {"one liar 20 minutes ahead is outvoted and told by how much",
       {At("liar", 1200.0), At("b", 2.0), At("c", 2.02), At("d", 1.99)}, false, Kind::Majority,
       {1, 2, 3}, 2.0, {0}, {1198.0}},
      {"two camps of two: no majority, every offset told",
       {At("a", 0.0), At("b", 5.0), At("c", 0.01), At("d", 5.02)}, false, Kind::NoMajority, {}, 0,
       {0, 1, 2, 3}, {0.0, 5.0, 0.01, 5.02}},
      {"two that disagree: no majority",
       {At("a", 0.0), At("b", 3.0)}, false, Kind::NoMajority, {}, 0, {0, 1}, {0.0, 3.0}},
      // Equal radii, so that the edges meet exactly: 2R - R is R.
      {"a liar whose interval only touches the common part agrees (closed intervals)",
       {At("a", 0.0, 0.1), At("b", 0.05, 0.1), At("edge", 2 * R, 0.1)}, false, Kind::Majority,
       {0, 1, 2}, 0.05, {}, {}},
      {"two that touch agree", {At("a", 0.0, 0.1), At("edge", 2 * R, 0.1)}, false,
       Kind::Majority, {0, 1}, R, {}, {}},
      {"a hair past the edge they do not",
       {At("a", 0.0, 0.1), At("edge", 2 * R + 1e-6, 0.1)}, false, Kind::NoMajority, {}, 0,
       {0, 1}, {0.0, 2 * R + 1e-6}},
      {"a wide answer bridging two camps joins the tighter one",
       {At("wide", 5.0, 5.0), At("low", 0.0, 0.05), At("high", 10.0, 0.5)}, false,
       Kind::Majority, {0, 1}, 2.5, {2}, {7.5}},
      {"one answer: followed, not confirmed", {At("a", 7.0)}, false, Kind::Single, {0}, 7.0, {}, {}},
      {"none: nothing", {}, false, Kind::None, {}, 0, {}, {}},
      {"NTS on: plain answers never count, however many agree",
       {At("nts1", 1.0, 0.05, true), At("p1", 9.0), At("p2", 9.0), At("p3", 9.0),
        At("nts2", 1.02, 0.05, true)},
       true, Kind::Majority, {0, 4}, 1.01, {}, {}},
      {"NTS on with one authenticated answer: followed alone",
       {At("p1", 9.0), At("nts", 1.0, 0.05, true), At("p2", 9.0)}, true, Kind::Single, {1}, 1.0,
       {}, {}},
      {"NTS on with only plain answers: nothing", {At("p1", 9.0), At("p2", 9.0)}, true, Kind::None,
       {}, 0, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TAgreement got = SelectAgreement(row.answers, row.ntsOnly);
    EXPECT_EQ(got.Kind, row.kind);
    EXPECT_EQ(got.Agreeing, row.agreeing);
    // Offset is only checked for kinds that are followed, so the 0 in other rows is never
    // compared.
    if (got.Followed()) {
      EXPECT_NEAR(got.Offset, row.offset, 1e-9);
    }
    // ASSERT stops the row before the loop could index past got.Outliers.
    ASSERT_EQ(got.Outliers.size(), row.outliers.size());
    for (std::size_t i = 0; i < row.outliers.size(); ++i) {
      EXPECT_EQ(got.Outliers[i].Index, row.outliers[i]);
      EXPECT_NEAR(got.Outliers[i].Off, row.off[i], 1e-9);
    }
  }
}

TEST(Agreement, TheRadiusIsHalfTheDelayPlusTheRootDistanceAndTheFloor) {
  TSourceAnswer a;
  a.Delay = 0.040;
  a.RootDelay = 0.020;
  a.RootDispersion = 0.005;
  // Trace: half of 0.040 is 0.020, half the root delay is 0.010, plus the 0.005 root dispersion
  // and the floor.
  EXPECT_NEAR(AgreementRadius(a), 0.020 + 0.010 + 0.005 + kAgreementFloor, 1e-12);
  a.Delay = -1;  // a negative part (within the clock's resolution) adds nothing
  EXPECT_NEAR(AgreementRadius(a), 0.010 + 0.005 + kAgreementFloor, 1e-12);
}

TEST(Agreement, TheServerTestMarksOnlyThoseAgainstAMajority) {
  const std::vector<TSourceAnswer> liar = {At("a", 0.0), At("liar", -30.0), At("c", 0.01)};
  const auto marked = DisagreeingServers(liar, false);
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].Index, 1u);
  // The agreeing pair 0.0 and 0.01 has median 0.005, so the liar is off by -30 - 0.005 = -30.005.
  EXPECT_NEAR(marked[0].Off, -30.005, 1e-9);
  // Two camps: no majority to disagree with, so nobody is marked.
  EXPECT_TRUE(DisagreeingServers({At("a", 0.0), At("b", 9.0)}, false).empty());
}

}  // namespace
