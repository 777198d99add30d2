#include "vantrel/geo_st/graph_transformer/conformal.hpp"

#include <algorithm>
#include <bit>
#include <span>
#include <cmath>
#include <limits>

#include "engine_support.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"
#include "vantrel/json/record.hpp"

namespace vantrel::geo_st {

namespace {

[[noreturn]] void refuse_calibration(const char* message) { throw GeoStError::invalid_frame(message); }

std::uint64_t rank_of(std::size_t count, double alpha) {
  const double k = std::ceil(static_cast<double>(count + 1) * (1.0 - alpha));
  std::uint64_t rank = 0;
  if (k >= 18446744073709551615.0) {
    rank = std::numeric_limits<std::uint64_t>::max();
  } else if (k > 0.0) {
    rank = static_cast<std::uint64_t>(k);
  }
  return std::clamp<std::uint64_t>(rank, 1, count);
}

// The k-th smallest (k from 1) of non-negative scores and how many scores are not above it: what
// a full ascending sort would give. Non-negative doubles order as their bit patterns, so one
// histogram of the top 16 bits finds the bucket holding rank k, and only that bucket is selected in.
struct Selection {
  double value = 0.0;
  std::size_t not_above = 0;
};

Selection select_rank(std::span<const double> scores, std::size_t k) {
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  std::vector<std::uint32_t> counts(std::size_t{1} << 16, 0);
  for (const double v : scores) ++counts[bits(v) >> 48];
  std::size_t below = 0;
  std::size_t bucket = 0;
  while (below + counts[bucket] < k) below += counts[bucket++];
  std::vector<std::uint64_t> members;
  members.reserve(counts[bucket]);
  for (const double v : scores) {
    if ((bits(v) >> 48) == bucket) members.push_back(bits(v));
  }
  const auto kth = members.begin() + static_cast<std::ptrdiff_t>(k - below - 1);
  std::nth_element(members.begin(), kth, members.end());
  const std::uint64_t chosen = *kth;
  const auto within = std::count_if(members.begin(), members.end(), [chosen](std::uint64_t v) { return v <= chosen; });
  return {std::bit_cast<double>(chosen), below + static_cast<std::size_t>(within)};
}

}  // namespace

GraphTransformerConformalForecast predict_conformal(const CalibrationArray& actual, const CalibrationArray& median,
                                                    const std::vector<std::vector<double>>& forecast, double alpha) {
  const std::size_t origins = actual.size();
  const std::size_t steps = forecast.size();
  if (!(steps >= 1 && median.size() == origins && origins >= 1 && alpha > 0.0 && alpha < 1.0)) {
    refuse_calibration(
        "conformal calibration requires matching non-empty held-out actual and median arrays with alpha in (0, 1)");
  }
  const std::size_t nodes = forecast.front().size();
  bool finite_forecast = nodes >= 1;
  for (const auto& row : forecast) {
    if (row.size() != nodes) finite_forecast = false;
    for (const double v : row) finite_forecast = finite_forecast && std::isfinite(v);
  }
  if (!finite_forecast) refuse_calibration("forecast median must be a finite non-empty horizon by node matrix");

  // Origins are shape-checked while step 0 is gathered, in origin order, so a malformed origin is
  // reported where a walk of step 0 meets it; once all have passed, the other steps only read
  // values, and their gathering and selection run as independent tasks whose lowest failing step is
  // the one reported, as in a walk of the steps in order.
  const std::size_t count = checked_product(origins, nodes);
  std::vector<std::vector<double>> scores(steps);
  auto gather = [&](std::size_t h, bool check_shape) {
    std::vector<double>& step = scores[h];
    step.reserve(count);
    for (std::size_t o = 0; o < origins; ++o) {
      const auto& a = actual[o];
      const auto& m = median[o];
      if (check_shape) {
        bool shaped = a.size() == steps && m.size() == steps;
        for (std::size_t s = 0; shaped && s < steps; ++s) shaped = a[s].size() == nodes && m[s].size() == nodes;
        if (!shaped) refuse_calibration("calibration arrays must have shape [origins, forecast_horizon, nodes]");
      }
      const double* ah = a[h].data();
      const double* mh = m[h].data();
      for (std::size_t i = 0; i < nodes; ++i) {
        if (!std::isfinite(ah[i]) || !std::isfinite(mh[i])) {
          refuse_calibration("calibration actual and median values must be finite");
        }
        step.push_back(std::fabs(ah[i] - mh[i]));
      }
    }
  };
  GraphTransformerConformalForecast out;
  out.radius_by_horizon.resize(steps);
  out.calibration_coverage_by_horizon.resize(steps);
  out.calibration_count_by_horizon.assign(steps, count);
  auto select = [&](std::size_t h) {
    const Selection chosen = select_rank(scores[h], rank_of(count, alpha));
    out.radius_by_horizon[h] = chosen.value;
    out.calibration_coverage_by_horizon[h] = static_cast<double>(chosen.not_above) / static_cast<double>(count);
    std::vector<double>().swap(scores[h]);
  };
  gather(0, true);
  run_indexed_tasks(steps, [&](std::size_t h) {
    if (h > 0) gather(h, false);
    select(h);
  });
  for (std::size_t h = 0; h < steps; ++h) {
    std::vector<double> lower(nodes), upper(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
      lower[i] = forecast[h][i] - out.radius_by_horizon[h];
      upper[i] = forecast[h][i] + out.radius_by_horizon[h];
    }
    out.lower.push_back(std::move(lower));
    out.upper.push_back(std::move(upper));
  }
  out.median = forecast;
  return out;
}

GraphTransformerConformalForecast predict_with_conformal_intervals(const PaperGraphTransformerForecaster& model,
                                                                   std::uint64_t horizon,
                                                                   const CalibrationArray& calibration_actual,
                                                                   const CalibrationArray& calibration_median,
                                                                   double alpha) {
  const std::vector<std::vector<double>> forecast = predict_paper_graph_transformer(model, horizon);
  return predict_conformal(calibration_actual, calibration_median, forecast, alpha);
}

namespace js = vantrel::json;

static const auto& json_description(js::type_tag<GraphTransformerConformalForecast>) {
  using F = GraphTransformerConformalForecast;
  static const auto d = js::record<F>(
      "GraphTransformerConformalForecast", js::required("lower", &F::lower), js::required("median", &F::median),
      js::required("upper", &F::upper), js::required("radius_by_horizon", &F::radius_by_horizon),
      js::required("calibration_coverage_by_horizon", &F::calibration_coverage_by_horizon),
      js::required("calibration_count_by_horizon", &F::calibration_count_by_horizon));
  return d;
}

std::string conformal_forecast_json(const GraphTransformerConformalForecast& forecast) {
  return js::to_string(forecast);
}

}  // namespace vantrel::geo_st
