// The platform-neutral part of the report files: the local time text.
#include "system/files.h"

#include <cstdio>
#include <ctime>

namespace cr {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::string LocalIsoTime(std::chrono::system_clock::time_point t, bool millis) {
  using namespace std::chrono;
  const long long ms =
      duration_cast<milliseconds>(t.time_since_epoch()).count();
  long long seconds = ms / 1000;
  long long fraction = ms % 1000;
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  std::tm local{};
  if (!LocalCalendar(static_cast<std::time_t>(seconds), &local)) {
    local = std::tm{};
    local.tm_year = 70;
    local.tm_mday = 1;
  }
  // The offset is what the local calendar fields, read as UTC, differ
  // from the instant by; this needs no platform field for it.
  const long long asUtc =
      DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday)) * 86400LL +
      local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  long long offsetMinutes = (asUtc - seconds) / 60;
  const char sign = offsetMinutes < 0 ? '-' : '+';
  if (offsetMinutes < 0) offsetMinutes = -offsetMinutes;
  char buffer[64];
  char fractionText[8] = "";
  if (millis) std::snprintf(fractionText, sizeof fractionText, ".%03lld", fraction);
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%s%c%02lld:%02lld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, fractionText, sign, offsetMinutes / 60,
                offsetMinutes % 60);
  return buffer;
}

}  // namespace cr
