#include <date/tz.h>

#include <cstdlib>
#include <exception>

#include "account/client.h"
#include "core/log.h"

namespace parvolen::client {
namespace {

constexpr const char* kTarget = "app_lib::parvolen::client";

// The zone the system runs in: TZ when set (":Area/City", "Area/City" or a path into the zone files),
// else the system's own setting.
std::expected<const date::time_zone*, std::string> system_zone() {
  try {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
      std::string_view name = tz;
      if (name.starts_with(':')) name.remove_prefix(1);
      if (auto at = name.find("zoneinfo/"); at != std::string_view::npos) name.remove_prefix(at + 9);
      return date::locate_zone(name);
    }
    return date::current_zone();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::string rfc3339(date::sys_seconds instant, std::chrono::seconds offset) {
  const auto local = date::local_seconds{(instant + offset).time_since_epoch()};
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offset < offset.zero() ? -offset : offset);
  return date::format("%FT%T", local) + (offset < offset.zero() ? "-" : "+") +
         date::format("%H:%M", date::sys_seconds{} + minutes);
}

// A local time that a change of the clocks skips or repeats still names an instant: a skipped midnight is
// the first instant of the day, a repeated one the earlier; the day's repeated last second is the later,
// a skipped one the last instant before the change.
std::string resolve(const date::time_zone& zone, date::local_seconds local, bool day_start) {
  const date::local_info info = zone.get_info(local);
  switch (info.result) {
    case date::local_info::unique:
      return rfc3339(date::sys_seconds{(local - info.first.offset).time_since_epoch()}, info.first.offset);
    case date::local_info::nonexistent:
      return day_start ? rfc3339(info.first.end, info.second.offset)
                       : rfc3339(info.first.end - std::chrono::seconds(1), info.first.offset);
    case date::local_info::ambiguous:
    default: {
      const auto& taken = day_start ? info.first : info.second;
      return rfc3339(date::sys_seconds{(local - taken.offset).time_since_epoch()}, taken.offset);
    }
  }
}

}  // namespace

std::string ParvolenClient::detect_timezone() {
  auto zone = system_zone();
  if (!zone) {
    core::log::warn(kTarget, "Could not detect timezone: {}, falling back to UTC", zone.error());
    return "UTC";
  }
  return std::string((*zone)->name());
}

DayBounds ParvolenClient::local_day_bounds(std::int64_t days_back, std::int64_t days_ahead,
                                           std::chrono::system_clock::time_point now) {
  auto found = system_zone();
  const date::time_zone* zone = found ? *found : date::locate_zone("UTC");
  const auto today = date::floor<date::days>(zone->to_local(date::floor<std::chrono::seconds>(now)));
  const date::local_seconds first{today - date::days{days_back}};
  const date::local_seconds last{today + date::days{days_ahead} + std::chrono::hours(23) + std::chrono::minutes(59) +
                                 std::chrono::seconds(59)};
  return {resolve(*zone, first, true), resolve(*zone, last, false)};
}

DayBounds ParvolenClient::local_day_bounds(std::int64_t days_back, std::int64_t days_ahead) const {
  return local_day_bounds(days_back, days_ahead, clock_->system_now());
}

}  // namespace parvolen::client
