/*
 * Turns calendar dates and clock times into a day count with the time as a fraction, and back, and
 * builds the fixed-point amount from a double. Encoding runs the range checks of the Try forms
 * first, then the day arithmetic of DaysFromCivil; the throwing forms only wrap those checks.
 * Decoding rounds to whole milliseconds, then hands the day number to CivilFromDays. Before day 0
 * the time still counts forward from midnight, so encoding and decoding both treat negative values
 * apart. Now and NowUTC feed the system clock through the same encoder.
 */
#include "xml/FiscalTypes.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace selonota {

namespace {
// Days from 0001-01-01 (proleptic Gregorian) to 1899-12-30.
constexpr std::int64_t kDateDelta = 693594;

std::int64_t DaysFromCivil(int y, int m, int d) {
    // Days since 0001-01-01 counted with day 1 = 0001-01-01, as the classic date encoding does.
    static const int cum[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                   {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
    std::int64_t yy = y - 1;
    // The years completed before `y` give 365 days each plus their leap days. For 1899-12-30 that
    // is 1898 * 365 + 474 - 18 + 4 = 693230, then 334 for the months and 30 for the day: 693594,
    // which is kDateDelta, so that date encodes to 0.
    return yy * 365 + yy / 4 - yy / 100 + yy / 400 + cum[IsLeapYear(y) ? 1 : 0][m - 1] + d;
}

void CivilFromDays(std::int64_t n, int& y, int& m, int& d) {
    // Inverse of DaysFromCivil (n >= 1).
    std::int64_t t = n - 1;
    std::int64_t y400 = t / 146097;
    t %= 146097;
    std::int64_t y100 = t / 36524;
    // The last day of a 400-year cycle divides to 4, as the fourth century has one day more:
    // 2000-12-31 leaves t = 146096, and 146096 / 36524 = 4. Without the cap it would come out as
    // 2001-01-01.
    if (y100 == 4) y100 = 3;
    t -= y100 * 36524;
    std::int64_t y4 = t / 1461;
    t %= 1461;
    std::int64_t y1 = t / 365;
    // The same for the 366th day of a leap year: t = 1460 gives 4, and the cap leaves t = 365,
    // which the month loop turns into 31 December.
    if (y1 == 4) y1 = 3;
    t -= y1 * 365;
    y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    int month = 1;
    // Ends by December because t is at most 364, or 365 in a leap year. Past month 12 DaysInMonth
    // gives 0, which would never stop the loop.
    while (true) {
        int dim = DaysInMonth(y, month);
        if (t < dim) break;
        t -= dim;
        ++month;
    }
    m = month;
    d = static_cast<int>(t + 1);
}
}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static const int dim[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : dim[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    out = TDateTime(static_cast<double>(DaysFromCivil(year, month, day) - kDateDelta));
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int ms, double& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999)
        return false;
    out = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw std::invalid_argument("Invalid argument to date encode");
    return r;
}

double EncodeTime(int hour, int minute, int second, int ms) {
    double r = 0;
    if (!TryEncodeTime(hour, minute, second, ms, r)) throw std::invalid_argument("Invalid argument to time encode");
    return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    TDateTime d = EncodeDate(year, month, day);
    double t = EncodeTime(hour, minute, second, ms);
    // Before day 0 the time is subtracted, the form DecodeDateTime expects: 1899-12-29 06:00 is -1
    // - 0.25 = -1.25.
    return TDateTime(d.value >= 0 ? d.value + t : d.value - t);
}

TDateParts DecodeDateTime(TDateTime dt) {
    TDateParts p;
    // Work in whole milliseconds so rounding never leaves 999.9999 ms behind.
    double whole = std::floor(dt.value);
    std::int64_t days = static_cast<std::int64_t>(whole);
    std::int64_t ms = std::llround(std::fabs(dt.value - whole) * kMSecsPerDay);
    if (dt.value < 0) {
        // Negative values carry the time as a positive fraction of the day below: -1.25 is 1899-12-29 06:00.
        days = static_cast<std::int64_t>(std::ceil(dt.value));
        ms = std::llround(std::fabs(dt.value - std::ceil(dt.value)) * kMSecsPerDay);
    }
    // Rounding can fill the whole day: 23:59:59.9996 becomes 86400000 ms. The carry must come
    // before the date is split, or the hour would be 24.
    if (ms >= static_cast<std::int64_t>(kMSecsPerDay)) {
        ms -= static_cast<std::int64_t>(kMSecsPerDay);
        days += 1;
    }
    CivilFromDays(days + kDateDelta, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    ms %= 3600000;
    p.minute = static_cast<int>(ms / 60000);
    ms %= 60000;
    p.second = static_cast<int>(ms / 1000);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

int DayOfWeek(TDateTime dt) {
    std::int64_t d = static_cast<std::int64_t>(std::floor(dt.value));
    // 1899-12-30 was a Saturday (7).
    std::int64_t r = ((d + 6) % 7 + 7) % 7;  // 0 = Sunday
    // The added 7 above keeps the remainder from going negative: d = -8 gives -2, then 5, and the
    // result is 6 (Friday).
    return static_cast<int>(r) + 1;
}

// Truncates toward zero rather than down, so -1.25 splits into day -1 and time 0.25, as
// DecodeDateTime reads it.
TDateTime DateOf(TDateTime dt) { return TDateTime(std::trunc(dt.value)); }
double TimeOf(TDateTime dt) { return std::fabs(dt.value - std::trunc(dt.value)); }
TDateTime IncHour(TDateTime dt, double hours) { return TDateTime(dt.value + hours / kHoursPerDay); }
TDateTime IncMinute(TDateTime dt, double minutes) { return TDateTime(dt.value + minutes / (kHoursPerDay * 60.0)); }

TDateTime UnixToDateTime(std::int64_t seconds) {
    // 25569 is the day count of 1970-01-01, so 86400 seconds give 25570.
    return TDateTime(25569.0 + static_cast<double>(seconds) / kSecsPerDay);
}

std::int64_t DateTimeToUnix(TDateTime dt) { return std::llround((dt.value - 25569.0) * kSecsPerDay); }

namespace {
TDateTime FromTimespec(const std::tm& tm, long ms) {
    // std::tm counts years from 1900 and months from 0. A leap second (60) is held at 59, since
    // EncodeTime throws on anything above.
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ms));
}
}  // namespace

TDateTime Now() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return FromTimespec(tm, static_cast<long>(ms % 1000));
}

TDateTime NowUTC() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return FromTimespec(tm, static_cast<long>(ms % 1000));
}

TDateTime Today() { return DateOf(Now()); }

int LocalUtcOffsetMinutes(TDateTime localTime) {
    TDateParts p = DecodeDateTime(localTime);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    // -1 leaves it to mktime to find out whether daylight saving applies at that wall-clock time.
    tm.tm_isdst = -1;
    std::time_t t = mktime(&tm);
    std::tm loc{};
    localtime_r(&t, &loc);
    return static_cast<int>(loc.tm_gmtoff / 60);
}

// The nudge follows the sign, so 1.00005 becomes raw 10001 and -1.00005 becomes -10001. The range
// test is a negated "inside" test because NaN fails both comparisons and so throws as well; the
// cast of such a value would be undefined.
Currency Currency::FromDouble(double v) {
    double scaled = v * 10000.0;
    // Half away from zero, after removing binary noise such as 1.00005 stored as 1.0000499999.
    double r = std::round(scaled + (scaled >= 0 ? 1e-7 : -1e-7));
    // A value the type cannot hold is an error, never a wrapped amount (2^63 is exact as a double).
    if (!(r > -9223372036854775808.0 && r < 9223372036854775808.0))
        throw std::out_of_range("Valor fora do intervalo do tipo monetário.");
    return FromRaw(static_cast<std::int64_t>(r));
}

}  // namespace selonota
