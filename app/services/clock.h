#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace corvana {

// The wall clock, as microseconds since the epoch; tests hand in a fixed one.
using Clock = std::function<qint64()>;

Clock systemClock();

// Local date and time in ISO-8601 without a zone: milliseconds always, microseconds appended
// when not zero ("2025-03-04T09:15:02.125", "2025-03-04T09:15:02.125250").
QString localIsoTimestamp(qint64 microsSinceEpoch);

} // namespace corvana
