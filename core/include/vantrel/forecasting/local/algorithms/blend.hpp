#pragma once

#include <span>
#include <vector>

namespace vantrel::forecasting {

// primary[i] w + secondary[i] c element by element, c being the caller's 1 - w. Every value of both
// lists is tested, whatever its weight: a NaN or infinite one fails the whole blend with
// "weighted blend forecast values must be finite". The lists are of equal length.
std::vector<double> weighted_blend_step(std::span<const double> primary, std::span<const double> secondary, double w,
                                        double c);

}  // namespace vantrel::forecasting
