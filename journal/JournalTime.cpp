/*
 * Turns moments into text and back for the journal. UtcText and ParseUtcText are a pair: what one
 * writes the other reads, to the millisecond, and the zero time point stands for "no time" in both
 * directions. ParseUserTime takes typed text apart with one regular expression, then sends the
 * fields through LocalTimeToUtc when no zone was given, or through UtcFields and an offset
 * correction when there was one.
 */
#include "JournalTime.h"

#include "JournalPlatform.h"
#include "JournalUnit.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace kiv::journal {

using namespace std::chrono;

std::string UtcText(TTime Time)
{
    if (Time == TTime{})
        return {};
    // Rounding goes down, not towards zero, so the clock part stays non-negative before 1970 too:
    // one millisecond before the epoch gives day -1 and 23:59:59.999.
    const auto milliseconds = floor<std::chrono::milliseconds>(Time);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::milliseconds> clock{milliseconds - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<int>(clock.subseconds().count()));
    return text;
}

namespace {

// The moment that the computer's time zone writes as these fields (Month 1-12); false when
// the fields name no moment. mktime is the same on every platform.
bool LocalTimeToUtc(int Year, int Month, int Day, int Hour, int Minute, int Second, TTime& Time)
{
    std::tm fields{};
    fields.tm_year = Year - 1900;
    fields.tm_mon = Month - 1;
    fields.tm_mday = Day;
    fields.tm_hour = Hour;
    fields.tm_min = Minute;
    fields.tm_sec = Second;
    // A negative value leaves it to mktime to work out whether summer time applies on that date.
    fields.tm_isdst = -1;
    // mktime rewrites its argument to a normalised date, so the request is kept for comparison: 31
    // April comes back as 1 May, the day differs from 31, and the fields are refused.
    const std::tm asked = fields;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1) || fields.tm_mday != asked.tm_mday || fields.tm_mon != asked.tm_mon)
        return false;
    Time = system_clock::from_time_t(seconds);
    return true;
}

bool UtcFields(int Year, unsigned Month, unsigned Day, int Hour, int Minute, int Second, TTime& Time)
{
    const year_month_day date{year{Year}, month{Month}, day{Day}};
    // date.ok() knows month lengths and leap years, so 2026-02-29 fails. Second 60 is let through
    // for a leap second and rolls over: 23:59:60 becomes 00:00:00 of the next day.
    if (!date.ok() || Hour > 23 || Minute > 59 || Second > 60)
        return false;
    Time = sys_days{date} + hours{Hour} + minutes{Minute} + seconds{Second};
    return true;
}

}  // namespace

TTime ParseUtcText(const std::string& Text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (std::sscanf(Text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &y, &mo, &d, &h, &mi, &s, &ms) != 7)
        return {};
    TTime time;
    // Fields that name no date give the zero time point, the same answer as unreadable text, so a
    // caller needs one check for both.
    if (!UtcFields(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, s, time))
        return {};
    return time + milliseconds{ms};
}

TTime ParseUserTime(const std::string& Text)
{
    // Compiled once, on the first call. Groups 1-3 are the date, 4-6 the clock and 7 the zone.
    static const std::regex pattern(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?\s*(Z|[+-]\d{2}:?\d{2})?$)");
    std::smatch m;
    // Always throws; the declared return type only lets callers write "return fail()".
    const auto fail = [&Text]() -> TTime {
        throw EJournalError("Неверное время \"" + Text +
                            "\": ожидается ГГГГ-ММ-ДД, ГГГГ-ММ-ДД ЧЧ:ММ или ГГГГ-ММ-ДД ЧЧ:ММ:СС, "
                            "при необходимости с Z или смещением +03:00");
    };
    if (!std::regex_match(Text, m, pattern))
        return fail();
    // A group that took no part counts as 0, so a date alone means its midnight and "14:00" means
    // 14:00:00.
    const auto number = [&m](int Group) { return m[Group].matched ? std::stoi(m[Group].str()) : 0; };
    const int y = number(1), mo = number(2), d = number(3), h = number(4), mi = number(5), s = number(6);
    TTime time;
    if (!m[7].matched) {
        if (!LocalTimeToUtc(y, mo, d, h, mi, s, time))
            return fail();
        return time;
    }
    if (!UtcFields(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, s, time))
        return fail();
    const std::string zone = m[7].str();
    if (zone == "Z")
        return time;
    // The offset is subtracted below, so a minus sign moves the time forward: 14:00-05:00 becomes
    // 19:00 UTC.
    const int sign = zone[0] == '-' ? -1 : 1;
    const std::string digits = zone.substr(1);
    const int offsetHours = std::stoi(digits.substr(0, 2));
    const int offsetMinutes = std::stoi(digits.substr(digits.size() - 2));
    if (offsetHours > 14 || offsetMinutes > 59)
        return fail();
    // 14:00+03:00 is 11:00 UTC.
    return time - sign * (hours{offsetHours} + minutes{offsetMinutes});
}

}  // namespace kiv::journal
