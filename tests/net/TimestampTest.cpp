// Timestamp conversions and the clock functions.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "net/Sntpsend.h"
#include "support/FakeClock.h"

namespace {

// Difference of two date-times in (rounded) microseconds.
long long MicrosBetween(TDateTime a, TDateTime b) { return std::llround((a - b) * 86400e6); }

// Takes the two words in host order and converts them with htonl, because DecodeTs reads them as
// they stand in a packet.
TDateTime Decode(std::uint32_t seconds, std::uint32_t fraction) {
  return TSNTPSend::DecodeTs(htonl(seconds), htonl(fraction));
}

struct DecodeCase {
  const char* name;
  std::uint32_t seconds, fraction;
  TDateTime expected;
};

TEST(DecodeTs, Table) {
  // 2^31 seconds after 1900, the first value with the high bit set; it is the base for the
  // fraction rows.
  const TDateTime era0Start = EncodeDateTime(1968, 1, 20, 3, 14, 8);
  // Seconds with the high bit set count from 1900, and those without count from the era that
  // starts at 2036-02-07 06:28:16, so 0 follows 0xFFFFFFFF by one second. A fraction of 0x80000000
  // is 2^31/2^32 = 0.5 s. 0x0000FFFF is about 15 us and is cut, while 429497/2^32 is about 0.1 ms
  // and is kept.
  const DecodeCase cases[] = {
      {"high bit set counts from 1900", 0x80000000, 0, era0Start},
      {"last second of the first era", 0xFFFFFFFF, 0, EncodeDateTime(2036, 2, 7, 6, 28, 15)},
      {"seconds 0 start the next era", 0, 0, EncodeDateTime(2036, 2, 7, 6, 28, 16)},
      {"last second of the next era", 0x7FFFFFFF, 0, EncodeDateTime(2104, 2, 26, 9, 42, 23)},
      {"a recent day", 3913056000u, 0, EncodeDateTime(2024, 1, 1)},
      {"half a second", 0x80000000, 0x80000000, era0Start + 0.5 / 86400},
      {"a full fraction is one second", 0x80000000, 0xFFFFFFFF, era0Start + 1.0 / 86400},
      {"below 0.1 ms is cut", 0x80000000, 0x0000FFFF, era0Start},
      {"0.1 ms kept", 0x80000000, 429497, era0Start + 0.0001 / 86400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MicrosBetween(Decode(c.seconds, c.fraction), c.expected), 0) << c.name;
  }
  // The cut to 0.1 ms and the full fraction are exact, not merely close.
  EXPECT_EQ(Decode(0x80000000, 0x0000FFFF), Decode(0x80000000, 0));
  // The largest fraction, one part in 2^32 short of a second, rounds up to exactly the next whole
  // second.
  EXPECT_EQ(Decode(0x80000000, 0xFFFFFFFF), Decode(0x80000001, 0));
}

TEST(DecodeTs, ReadsNetworkOrder) {
  // The words as they stand in a packet: bytes 00 00 2A 30 are 10800 seconds.
  const unsigned char bytes[8] = {0x80, 0x00, 0x2A, 0x30, 0x80, 0x00, 0x00, 0x00};
  // memcpy keeps the packet's byte order. So s holds the base second plus 10800 s, and f holds
  // half a second, as network-order words.
  std::uint32_t s, f;
  std::memcpy(&s, bytes, 4);
  std::memcpy(&f, bytes + 4, 4);
  EXPECT_EQ(MicrosBetween(TSNTPSend::DecodeTs(s, f),
                          Decode(0x80000000, 0) + (10800 + 0.5) / 86400),
            0);
}

struct EncodeCase {
  const char* name;
  TDateTime value;
  std::uint32_t seconds, fraction;
};

TEST(EncodeTs, Table) {
  // TDateTime counts days with 2.0 at 1900-01-01. 2.125 adds 0.125 day, which is 10800 s, and 1.0
  // lies a day before the era, so the seconds wrap to 2^32 - 86400.
  const EncodeCase cases[] = {
      {"1900-01-01", 2.0, 0, 0},
      {"three hours later", 2.125, 10800, 0},
      {"a day before 1900 wraps", 1.0, 4294967296u - 86400, 0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0, 0},
      {"beyond any era", 1e300, 0, 0},
  };
  for (const auto& c : cases) {
    // Both outputs start as 1, so the NaN and out-of-range rows show that EncodeTs writes zeros
    // instead of leaving them unchanged.
    std::uint32_t s = 1, f = 1;
    TSNTPSend::EncodeTs(c.value, s, f);
    EXPECT_EQ(ntohl(s), c.seconds) << c.name;
    EXPECT_EQ(ntohl(f), c.fraction) << c.name;
  }
}

TEST(EncodeTs, RoundTripsAcrossBothEras) {
  const TDateTime values[] = {
      EncodeDateTime(1968, 1, 20, 3, 14, 8),     EncodeDateTime(2000, 2, 29, 12, 0, 0, 250),
      EncodeDateTime(2024, 6, 30, 23, 59, 59, 500), EncodeDateTime(2036, 2, 7, 6, 28, 15),
      EncodeDateTime(2036, 2, 7, 6, 28, 16),     EncodeDateTime(2036, 2, 7, 6, 28, 16, 999),
      EncodeDateTime(2104, 2, 26, 9, 42, 23),
  };
  for (TDateTime v : values) {
    std::uint32_t s, f;
    TSNTPSend::EncodeTs(v, s, f);
    // The encoding keeps 0.1 ms, and a double may land just under a whole value.
    EXPECT_LE(std::llabs(MicrosBetween(TSNTPSend::DecodeTs(s, f), v)), 200) << v;
  }
}

class ClockFunctions : public ::testing::Test {
 protected:
  // FakeClock() is reset before and after each test so fields set by one test do not reach the
  // next.
  void SetUp() override { FakeClock().Reset(); }
  void TearDown() override {
    FakeClock().Reset();
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  // Records TZ only on the first call, so several changes in one test still restore the value from
  // before it.
  void SetTz(const char* tz) {
    if (!savedTz_) {
      const char* old = std::getenv("TZ");
      savedTz_ = old ? old : "";
    }
    setenv("TZ", tz, 1);
  }
  std::optional<std::string> savedTz_;
};

struct ZoneCase {
  std::int32_t bias, standardBias, daylightBias;
  std::uint32_t zoneId;
  std::int32_t minutes;
  const char* text;
};

TEST_F(ClockFunctions, TimeZoneTable) {
  const ZoneCase cases[] = {
      {-120, 0, 0, TIME_ZONE_ID_STANDARD, 120, "+0200"},
      {300, 0, 0, TIME_ZONE_ID_STANDARD, -300, "-0500"},
      {-330, 0, 0, TIME_ZONE_ID_STANDARD, 330, "+0530"},
      {210, 0, 0, TIME_ZONE_ID_STANDARD, -210, "-0330"},
      {0, 0, 0, TIME_ZONE_ID_STANDARD, 0, "+0000"},
      {-60, 0, -60, TIME_ZONE_ID_DAYLIGHT, 120, "+0200"},  // daylight bias in force
      {-60, 0, -60, TIME_ZONE_ID_STANDARD, 60, "+0100"},   // ... and not
      {-60, 15, -60, TIME_ZONE_ID_UNKNOWN, 60, "+0100"},   // neither extra bias
      {-60, 15, -60, TIME_ZONE_ID_STANDARD, 45, "+0045"},
      {-840, 0, 0, TIME_ZONE_ID_STANDARD, 840, "+1400"},
  };
  for (const auto& c : cases) {
    // Bias is minutes west and TimeZoneBias negates it, adding the standard or daylight bias only
    // when ZoneId names that state. Bias -60 with daylight bias -60 in daylight gives -(-60 - 60)
    // = 120, "+0200"; with standard bias 15 in standard it gives 45, "+0045".
    FakeClock().Zone = TTimeZoneInformation{c.bias, c.standardBias, c.daylightBias};
    FakeClock().ZoneId = c.zoneId;
    EXPECT_EQ(TimeZoneBias(), c.minutes) << c.text;
    EXPECT_EQ(TimeZone(), c.text);
  }
}

TEST_F(ClockFunctions, RealZoneFollowsTz) {
  // The machine's zone reader: a changed TZ is seen at once.
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "+0000"}, {"<+0530>-5:30", "+0530"}, {"<-0330>3:30", "-0330"}};
  // POSIX TZ offsets count west as positive, so "-5:30" prints as "+0530".
  for (const auto& [tz, text] : cases) {
    SetTz(tz);
    EXPECT_EQ(TimeZone(), text) << tz;
  }
}

TEST_F(ClockFunctions, ReadAndSetThroughTheSeam) {
  // Fixed pins the UTC time that GetUTTime returns, to the millisecond.
  FakeClock().Fixed = DateTimeToSystemTime(EncodeDateTime(2024, 5, 1, 12, 0, 0, 123));
  EXPECT_EQ(GetUTTime(), EncodeDateTime(2024, 5, 1, 12, 0, 0, 123));

  FakeClock().Zone = TTimeZoneInformation{-120, 0, 0};
  // A bias of -120 puts local time two hours ahead of the fixed UTC time; the 1 us tolerance
  // absorbs double rounding.
  EXPECT_LE(std::llabs(MicrosBetween(LocalNow(), EncodeDateTime(2024, 5, 1, 14, 0, 0, 123))), 1);

  // The time of day is rounded to the millisecond; 2024-05-01 was a Wednesday.
  EXPECT_TRUE(SetUTTime(EncodeDateTime(2024, 5, 1, 12, 30, 0, 456) + 0.0006 / 86400));
  // 456.6 ms is rounded to 457, and the request also carries the weekday, 3 for Wednesday counting
  // from Sunday as 0.
  ASSERT_EQ(FakeClock().SetRequests.size(), 1u);
  const TSystemTime& st = FakeClock().SetRequests[0];
  EXPECT_EQ(st.wMinute, 30);
  EXPECT_EQ(st.wMilliseconds, 457);
  EXPECT_EQ(st.wDayOfWeek, 3);

  // When the fake clock refuses to be set, SetUTTime reports failure.
  FakeClock().AllowSet = false;
  EXPECT_FALSE(SetUTTime(EncodeDateTime(2024, 5, 1)));
}

}  // namespace
