#include "vantrel/neural/forecasting/dataloader.hpp"

#include <algorithm>

#include "numeric.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

ForecastWindow ForecastWindows::window(std::size_t index) const {
  // The series holding the window: the last whose first window is at or before the index.
  const auto it = std::upper_bound(series_.begin(), series_.end(), index,
                                   [](std::size_t i, const Series& s) { return i < s.first_window; });
  const Series& s = *(it - 1);
  const std::size_t start = s.begin + (index - s.first_window);
  return ForecastWindow{s.id, std::span<const double>(targets_).subspan(start, input_size_),
                        targets_[start + input_size_]};
}

void ForecastWindows::standardize(const StandardScaler& scaler) {
  for (double& v : targets_) v = scaler.standardize(v);
}

ForecastWindows build_forecast_windows(const forecasting::ForecastFrame& frame, std::size_t input_size) {
  if (input_size == 0) throw_invalid_argument("input_size must be positive");
  ForecastWindows out;
  out.input_size_ = input_size;
  out.frequency_ = frame.frequency();
  // The frame keeps each series' rows together, so its runs are the series in row order.
  for (const forecasting::SeriesRange& range : frame.series()) {
    if (range.size() <= input_size) {
      throw_invalid_argument("series '" + frame.series_id(range) + "' needs more than " +
                             std::to_string(input_size) + " rows");
    }
  }
  out.targets_.reserve(detail::allocatable<double>(frame.rows().size()));
  out.series_.reserve(frame.series().size());
  for (const forecasting::SeriesRange& range : frame.series()) {
    ForecastWindows::Series s;
    s.id = frame.series_id(range);
    s.begin = out.targets_.size();
    for (const forecasting::ForecastRow& row : frame.series_rows(range)) out.targets_.push_back(row.target);
    s.end = out.targets_.size();
    s.first_window = out.window_count_;
    out.window_count_ += range.size() - input_size;
    out.tails_.insert_or_assign(s.id, std::vector<double>(out.targets_.end() - static_cast<std::ptrdiff_t>(input_size),
                                                          out.targets_.end()));
    out.series_.push_back(std::move(s));
  }
  return out;
}

}  // namespace vantrel::neural
