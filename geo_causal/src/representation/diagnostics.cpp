#include <algorithm>
#include <cmath>

#include "accelerated.hpp"
#include "representation/steps.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::geo_causal::detail {

double rows_mean_squared_error(accel::MatrixView<double> rows, std::span<const double> outcomes,
                               std::span<const std::size_t> row_indices, std::span<const double> coefficients,
                               const accel::BackendSelection& selection) {
  const std::size_t m = row_indices.size();
  const std::size_t width = rows.cols;
  accel::Matrix<double> listed = accel::Matrix<double>::filled(m, width);
  for (std::size_t k = 0; k < m; ++k) {
    const std::span<const double> row = rows.row(row_indices[k]);
    std::copy(row.begin(), row.end(), listed.row(k).begin());
  }
  const std::vector<double> zero_means(width, 0.0);
  const std::vector<double> intercepts(m, coefficients.front());
  const accel::BackendSelection chosen =
      workload_selection(selection, saturating_product(m, width), accel::AcceleratorOperation::Affine);
  const std::vector<double> predictions = reporting_accelerator_errors([&] {
    return accel::accelerator_affine_scores(chosen, listed.view(), zero_means, coefficients.subspan(1), intercepts);
  });
  double sum = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const double error = predictions[k] - outcomes[row_indices[k]];
    sum += error * error;
  }
  return sum / static_cast<double>(m);
}

double region_centroid_dispersion(accel::MatrixView<double> rows, const RegionIndex& regions,
                                  const accel::BackendSelection& selection) {
  const accel::Matrix<double> centroids = region_feature_means(rows, regions);
  const std::vector<double> mean = column_means(rows);
  const std::size_t count = centroids.rows;
  const std::size_t width = rows.cols;
  double sum = 0.0;
  if (!runs_on_cpu(selection) && saturating_product(count, width) >= accelerated_workload) {
    const std::vector<float> left(centroids.values.begin(), centroids.values.end());
    const std::vector<float> right(mean.begin(), mean.end());
    const accel::Matrix<float> squared = reporting_accelerator_errors([&] {
      return accel::accelerator_pairwise_squared_distances(selection, accel::MatrixView<float>{left, count, width},
                                                           accel::MatrixView<float>{right, 1, width});
    });
    for (const float d2 : squared.values) sum += std::sqrt(std::max(static_cast<double>(d2), 0.0));
  } else {
    for (std::size_t r = 0; r < count; ++r) {
      const std::span<const double> centroid = centroids.row(r);
      double squares = 0.0;
      for (std::size_t j = 0; j < width; ++j) {
        const double d = centroid[j] - mean[j];
        squares += d * d;
      }
      sum += std::sqrt(squares);
    }
  }
  return sum / static_cast<double>(count);
}

double consecutive_row_l1_mean(accel::MatrixView<double> rows) {
  if (rows.rows < 2) return 0.0;
  double total = 0.0;
  for (std::size_t i = 1; i < rows.rows; ++i) {
    const std::span<const double> previous = rows.row(i - 1);
    const std::span<const double> current = rows.row(i);
    double distance = 0.0;
    for (std::size_t j = 0; j < rows.cols; ++j) distance += std::fabs(previous[j] - current[j]);
    total += distance;
  }
  return total / static_cast<double>(rows.rows - 1);
}

}  // namespace vantrel::geo_causal::detail
