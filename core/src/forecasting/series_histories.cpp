#include "vantrel/forecasting/series_histories.hpp"

namespace vantrel::forecasting {

SeriesHistories group_rows_by_series(std::span<const ForecastRow> rows) {
  SeriesHistories out;
  // Rows of a frame come grouped by series, so the previous row's entry is usually the one wanted.
  auto at = out.end();
  for (const ForecastRow& row : rows) {
    if (at == out.end() || at->first != row.series_id) at = out.try_emplace(row.series_id).first;
    at->second.push_back(row);
  }
  return out;
}

}  // namespace vantrel::forecasting
