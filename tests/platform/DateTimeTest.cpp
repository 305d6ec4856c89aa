#include <gtest/gtest.h>

#include "platform/DateTime.h"

TEST(DateTime, KnownDays) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1), 2.0);
  const TCivilTime c = DecodeDateTime(EncodeDateTime(2036, 2, 7, 6, 28, 15, 999));
  EXPECT_EQ(c.Year, 2036);
  EXPECT_EQ(c.Second, 15);
  EXPECT_EQ(c.Millisecond, 999);
}
