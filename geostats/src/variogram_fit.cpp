#include "vantrel/geostats/variogram_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "detail.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/accel/workload.hpp"

namespace vantrel::geostats {

namespace {

struct Inputs {
  std::span<const VariogramBin> bins;
  std::vector<CovarianceKernel> kernels;
  std::span<const double> ranges;
  std::span<const double> sills;
  std::span<const double> nuggets;
};

Inputs checked_inputs(std::span<const VariogramBin> bins, std::span<const CovarianceKernel> kernels,
                      std::span<const double> ranges, std::span<const double> sills, std::span<const double> nuggets) {
  if (bins.empty() || ranges.empty() || sills.empty() || nuggets.empty()) {
    detail::fail("variogram fitting requires bins and nonempty candidate grids");
  }
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const VariogramBin& b = bins[i];
    const std::string prefix = "variogram bin " + std::to_string(i);
    if (!(std::isfinite(b.lag_start) && b.lag_start >= 0.0)) detail::fail(prefix + " lag_start must be finite and nonnegative");
    if (!(std::isfinite(b.lag_end) && b.lag_end > b.lag_start)) {
      detail::fail(prefix + " lag_end must be finite and greater than lag_start");
    }
    if (!(std::isfinite(b.lag_center) && b.lag_center >= b.lag_start && b.lag_center <= b.lag_end)) {
      detail::fail(prefix + " lag_center must be finite and within its lag bounds");
    }
    if (!(std::isfinite(b.semivariance) && b.semivariance >= 0.0)) {
      detail::fail(prefix + " semivariance must be finite and nonnegative");
    }
    if (b.pair_count == 0) detail::fail(prefix + " pair_count must be positive");
  }
  for (const double r : ranges) {
    if (!(std::isfinite(r) && r > 0.0)) detail::fail("range candidates must contain only finite positive values");
  }
  for (const double s : sills) {
    if (!(std::isfinite(s) && s > 0.0)) detail::fail("sill candidates must contain only finite positive values");
  }
  for (const double g : nuggets) {
    if (!(std::isfinite(g) && g >= 0.0)) detail::fail("nugget candidates must contain only finite nonnegative values");
  }
  Inputs in{bins, std::vector<CovarianceKernel>(kernels.begin(), kernels.end()), ranges, sills, nuggets};
  if (in.kernels.empty()) in.kernels.push_back(CovarianceKernel::Exponential);
  return in;
}

VariogramFit evaluate_variogram_candidate(const Inputs& in, std::size_t candidate) {
  const std::size_t nn = in.nuggets.size();
  const std::size_t ns = in.sills.size();
  const std::size_t nr = in.ranges.size();
  const double nugget = in.nuggets[candidate % nn];
  const double sill = in.sills[(candidate / nn) % ns];
  const double range = in.ranges[(candidate / nn / ns) % nr];
  const CovarianceKernel kernel = in.kernels[candidate / nn / ns / nr];
  NearestNeighborGPConfig config;
  config.range = range;
  config.sill = sill;
  config.nugget = nugget;
  config.kernel = kernel;
  validate_nearest_neighbor_gp_config(config);
  double sse = 0.0;
  for (const VariogramBin& b : in.bins) {
    const double rho = kernel_correlation(kernel, b.lag_center / range);
    const double gamma = (1.0 - (rho * sill) / sill) * sill + nugget;
    if (!std::isfinite(gamma) || gamma < 0.0) detail::fail("variogram candidate produced an invalid semivariance");
    const double d = b.semivariance - gamma;
    const double term = (static_cast<double>(b.pair_count) * d) * d;
    if (!std::isfinite(term) || term < 0.0) detail::fail("variogram candidate produced a non-finite weighted error");
    sse += term;
    if (!std::isfinite(sse)) detail::fail("variogram weighted SSE is not finite");
  }
  return VariogramFit{kernel, range, sill, nugget, sse};
}

VariogramFit fit_on_cpu(const Inputs& in) {
  const std::size_t count =
      detail::saturating_product({in.kernels.size(), in.ranges.size(), in.sills.size(), in.nuggets.size()});
  if (count == std::numeric_limits<std::size_t>::max()) {
    throw accel::CapacityExceeded("the variogram candidate grid is too large: it has more than " +
                                  std::to_string(count) + " candidates");
  }
  if (count == 0) detail::fail("no valid variogram candidates were supplied");
  // Only the best candidate of each chunk is kept, and there are at most a few thousand chunks,
  // so a grid of any size needs next to no memory; chunks are compared in order and a later
  // candidate wins only when strictly better, so the choice is that of one pass over all
  // candidates.
  const std::size_t grain = std::max<std::size_t>(256, count / 4096 + 1);
  const std::size_t chunks = count / grain + (count % grain != 0);
  std::vector<VariogramFit> chunk_best(chunks);
  accel::for_each_chunk(count, grain, [&](std::size_t begin, std::size_t end) {
    VariogramFit best = evaluate_variogram_candidate(in, begin);
    for (std::size_t c = begin + 1; c < end; ++c) {
      // A chunk of a huge grid runs for long: every few hundred candidates is a point to stop.
      if (c % 256 == 0) accel::check_interrupt();
      VariogramFit fit = evaluate_variogram_candidate(in, c);
      if (detail::total_order_key(fit.weighted_sse) < detail::total_order_key(best.weighted_sse)) best = fit;
    }
    chunk_best[begin / grain] = best;
  });
  std::size_t best = 0;
  for (std::size_t c = 1; c < chunks; ++c) {
    if (detail::total_order_key(chunk_best[c].weighted_sse) < detail::total_order_key(chunk_best[best].weighted_sse)) {
      best = c;
    }
  }
  return chunk_best[best];
}

VariogramFit fit_accelerated(const Inputs& in, const accel::BackendSelection& selection) {
  const std::size_t nb = in.bins.size();
  const std::size_t nr = in.ranges.size();
  const std::size_t columns = in.sills.size() * in.nuggets.size();
  std::vector<float> weights(2 * columns);
  for (std::size_t s = 0; s < in.sills.size(); ++s) {
    for (std::size_t g = 0; g < in.nuggets.size(); ++g) {
      const std::size_t c = s * in.nuggets.size() + g;
      weights[c] = static_cast<float>(in.sills[s]);
      weights[columns + c] = static_cast<float>(in.nuggets[g]);
    }
  }
  const std::size_t rows = in.kernels.size() * nr * nb;
  // The accelerator returns one value per bin and candidate at once.
  accel::require_capacity("the variogram candidate grid", {rows, columns}, sizeof(float));
  std::vector<float> inputs(2 * rows);
  for (std::size_t k = 0; k < in.kernels.size(); ++k) {
    for (std::size_t r = 0; r < nr; ++r) {
      for (std::size_t b = 0; b < nb; ++b) {
        const std::size_t row = (k * nr + r) * nb + b;
        inputs[2 * row] = static_cast<float>(1.0 - kernel_correlation(in.kernels[k], in.bins[b].lag_center / in.ranges[r]));
        inputs[2 * row + 1] = 1.0f;
      }
    }
  }
  const std::vector<float> biases(columns, 0.0f);
  const accel::Matrix<float> y = detail::accelerated([&] {
    return accel::accelerator_dense_layer(selection, accel::MatrixView<float>{inputs, rows, 2}, weights, biases);
  });
  VariogramFit best;
  bool have = false;
  for (std::size_t k = 0; k < in.kernels.size(); ++k) {
    for (std::size_t r = 0; r < nr; ++r) {
      accel::check_interrupt();
      for (std::size_t c = 0; c < columns; ++c) {
        double sse = 0.0;
        for (std::size_t b = 0; b < nb; ++b) {
          const double d = in.bins[b].semivariance - static_cast<double>(y.values[((k * nr + r) * nb + b) * columns + c]);
          sse += (static_cast<double>(in.bins[b].pair_count) * d) * d;
        }
        if (!std::isfinite(sse)) detail::fail("variogram weighted SSE is not finite");
        if (!have || detail::total_order_key(sse) < detail::total_order_key(best.weighted_sse)) {
          best = VariogramFit{in.kernels[k], in.ranges[r], in.sills[c / in.nuggets.size()],
                              in.nuggets[c % in.nuggets.size()], sse};
          have = true;
        }
      }
    }
  }
  return best;
}

}  // namespace

VariogramFit fit_variogram_wls(std::span<const VariogramBin> bins, std::span<const CovarianceKernel> kernels,
                               std::span<const double> range_candidates, std::span<const double> sill_candidates,
                               std::span<const double> nugget_candidates, std::optional<std::string_view> backend) {
  const Inputs in = checked_inputs(bins, kernels, range_candidates, sill_candidates, nugget_candidates);
  const std::size_t candidates =
      detail::saturating_product({in.kernels.size(), in.ranges.size(), in.sills.size(), in.nuggets.size()});
  const std::size_t per_bin = detail::saturating_product({bins.size(), candidates});
  const std::size_t workload = per_bin > (std::numeric_limits<std::size_t>::max() >> 1)
                                   ? std::numeric_limits<std::size_t>::max()
                                   : 2 * per_bin;
  const accel::BackendSelection selection = detail::accelerated(
      [&] { return accel::select_backend_for_operation(backend, accel::AcceleratorOperation::Dense); });
  const accel::AcceleratorWorkloadDecision decision = accel::accelerator_workload_decision(
      selection, accel::AcceleratorOperation::Dense, workload, detail::accelerated_workload);
  if (decision.executed == "cpu") return fit_on_cpu(in);
  return fit_accelerated(in, selection);
}

}  // namespace vantrel::geostats
