/*
 * Checks format_duration against a table of seconds and expected texts, many of them close to
 * where rounding carries into the next unit.
 */
#include "app/duration_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(DurationText, ReadsAsTenthsBelowAMinuteAndAsClockUnitsAbove) {
  // 3599.4 rounds down and stays in minutes, while 3599.6 rounds to 3600 and gains an hour.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0.0, "0.0 s"},
      {4.24, "4.2 s"},
      {59.94, "59.9 s"},
      // Would round to "60.0 s" in tenths.
      {59.96, "1 min 00 s"},
      {187.0, "3 min 07 s"},
      {3599.4, "59 min 59 s"},
      {3599.6, "1 h 00 min 00 s"},
      {7509.0, "2 h 05 min 09 s"},
      {100.0 * 3600.0 + 61.0, "100 h 01 min 01 s"},
      {-1.0, "0.0 s"},
      {std::nan(""), "0.0 s"},
      {std::numeric_limits<double>::infinity(), "0.0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_duration(c.seconds), c.text);
  }
}

}  // namespace
