#pragma once

// The target values of a panel laid end to end, one contiguous run per series in ascending series-id
// order: what the per-series algorithms read, without copying a series per candidate.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::forecasting {

class SeriesValues {
 public:
  // Appends one series; ids must come in ascending order (the caller's frame order).
  void add(std::string id, std::span<const double> values) {
    ids_.push_back(std::move(id));
    values_.insert(values_.end(), values.begin(), values.end());
    offsets_.push_back(values_.size());
  }
  void reserve(std::size_t series, std::size_t values) {
    ids_.reserve(series);
    offsets_.reserve(series + 1);
    values_.reserve(values);
  }

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  const std::string& id(std::size_t i) const { return ids_[i]; }
  std::span<const double> values(std::size_t i) const {
    return std::span<const double>(values_).subspan(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  std::size_t length(std::size_t i) const { return offsets_[i + 1] - offsets_[i]; }
  // The smallest series length (0 for an empty panel).
  std::size_t shortest() const;

 private:
  std::vector<std::string> ids_;
  std::vector<std::size_t> offsets_{0};
  std::vector<double> values_;
};

// The number of final rows per series held out for validation by the selecting forecasters that
// need `required_history` training rows: 0 when the shortest series has exactly that many, else
// min(shortest - required, c) with c = 1 below 5 rows and min(shortest / 5, 8) from 5 rows.
// Fails with "{} requires at least one series for validation" and "{} requires more than {} rows per
// series for a real holdout; minimum history is {}" (model name).
std::size_t real_holdout_length(const SeriesValues& series, std::uint64_t required_history, std::string_view model);

}  // namespace vantrel::forecasting
