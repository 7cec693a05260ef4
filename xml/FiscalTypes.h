#pragma once
// Value types shared by every layer: the date-time (days since 1899-12-30, 0 = none) and the
// fixed-point amount with four decimals.
#include <climits>
#include <cstdint>
#include <compare>
#include <ctime>

namespace selonota {

// A point in time as a count of days since 1899-12-30 00:00, the fraction being the time of day.
// 0 means "no date". Values are wall-clock times; a value read from a text that carried an offset from
// UTC keeps it, so that writing it back names the same instant. Comparisons look at the wall-clock value
// only.
struct TDateTime {
    static constexpr std::int16_t kSemOffset = INT16_MIN;
    // "-00:00": UTC written with a minus sign, kept apart so that the text comes back as it was.
    static constexpr std::int16_t kOffsetMenosZero = INT16_MIN + 1;

    double value = 0.0;
    std::int16_t offsetMinutos = kSemOffset;  // minutes east of UTC, or kSemOffset

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double v) : value(v) {}
    constexpr TDateTime(double v, std::int16_t offset) : value(v), offsetMinutos(offset) {}

    constexpr bool IsEmpty() const { return value == 0.0; }
    constexpr bool TemOffset() const { return offsetMinutos != kSemOffset; }
    constexpr bool operator==(const TDateTime& o) const { return value == o.value; }
    constexpr auto operator<=>(const TDateTime& o) const { return value <=> o.value; }
    // Moving a value along its own clock keeps its offset.
    constexpr TDateTime operator+(double days) const { return TDateTime(value + days, offsetMinutos); }
    constexpr TDateTime operator-(double days) const { return TDateTime(value - days, offsetMinutos); }
    constexpr double operator-(const TDateTime& o) const { return value - o.value; }
};

struct TDateParts {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

constexpr double kHoursPerDay = 24.0;
constexpr double kSecsPerDay = 86400.0;
constexpr double kMSecsPerDay = 86400000.0;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// False when a part is out of range; `out` is left alone then.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int ms, double& out);
// As the Try forms; raise std::invalid_argument on an invalid part.
TDateTime EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int minute, int second, int ms = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);
// Splits a value into its parts; milliseconds are rounded so 23:59:59.9995 does not fall back a day.
TDateParts DecodeDateTime(TDateTime dt);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime dt);
TDateTime DateOf(TDateTime dt);  // the date part (time 00:00)
double TimeOf(TDateTime dt);     // the fraction of the day
TDateTime IncHour(TDateTime dt, double hours);
TDateTime IncMinute(TDateTime dt, double minutes);

// The current local and UTC times, to the millisecond.
TDateTime Now();
TDateTime NowUTC();
TDateTime Today();

// Conversions to and from Unix time (seconds since 1970-01-01 UTC); UTC in, UTC out.
TDateTime UnixToDateTime(std::int64_t seconds);
std::int64_t DateTimeToUnix(TDateTime dt);
// The local time zone's offset from UTC, in minutes, at the given local wall-clock time.
int LocalUtcOffsetMinutes(TDateTime localTime);

// A 64-bit signed fixed-point number with four decimal places (money and quantities).
struct Currency {
    std::int64_t raw = 0;  // value * 10000

    constexpr Currency() = default;
    static constexpr Currency FromRaw(std::int64_t r) {
        Currency c;
        c.raw = r;
        return c;
    }
    // Rounds half away from zero to four decimals; NaN, infinities and values beyond the type's range
    // raise std::out_of_range.
    static Currency FromDouble(double v);
    static constexpr Currency FromInt(std::int64_t v) { return FromRaw(v * 10000); }
    double ToDouble() const { return static_cast<double>(raw) / 10000.0; }
    constexpr bool IsZero() const { return raw == 0; }

    constexpr auto operator<=>(const Currency&) const = default;
    constexpr Currency operator+(Currency o) const { return FromRaw(raw + o.raw); }
    constexpr Currency operator-(Currency o) const { return FromRaw(raw - o.raw); }
    constexpr Currency operator-() const { return FromRaw(-raw); }
    Currency& operator+=(Currency o) {
        raw += o.raw;
        return *this;
    }
    Currency& operator-=(Currency o) {
        raw -= o.raw;
        return *this;
    }
};

}  // namespace selonota
