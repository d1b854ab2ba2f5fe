/*
 * Supplies the current time in microseconds and formats such an instant as local ISO text.
 */
#include "services/clock.h"

#include <chrono>
#include <ctime>

namespace corvana {

Clock systemClock()
{
    return [] {
        using namespace std::chrono;
        return static_cast<qint64>(
            duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    };
}

QString localIsoTimestamp(qint64 microsSinceEpoch)
{
    // Floor division, so instants before 1970 still carry a non-negative fraction.
    qint64 seconds = microsSinceEpoch / 1'000'000;
    qint64 micros = microsSinceEpoch % 1'000'000;
    // One microsecond before 1970 divides to second 0 with remainder -1, which becomes second -1
    // with fraction 999999.
    if (micros < 0) {
        micros += 1'000'000;
        --seconds;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    const int millis = static_cast<int>(micros / 1000);
    const int rest = static_cast<int>(micros % 1000);
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                               local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec, millis);
    // A remainder of 125250 prints as "125" and then "250". The zero padding matters here, since a
    // rest of 5 must read "005".
    if (rest != 0)
        length += std::snprintf(text + length, sizeof text - length, "%03d", rest);
    return QString::fromLatin1(text, length);
}

} // namespace corvana
