#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "representation/steps.hpp"

namespace vantrel::geo_causal::detail {

RegionIndex index_regions(std::span<const std::string> labels) {
  RegionIndex index;
  index.labels.assign(labels.begin(), labels.end());
  std::sort(index.labels.begin(), index.labels.end());
  index.labels.erase(std::unique(index.labels.begin(), index.labels.end()), index.labels.end());
  index.row_region.resize(labels.size());
  index.region_rows.assign(index.labels.size(), 0);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto found = std::lower_bound(index.labels.begin(), index.labels.end(), std::string_view(labels[i]));
    index.row_region[i] = static_cast<std::size_t>(found - index.labels.begin());
    ++index.region_rows[index.row_region[i]];
  }
  return index;
}

std::vector<double> column_means(accel::MatrixView<double> rows) {
  const std::size_t n = rows.rows;
  const std::size_t width = rows.cols;
  const double count = static_cast<double>(n);
  std::vector<double> means(width, 0.0);
  // Each column's sum runs over the rows in order whatever the split, so the result does not
  // depend on the number of workers.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, width, 64), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::span<const double> row = rows.row(i);
      for (std::size_t j = range.begin(); j < range.end(); ++j) means[j] += row[j] / count;
    }
  });
  return means;
}

accel::Matrix<double> region_feature_means(accel::MatrixView<double> rows, const RegionIndex& regions) {
  accel::Matrix<double> means = accel::Matrix<double>::filled(regions.labels.size(), rows.cols, 0.0);
  for (std::size_t i = 0; i < rows.rows; ++i) {
    const std::span<const double> row = rows.row(i);
    const std::span<double> sums = means.row(regions.row_region[i]);
    for (std::size_t j = 0; j < rows.cols; ++j) sums[j] += row[j];
  }
  for (std::size_t r = 0; r < means.rows; ++r) {
    const double count = static_cast<double>(regions.region_rows[r]);
    for (double& value : means.row(r)) value /= count;
  }
  return means;
}

}  // namespace vantrel::geo_causal::detail
