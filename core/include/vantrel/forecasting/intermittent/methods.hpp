#pragma once

// Forecasting methods for intermittent demand: non-negative series in which many periods are zero.
// Every method reads one series' values in time order and gives a flat forecast (one value repeated
// over the horizon). Failures are core::ModelError values of the invalid-input kind.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vantrel::forecasting {

// The codes are also the order of preference when two methods tie on a holdout.
enum class IntermittentMethod : std::uint8_t { Zero = 0, Croston = 1, Sba = 2, Tsb = 3, Adida = 4 };

std::string_view intermittent_method_text(IntermittentMethod method);

struct IntermittentParameters {
  double alpha = 0.2;  // smoothing of demand sizes and intervals (and TSB's sizes)
  double beta = 0.2;   // TSB's smoothing of the demand probability
  std::uint64_t adida_bucket_size = 7;
};

// The flat level a method forecasts for every step of `horizon` (the horizon is only checked).
// The zero method gives 0 without any check.
double intermittent_method_level(IntermittentMethod method, std::span<const double> values, std::uint64_t horizon,
                                 const IntermittentParameters& parameters);
std::vector<double> intermittent_method_forecast(IntermittentMethod method, std::span<const double> values,
                                                 std::uint64_t horizon, const IntermittentParameters& parameters);

// The checks shared by Croston, SBA, TSB and ADIDA; `uses_beta` adds TSB's beta check.
void check_intermittent_inputs(std::span<const double> values, std::uint64_t horizon, double alpha, double beta,
                               bool uses_beta);

// Croston's demand rate: smoothed size over smoothed interval. Needs one value above 0.
double croston_smoothed_rate(std::span<const double> values, double alpha);

std::vector<double> croston_forecast(std::span<const double> values, std::uint64_t horizon, double alpha, double beta);
std::vector<double> sba_forecast(std::span<const double> values, std::uint64_t horizon, double alpha, double beta);
std::vector<double> tsb_forecast(std::span<const double> values, std::uint64_t horizon, double alpha, double beta);
std::vector<double> adida_forecast(std::span<const double> values, std::uint64_t horizon, std::uint64_t bucket_size,
                                   double alpha);

// The utility entry, with its own checks and messages: method 0 = Croston, 1 = SBA, 2 = TSB.
std::vector<double> intermittent_demand_forecast(std::span<const double> values, std::uint64_t horizon,
                                                 std::uint8_t method, double alpha, double beta);

}  // namespace vantrel::forecasting
