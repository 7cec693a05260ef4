/*
 * Checks the two value types the XML code builds on: a date-time held as a count of days in a
 * double, and an amount held as an integer of ten-thousandths. Dates go through encoding and back,
 * and amounts through conversion from double, with the edges of both ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "xml/FiscalTypes.h"

using namespace selonota;

// Day 0 is 1899-12-30, so 1900-01-01 is 2 and the day before the origin is -1.
TEST(DateTime, KnownDaysRoundTrip) {
    struct Case {
        int y, m, d;
        double serial;
    } cases[] = {
        {1899, 12, 30, 0}, {1900, 1, 1, 2}, {2000, 2, 29, 36585}, {2025, 12, 15, 46006}, {1899, 12, 29, -1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(EncodeDate(c.y, c.m, c.d).value, c.serial) << c.y << '-' << c.m << '-' << c.d;
        TDateParts p = DecodeDateTime(TDateTime(c.serial));
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.m);
        EXPECT_EQ(p.day, c.d);
    }
}

// One millisecond before midnight is where rounding the day fraction could carry into 1 March.
TEST(DateTime, TimeOfDayNeverFallsBackADay) {
    TDateTime t = EncodeDateTime(2024, 2, 29, 23, 59, 59, 999);
    TDateParts p = DecodeDateTime(t);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 23);
    EXPECT_EQ(p.minute, 59);
    EXPECT_EQ(p.second, 59);
    EXPECT_EQ(p.millisecond, 999);
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 15)), 3);  // a Tuesday
}

TEST(DateTime, InvalidPartsAreRefused) {
    TDateTime out;
    EXPECT_FALSE(TryEncodeDate(2025, 2, 29, out));
    EXPECT_FALSE(TryEncodeDate(2025, 13, 1, out));
    EXPECT_THROW(EncodeTime(24, 0, 0), std::invalid_argument);
}

// 1.00005 times 10000 is 10000.5, a tie that goes to 10001, and to -10001 when negative.
TEST(Currency, RoundsHalfAwayFromZero) {
    EXPECT_EQ(Currency::FromDouble(1.00005).raw, 10001);
    EXPECT_EQ(Currency::FromDouble(-1.00005).raw, -10001);
    EXPECT_EQ(Currency::FromDouble(2.5).raw, 25000);
    EXPECT_EQ((Currency::FromInt(3) - Currency::FromDouble(0.25)).ToDouble(), 2.75);
}

// A value the fixed-point type cannot hold is an error, never a wrapped amount.
TEST(Currency, RefusesWhatItCannotHold) {
    // 1e14 scales to 1e18, which fits in 64 signed bits; 922337203685477.6 scales to just past
    // 9223372036854775807.
    EXPECT_EQ(Currency::FromDouble(1e14).raw, 1000000000000000000);
    for (double v : {1.00778e42, -1e15, 922337203685477.6, std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_THROW(Currency::FromDouble(v), std::out_of_range) << v;
}
