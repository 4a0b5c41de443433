/*
 * Formats a script's compile hash and timestamp as one line of text, splitting the UTC time into
 * calendar day and clock time with std::chrono.
 */
#include "core/typescript_compiler_metadata.h"

#include <fmt/format.h>

namespace corvend::core {

std::string TypescriptCompilerMetadata::ToString() const {
  using namespace std::chrono;
  const sys_seconds t = dateTime();
  // floor, unlike a cast, also gives the right day before 1970.
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> clock(t - day);
  const long hour = clock.hours().count();
  // 12-hour clock: 0 and 12 give 12, 13 gives 1.
  const long hour12 = hour % 12 == 0 ? 12 : hour % 12;
  // The time is UTC, so its offset is always +00.
  return fmt::format("{} ({:02}-{:02}-{:02} {}:{:02}:{:02} {} +00)", hash.value_or(""),
                     static_cast<int>(ymd.year()) % 100, static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hour12, clock.minutes().count(),
                     clock.seconds().count(), hour < 12 ? "AM" : "PM");
}

}  // namespace corvend::core
