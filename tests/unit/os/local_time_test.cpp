// The local time of a record: ISO 8601 with the offset in force, which read back gives the moment.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>

#include "platform/os/wall_clock.h"

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The moment a "YYYY-MM-DDTHH:MM:SS+HH:MM" text names; -1 when it has another shape.
std::int64_t Moment(const std::wstring& text) {
    int y, mo, d, h, mi, s, oh, om;
    wchar_t sign;
    if (text.size() != 25 ||
        std::swscanf(text.c_str(), L"%4d-%2d-%2dT%2d:%2d:%2d%lc%2d:%2d", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om) != 9)
        return -1;
    if (sign != L'+' && sign != L'-') return -1;
    const std::int64_t local = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                               h * 3600 + mi * 60 + s;
    const std::int64_t offset = (oh * 60 + om) * 60;
    return sign == L'+' ? local - offset : local + offset;
}

TEST(LocalTimeIso8601, ReadsBackAsTheSameMoment) {
    for (const std::int64_t moment : {std::int64_t{0}, std::int64_t{1797410467}, std::int64_t{1751100000}}) {
        const std::wstring text = os::LocalTimeIso8601(moment);
        EXPECT_EQ(Moment(text), moment) << std::string(text.begin(), text.end());
    }
}

#ifndef _WIN32
// With a zone given, the exact text, daylight saving time included.
TEST(LocalTimeIso8601, GivesTheZonesOffset) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    struct Case {
        const char* zone;
        std::int64_t moment;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"UTC0", 1797410467, L"2026-12-16T08:41:07+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1797410467, L"2026-12-16T09:41:07+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1751100000, L"2025-06-28T10:40:00+02:00"},
        {"<-0330>3:30", 1797410467, L"2026-12-16T05:11:07-03:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(os::LocalTimeIso8601(c.moment), c.text);
    }
    if (previous != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
#endif

}  // namespace
