#include <algorithm>
#include <cmath>

#include "vantrel/neural/deep/kit.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

std::size_t tanh_hidden_width(std::size_t input_width) { return std::min<std::size_t>(std::max<std::size_t>(input_width, 2), 8); }

void validate_feature_matrix(FeatureRows rows) {
  if (rows.empty() || rows.front().empty()) throw_invalid_argument("feature matrix must be non-empty");
  const std::size_t width = rows.front().size();
  for (const std::vector<double>& row : rows) {
    bool ok = row.size() == width;
    for (std::size_t j = 0; ok && j < row.size(); ++j) ok = std::isfinite(row[j]);
    if (!ok) throw_invalid_argument("feature matrix rows must be finite and have the same width");
  }
}

}  // namespace vantrel::neural
