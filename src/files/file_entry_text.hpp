#pragma once
// The two texts that a listed file shows besides its name.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace vf {

// `bytes` in units of 1024 with exactly one decimal, correctly rounded from the exact quotient;
// an exact tie goes to the even digit: 0 → "0.0", 1536 → "1.5", 1792 → "1.8", 2304 → "2.2".
std::string size_text(std::uint64_t bytes);

// The minute of `seconds` in the process's local time zone, "%Y-%m-%d %H:%M" with the year in
// four digits at least, zero-padded ("0005-06-07 08:09"); the seconds are dropped, never
// rounded up. Nothing for a time the system cannot put in the local calendar.
// The zone is the one localtime_r works in (glibc reads TZ for it once, at the process's first
// local time); this reads no environment itself. Any thread may call it.
std::optional<std::string> mtime_text(std::time_t seconds);

// Tells mtime_text that the process's time zone was changed (TZ set again and tzset called):
// every time shown after this returns is in the new zone. The program never changes its zone;
// tests that do call it. Any thread may call it.
void time_zone_changed();

}  // namespace vf
