#include "vantrel/forecasting/intermittent/methods.hpp"

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "forecasting/numeric_support.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

// A horizon too large for memory is an allocation failure that says so, not a length error.
std::vector<double> flat_forecast(double level, std::uint64_t horizon) {
  return std::vector<double>(
      detail::check_request_size("an intermittent demand forecast", {{horizon, "steps"}}, sizeof(double)), level);
}

using detail::check_smoothing;

// Index of the first value above 0 among `count` values read through `value`, or `count`.
template <class Value>
std::size_t first_demand(Value value, std::size_t count) {
  std::size_t i = 0;
  while (i < count && !(value(i) > 0.0)) ++i;
  return i;
}

std::size_t first_demand(std::span<const double> values) {
  return first_demand([&](std::size_t i) { return values[i]; }, values.size());
}

bool all_zero(std::span<const double> values) { return first_demand(values) == values.size(); }

// Croston's recursion from the first demand on; the periods before it count as its interval.
// Returns false when the smoothed interval is not a finite positive number.
template <class Value>
bool croston_rate_from(Value value, std::size_t count, std::size_t first, double alpha, double& rate) {
  double size = value(first);
  double interval = static_cast<double>(first + 1);
  std::uint64_t zeros = 0;
  for (std::size_t i = first + 1; i < count; ++i) {
    const double y = value(i);
    if (y > 0.0) {
      const double gap = static_cast<double>(zeros + 1);
      size = size + alpha * (y - size);
      interval = interval + alpha * (gap - interval);
      zeros = 0;
    } else {
      ++zeros;
    }
  }
  if (!(std::isfinite(interval) && interval > 0.0)) return false;
  rate = size / interval;
  return true;
}

bool croston_rate_from(std::span<const double> values, std::size_t first, double alpha, double& rate) {
  return croston_rate_from([&](std::size_t i) { return values[i]; }, values.size(), first, alpha, rate);
}

// TSB from the first period on: sizes smoothed at demands, the demand probability every period.
double tsb_level_from(std::span<const double> values, std::size_t first, double alpha, double beta) {
  double size = values[first];
  double probability = 0.0;
  for (const double y : values) {
    if (y > 0.0) {
      size = size + alpha * (y - size);
      probability = probability + beta * (1.0 - probability);
    } else {
      probability = probability + beta * (0.0 - probability);
    }
  }
  return size * probability;
}

double croston_level(std::span<const double> values, std::uint64_t horizon, double alpha, double beta) {
  check_intermittent_inputs(values, horizon, alpha, beta, false);
  if (all_zero(values)) return 0.0;
  return croston_smoothed_rate(values, alpha);
}

double sba_level(std::span<const double> values, std::uint64_t horizon, double alpha, double beta) {
  check_intermittent_inputs(values, horizon, alpha, beta, false);
  if (all_zero(values)) return 0.0;
  return croston_smoothed_rate(values, alpha) * (1.0 - 0.5 * alpha);
}

double tsb_level(std::span<const double> values, std::uint64_t horizon, double alpha, double beta) {
  check_intermittent_inputs(values, horizon, alpha, beta, true);
  const std::size_t first = first_demand(values);
  if (first == values.size()) return 0.0;
  return tsb_level_from(values, first, alpha, beta);
}

double adida_level(std::span<const double> values, std::uint64_t horizon, std::uint64_t bucket_size, double alpha) {
  check_intermittent_inputs(values, horizon, alpha, alpha, false);
  if (bucket_size == 0) throw_invalid_input("ADIDA bucket_size must be positive");
  if (values.size() < bucket_size) {
    throw_invalid_input("ADIDA requires at least one complete bucket of " + std::to_string(bucket_size) +
                        " observations; got " + std::to_string(values.size()));
  }
  const std::size_t k = static_cast<std::size_t>(bucket_size);
  const std::size_t skip = values.size() % k;
  const std::size_t buckets = (values.size() - skip) / k;
  // Buckets end at the last period; each total is summed oldest first.
  const auto total = [&](std::size_t b) {
    double sum = 0.0;
    for (std::size_t i = skip + b * k, end = i + k; i < end; ++i) sum += values[i];
    return sum;
  };
  const std::size_t first = first_demand(total, buckets);
  if (first == buckets) return 0.0;
  double rate = 0.0;
  if (!croston_rate_from(total, buckets, first, alpha, rate)) {
    throw_invalid_input("intermittent interval estimate is invalid");
  }
  return rate / static_cast<double>(bucket_size);
}

}  // namespace

std::string_view intermittent_method_text(IntermittentMethod method) {
  switch (method) {
    case IntermittentMethod::Zero: return "zero";
    case IntermittentMethod::Croston: return "croston";
    case IntermittentMethod::Sba: return "sba";
    case IntermittentMethod::Tsb: return "tsb";
    case IntermittentMethod::Adida: return "adida";
  }
  return "zero";
}

void check_intermittent_inputs(std::span<const double> values, std::uint64_t horizon, double alpha, double beta,
                               bool uses_beta) {
  if (horizon == 0) throw_invalid_input("intermittent forecast horizon must be positive");
  check_smoothing(alpha, "alpha");
  if (uses_beta) check_smoothing(beta, "beta");
  if (values.empty()) throw_invalid_input("intermittent forecast requires at least one observation");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      throw_invalid_input("intermittent observation at index " + std::to_string(i) + " must be finite");
    }
    if (values[i] < 0.0) {
      throw_invalid_input("intermittent observation at index " + std::to_string(i) + " must be non-negative");
    }
  }
}

double croston_smoothed_rate(std::span<const double> values, double alpha) {
  const std::size_t first = first_demand(values);
  if (first == values.size()) throw_invalid_input("intermittent forecast requires at least one non-zero observation");
  double rate = 0.0;
  if (!croston_rate_from(values, first, alpha, rate)) throw_invalid_input("intermittent interval estimate is invalid");
  return rate;
}

double intermittent_method_level(IntermittentMethod method, std::span<const double> values, std::uint64_t horizon,
                                 const IntermittentParameters& parameters) {
  switch (method) {
    case IntermittentMethod::Zero: return 0.0;
    case IntermittentMethod::Croston: return croston_level(values, horizon, parameters.alpha, parameters.beta);
    case IntermittentMethod::Sba: return sba_level(values, horizon, parameters.alpha, parameters.beta);
    case IntermittentMethod::Tsb: return tsb_level(values, horizon, parameters.alpha, parameters.beta);
    case IntermittentMethod::Adida:
      return adida_level(values, horizon, parameters.adida_bucket_size, parameters.alpha);
  }
  return 0.0;
}

std::vector<double> intermittent_method_forecast(IntermittentMethod method, std::span<const double> values,
                                                 std::uint64_t horizon, const IntermittentParameters& parameters) {
  return flat_forecast(intermittent_method_level(method, values, horizon, parameters), horizon);
}

std::vector<double> croston_forecast(std::span<const double> values, std::uint64_t horizon, double alpha, double beta) {
  return flat_forecast(croston_level(values, horizon, alpha, beta), horizon);
}

std::vector<double> sba_forecast(std::span<const double> values, std::uint64_t horizon, double alpha, double beta) {
  return flat_forecast(sba_level(values, horizon, alpha, beta), horizon);
}

std::vector<double> tsb_forecast(std::span<const double> values, std::uint64_t horizon, double alpha, double beta) {
  return flat_forecast(tsb_level(values, horizon, alpha, beta), horizon);
}

std::vector<double> adida_forecast(std::span<const double> values, std::uint64_t horizon, std::uint64_t bucket_size,
                                   double alpha) {
  return flat_forecast(adida_level(values, horizon, bucket_size, alpha), horizon);
}

std::vector<double> intermittent_demand_forecast(std::span<const double> values, std::uint64_t horizon,
                                                 std::uint8_t method, double alpha, double beta) {
  if (method > 2) throw std::logic_error("intermittent demand method code out of range");
  if (horizon == 0) throw_invalid_input("intermittent demand forecast horizon must be positive");
  check_smoothing(alpha, "alpha");
  check_smoothing(beta, "beta");
  if (values.empty()) throw_invalid_input("intermittent demand forecast requires at least one observation");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      throw_invalid_input("intermittent demand observation at index " + std::to_string(i) + " must be finite");
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < 0.0) {
      throw_invalid_input("intermittent demand observation at index " + std::to_string(i) + " must be non-negative");
    }
  }
  const std::size_t first = first_demand(values);
  if (method == 2) {
    if (first == values.size()) throw_invalid_input("TSB forecast requires at least one non-zero observation");
    return flat_forecast(tsb_level_from(values, first, alpha, beta), horizon);
  }
  if (first == values.size()) {
    throw_invalid_input("intermittent demand forecast requires at least one non-zero observation");
  }
  double rate = 0.0;
  if (!croston_rate_from(values, first, alpha, rate)) {
    throw_invalid_input("intermittent demand interval estimate is invalid");
  }
  if (method == 1) rate = rate * (1.0 - 0.5 * alpha);
  return flat_forecast(rate, horizon);
}

}  // namespace vantrel::forecasting
