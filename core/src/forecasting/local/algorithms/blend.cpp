#include "vantrel/forecasting/local/algorithms/blend.hpp"

#include <cmath>
#include <stdexcept>

#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

std::vector<double> weighted_blend_step(std::span<const double> primary, std::span<const double> secondary, double w,
                                        double c) {
  if (primary.size() != secondary.size()) throw std::logic_error("weighted blend lists differ in length");
  std::vector<double> blended(primary.size());
  for (std::size_t i = 0; i < primary.size(); ++i) {
    if (!std::isfinite(primary[i]) || !std::isfinite(secondary[i])) {
      core::throw_invalid_input("weighted blend forecast values must be finite");
    }
    blended[i] = primary[i] * w + secondary[i] * c;
  }
  return blended;
}

}  // namespace vantrel::forecasting
