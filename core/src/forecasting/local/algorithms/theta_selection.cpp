#include "vantrel/forecasting/local/algorithms/theta_selection.hpp"

#include <cmath>
#include <string>

#include "forecasting/local/algorithms/pooled_scores.hpp"
#include "forecasting/local/algorithms/theta_kernels.hpp"
#include "forecasting/reservation.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::forecasting {

using core::throw_invalid_input;

namespace {

constexpr const char* kThetaModel = "optimized_theta";

// What one series' training part gives every candidate: the decomposition and the slopes, which do
// not depend on the candidate, and per alpha the smoothing, computed once and shared by every theta.
struct SeriesPreparation {
  std::vector<double> adjusted;
  std::vector<double> indices;
  bool seasonal = false;
  double slope = 0.0;
  std::vector<double> prefix_slopes;  // in-sample scoring only

  struct AlphaTerms {
    bool ready = false;
    double level = 0.0;
    double decay = 0.0;                // (1 - a)^n
    std::vector<double> smoothed;      // in-sample scoring only
    std::vector<double> prefix_decay;  // (1 - a)^j, in-sample scoring only
  };
  std::vector<AlphaTerms> alphas;
};

}  // namespace

ThetaSelection select_theta_parameters(const SeriesValues& series, const std::vector<double>& theta_grid,
                                       const std::vector<double>& alpha_grid,
                                       const std::optional<ThetaSeasonality>& seasonality) {
  std::uint64_t required = 2;
  if (seasonality) {
    if (seasonality->season_length >= (std::uint64_t{1} << 63)) {
      throw_invalid_input("optimized_theta seasonal history requirement overflowed the unsigned 64-bit range");
    }
    required = 2 * seasonality->season_length;
  }
  const std::size_t w = real_holdout_length(series, required, kThetaModel);
  const std::size_t alpha_count = alpha_grid.size();
  // Each candidate's partial totals per tile of series, and its total.
  const std::size_t candidate_count = detail::check_request_size(
      "the optimized Theta grid", {{theta_grid.size(), "theta values"}, {alpha_count, "alpha values"}},
      (detail::series_tile_count(series.size()) + 1) * sizeof(detail::SquaredErrorScore));
  const ThetaSeasonalMode mode = seasonality ? seasonality->mode : ThetaSeasonalMode::Additive;

  const detail::PooledScores<detail::SquaredErrorScore> pooled = detail::pool_candidate_scores<detail::SquaredErrorScore>(
      series.size(), candidate_count, [&](std::size_t s, detail::SeriesCandidateScores<detail::SquaredErrorScore>& scores) {
        const std::span<const double> y = series.values(s);
        const std::string& id = series.id(s);
        if (w > 0 && y.size() < w) {
          throw_invalid_input("series " + id + " does not have enough rows for optimized_theta validation");
        }
        const std::span<const double> train = y.first(y.size() - w);
        const std::size_t n = train.size();
        if (n <= 1) throw_invalid_input("series " + id + " requires at least two rows for theta forecasting");
        SeriesPreparation prep;
        prep.adjusted.assign(train.begin(), train.end());
        if (seasonality) {
          if (n / 2 >= seasonality->season_length) prep.indices.resize(static_cast<std::size_t>(seasonality->season_length));
          detail::theta_seasonal_indices(id, train, *seasonality, prep.indices);
          prep.seasonal = true;
          for (std::size_t i = 0, k = 0; i < n; ++i) {
            prep.adjusted[i] = detail::theta_adjust(train[i], prep.indices[k], mode);
            if (++k == prep.indices.size()) k = 0;
          }
        }
        prep.slope = detail::least_squares_slope(prep.adjusted);
        if (w == 0) {
          prep.prefix_slopes.resize(n);
          detail::prefix_least_squares_slopes(prep.adjusted, prep.prefix_slopes);
        }
        prep.alphas.resize(alpha_count);
        const auto alpha_terms = [&](std::size_t j) -> const SeriesPreparation::AlphaTerms& {
          SeriesPreparation::AlphaTerms& terms = prep.alphas[j];
          if (terms.ready) return terms;
          const double a = alpha_grid[j];
          const double keep = 1.0 - a;
          terms.decay = std::pow(keep, static_cast<double>(n));
          if (w == 0) {
            terms.smoothed = ses_one_step_fitted(prep.adjusted, a);
            terms.level = detail::theta_level(prep.adjusted[n - 1], terms.smoothed[n - 1], a);
            terms.prefix_decay.resize(n);
            for (std::size_t i = 1; i < n; ++i) terms.prefix_decay[i] = std::pow(keep, static_cast<double>(i));
          } else {
            terms.level = detail::theta_level(prep.adjusted[n - 1], detail::ses_last(prep.adjusted, a), a);
          }
          terms.ready = true;
          return terms;
        };

        for (std::size_t k = 0; k < scores.size(); ++k) {
          const std::size_t c = scores.begin + k;
          const double theta = theta_grid[c / alpha_count];
          const std::size_t alpha_position = c % alpha_count;
          const double alpha = alpha_grid[alpha_position];
          const SeriesPreparation::AlphaTerms& terms = alpha_terms(alpha_position);
          double sse = 0.0;
          if (w == 0) {
            // In-sample one-step errors of rows 1 .. n-1, as the fitted record's residuals.
            for (std::size_t j = 1, phase = prep.seasonal ? 1 % prep.indices.size() : 0; j < n; ++j) {
              double fitted = detail::theta_in_sample_value(terms.smoothed[j], prep.prefix_slopes[j], theta, alpha,
                                                            terms.prefix_decay[j]);
              if (prep.seasonal) {
                fitted = detail::theta_reseasonalize(fitted, prep.indices[phase], mode);
                if (++phase == prep.indices.size()) phase = 0;
              }
              const double residual = train[j] - fitted;
              sse += residual * residual;
            }
            scores.scores[k] = {sse, n - 1};
            continue;
          }
          const std::span<const double> holdout = y.subspan(n);
          for (std::size_t h = 1; h <= w; ++h) {
            double mean = detail::theta_unadjusted_mean(terms.level, prep.slope, theta, alpha, terms.decay, h);
            if (prep.seasonal) {
              mean = detail::theta_reseasonalize(mean, prep.indices[(n + h - 1) % prep.indices.size()], mode);
            }
            const double error = mean - holdout[h - 1];
            sse += error * error;
          }
          if (!std::isfinite(sse)) {
            scores.fail(c, std::make_exception_ptr(core::ModelError::invalid_input(
                               "series " + id + " optimized_theta validation error must be finite")));
            return;
          }
          scores.scores[k] = {sse, w};
        }
      });

  ThetaSelection out;
  out.validation_window = w;
  out.validation_scores.reserve(candidate_count);
  for (std::size_t c = 0; c < candidate_count; ++c) {
    if (c == pooled.failed_candidate) std::rethrow_exception(pooled.failure);
    if (pooled.totals[c].count == 0) throw_invalid_input("optimized_theta validation produced no held-out forecasts");
    const double mse = pooled.totals[c].sse / static_cast<double>(pooled.totals[c].count);
    if (!std::isfinite(mse)) throw_invalid_input("optimized_theta validation MSE must be finite");
    out.validation_scores.push_back(ThetaGridScore{theta_grid[c / alpha_count], alpha_grid[c % alpha_count], mse});
  }
  if (out.validation_scores.empty()) throw_invalid_input("theta validation grid must not be empty");
  const ThetaGridScore* best = &out.validation_scores[0];
  for (const ThetaGridScore& score : out.validation_scores) {
    const bool better = score.mse < best->mse ||
                        (score.mse == best->mse && (score.theta < best->theta ||
                                                    (score.theta == best->theta && score.alpha < best->alpha)));
    if (better) best = &score;
  }
  out.selected_theta = best->theta;
  out.selected_alpha = best->alpha;
  return out;
}

}  // namespace vantrel::forecasting
