// Calendar columns of the lag features: civil fields of a step's date and their values.
#include <date/date.h>

#include <cmath>

#include "forecasting/lag_features/row_kernel.hpp"
#include "forecasting/numeric_support.hpp"
#include "vantrel/forecasting/lag_features/rows.hpp"

namespace vantrel::forecasting {

namespace detail {
namespace {

std::int64_t day_number(std::int64_t seconds) {
  return seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
}

}  // namespace

CalendarDate calendar_date_of(ForecastTimestamp timestamp) {
  const date::sys_days days{date::days{day_number(timestamp.seconds)}};
  const date::year_month_day ymd{days};
  const date::sys_days new_year = ymd.year() / date::January / 1;
  const date::year_month_day_last last{ymd.year(), date::month_day_last{ymd.month()}};
  CalendarDate out;
  out.weekday = date::weekday{days}.iso_encoding() - 1;
  out.month = static_cast<unsigned>(ymd.month());
  out.day = static_cast<unsigned>(ymd.day());
  out.day_of_year = static_cast<unsigned>((days - new_year).count() + 1);
  out.last_day_of_month = static_cast<unsigned>(last.day());
  return out;
}

double calendar_value(CalendarFeature feature, const CalendarDate& date, std::uint64_t elapsed_index) {
  const auto turn = [](double steps, double period) { return (steps * kTwoPi) / period; };
  switch (feature.kind) {
    case CalendarFeatureKind::DayOfWeek: return date.weekday;
    case CalendarFeatureKind::DayOfWeekSin: return std::sin(turn(date.weekday, 7.0));
    case CalendarFeatureKind::DayOfWeekCos: return std::cos(turn(date.weekday, 7.0));
    case CalendarFeatureKind::Month: return date.month;
    case CalendarFeatureKind::MonthSin: return std::sin(turn(date.month - 1, 12.0));
    case CalendarFeatureKind::MonthCos: return std::cos(turn(date.month - 1, 12.0));
    case CalendarFeatureKind::Day: return date.day;
    case CalendarFeatureKind::DaySin: return std::sin(turn(date.day - 1, 31.0));
    case CalendarFeatureKind::DayCos: return std::cos(turn(date.day - 1, 31.0));
    case CalendarFeatureKind::MonthStart: return date.day <= 3 ? 1.0 : 0.0;
    case CalendarFeatureKind::MonthMiddle: return date.day >= 14 && date.day <= 16 ? 1.0 : 0.0;
    case CalendarFeatureKind::MonthEnd: return date.day + 2 >= date.last_day_of_month ? 1.0 : 0.0;
    case CalendarFeatureKind::DayOfYear: return date.day_of_year;
    case CalendarFeatureKind::ElapsedIndex: return static_cast<double>(elapsed_index);
    case CalendarFeatureKind::ElapsedPhase:
      // Validated recipes have periods of at least 2; a bare zero period has no phase.
      return feature.period == 0 ? 0.0 : static_cast<double>(elapsed_index % feature.period);
  }
  return 0.0;
}

}  // namespace detail

double calendar_feature_value(CalendarFeature feature, ForecastTimestamp timestamp, std::uint64_t elapsed_index) {
  return detail::calendar_value(feature, detail::calendar_date_of(timestamp), elapsed_index);
}

std::vector<double> calendar_feature_values(std::span<const CalendarFeature> features, ForecastTimestamp timestamp,
                                            std::uint64_t elapsed_index) {
  std::vector<double> out;
  out.reserve(features.size());
  if (features.empty()) return out;
  const detail::CalendarDate date = detail::calendar_date_of(timestamp);
  for (const CalendarFeature& feature : features) out.push_back(detail::calendar_value(feature, date, elapsed_index));
  return out;
}

}  // namespace vantrel::forecasting
