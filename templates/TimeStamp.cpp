// Time stamps of template headers.
#include "templates/TemplateFormat.h"

#include <cstdio>
#include <ctime>

namespace {

// atol-like read of the leading digits of text[begin, end); 0 when there are none.
uint16_t LeadingNumber(std::string_view text, size_t begin, size_t end)
{
    // 64 bits hold the largest step: a masked value of at most 0xFFFFFFFF times 10 plus 9 cannot
    // overflow.
    uint64_t value = 0;
    for (size_t i = begin; i < end && i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull)
            value &= 0xFFFFFFFFull; // stays bounded for absurdly long digit runs
    }
    // Keeps the low 16 bits, so a run of "65537" reads as 1.
    return static_cast<uint16_t>(value);
}

} // namespace

std::string DBTimeStamp::ToString() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{year}, unsigned{month},
                  unsigned{day}, unsigned{hour}, unsigned{minute}, unsigned{second}, unsigned{millisecond});
    return text;
}

void DBTimeStamp::Parse(std::string_view text)
{
    // The length test comes first, so index 19 exists when it is read. Only length and separators
    // are checked, not the digits.
    const bool valid = text.size() > 20 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
                       text[16] == ':' && text[19] == '.';
    if (!valid) {
        // dayOfWeek is left as it was.
        year = month = day = hour = minute = second = millisecond = 0;
        return;
    }
    year = LeadingNumber(text, 0, 4);
    month = LeadingNumber(text, 5, 7);
    day = LeadingNumber(text, 8, 10);
    hour = LeadingNumber(text, 11, 13);
    minute = LeadingNumber(text, 14, 16);
    // The range takes in the dot at 19, which ends the read after the two digits.
    second = LeadingNumber(text, 17, 20);
    // Read as a whole number, not a fraction: ".5" gives 5, which ToString writes as ".005".
    millisecond = LeadingNumber(text, 20, text.size());
}

void DBTimeStamp::Now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    year = static_cast<uint16_t>(local.tm_year + 1900);
    month = static_cast<uint16_t>(local.tm_mon + 1);
    dayOfWeek = 0;
    day = static_cast<uint16_t>(local.tm_mday);
    hour = static_cast<uint16_t>(local.tm_hour);
    minute = static_cast<uint16_t>(local.tm_min);
    second = static_cast<uint16_t>(local.tm_sec);
    // Truncates: 999999999 ns gives 999, never 1000.
    millisecond = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}
