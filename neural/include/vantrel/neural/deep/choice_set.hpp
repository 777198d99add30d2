#pragma once

// The choice-set report: within each decision the candidates compete through a softmax over their
// utilities, giving each a choice probability (and one within its nest), each decision its best
// candidate; where the observed choice is marked, calibration and benchmark figures follow.
// Nothing is fitted or stored.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/value.hpp"

namespace vantrel::neural {

// The report as compact JSON text: "predictions", "counterfactual_best", "calibration",
// "benchmark", "metadata".
std::string choice_set_transformer_report(const std::vector<json::Value>& candidates, double temperature,
                                          std::optional<std::string_view> monotone,
                                          std::optional<std::string_view> backend);

// Five equal bins over [0, 1] (the last one closed): the count-weighted gaps between mean
// probability and mean label; probabilities outside [0, 1] count in the total only.
double expected_calibration_error(std::span<const double> probabilities, std::span<const double> labels);

// The shortest decimal text that reads back to `value`, never in exponent form (1.0 gives "1").
std::string plain_shortest_decimal(double value);

}  // namespace vantrel::neural
