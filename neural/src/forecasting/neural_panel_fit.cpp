// The neural panel fit: design, scaler, trend by weighted ridge, history tails, feature weights,
// the two networks and the residual offsets of the quantile levels, in that order, into a record
// built apart from the forecaster.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "forecasting/neural_panel_internal.hpp"
#include "numeric.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/forecasting/neural_panel_network.hpp"
#include "vantrel/neural/forecasting/neural_panel_ridge.hpp"
#include "vantrel/neural/forecasting/neural_panel_steps.hpp"

namespace vantrel::neural::detail {

namespace {

using forecasting::ForecastFrame;
using forecasting::ForecastRow;

// The trend design rows [1, t, max(t - c_k, 0)...] of the rows of some series, t = i / (L - 1).
class TrendRows final : public RidgeDesign {
 public:
  struct Segment {
    std::size_t rows;    // rows of this series in the fit
    std::uint64_t length;  // L of the series
  };
  TrendRows(std::vector<Segment> segments, const std::vector<double>& changepoints)
      : segments_(std::move(segments)), changepoints_(changepoints) {
    for (const Segment& p : segments_) {
      starts_.push_back(total_);
      total_ += p.rows;
    }
  }
  std::size_t rows() const override { return total_; }
  std::size_t columns() const override { return changepoints_.size() + 2; }
  void row(std::size_t index, std::span<double> out) const override {
    const std::size_t part = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) -
                                                      starts_.begin()) - 1;
    fill(index - starts_[part], segments_[part].length, out);
  }
  void fill(std::size_t i, std::uint64_t length, std::span<double> out) const {
    const double t = length >= 2 ? static_cast<double>(i) / static_cast<double>(length - 1) : 0.0;
    out[0] = 1.0;
    out[1] = t;
    for (std::size_t k = 0; k < changepoints_.size(); ++k) {
      const double d = t - changepoints_[k];
      out[k + 2] = d > 0.0 ? d : 0.0;
    }
  }

 private:
  std::vector<Segment> segments_;
  std::vector<std::size_t> starts_;
  std::size_t total_ = 0;
  const std::vector<double>& changepoints_;
};

// The design samples as ar_net training samples: detrended standardised lags in; out, in the first
// slot of every step, what the trend and the known-future terms leave of the future targets. The
// forecast adds the network's output to those terms, so a network taught the detrended targets
// would add the seasonal, event and regressor parts a second time.
class ArSamples final : public PanelTrainingSamples {
 public:
  ArSamples(const NeuralPanelDesign& design, const std::vector<double>& detrended,
            const std::vector<double>& unexplained, const NeuralPanelConfig& config, std::size_t levels)
      : design_(design), detrended_(detrended), unexplained_(unexplained), config_(config), levels_(levels) {}

  std::size_t size() const override { return design_.samples.size(); }
  std::span<const double> inputs(std::size_t index, std::vector<double>&) const override {
    return std::span<const double>(detrended_).subspan(first_row(index), config_.n_lags);
  }
  std::span<const double> targets(std::size_t index, std::vector<double>& scratch) const override {
    scratch.assign(config_.n_forecasts * levels_, 0.0);
    const std::size_t future = first_row(index) + config_.n_lags;
    for (std::size_t k = 0; k < config_.n_forecasts; ++k) scratch[k * levels_] = unexplained_[future + k];
    return scratch;
  }
  double weight(std::size_t index) const override {
    if (!config_.newer_sample_weight) return 1.0;
    const NeuralPanelSample& sample = design_.samples[index];
    return newer_sample_weight(sample.start, design_.series[sample.series].sample_count);
  }
  std::size_t first_row(std::size_t index) const {
    const NeuralPanelSample& sample = design_.samples[index];
    return design_.series[sample.series].begin + sample.start;
  }

 protected:
  const NeuralPanelDesign& design_;
  const std::vector<double>& detrended_;
  const std::vector<double>& unexplained_;
  const NeuralPanelConfig& config_;
  std::size_t levels_;
};

// The lagged regressor values of a sample: each regressor's last `lags` rows before the forecast
// start, regressors in name order.
void lagged_inputs(const NeuralPanelDesign& design, const NeuralPanelConfig& config, std::size_t first_row,
                   std::vector<double>& out) {
  out.clear();
  const std::size_t count = config.lagged_regressors.size();
  std::size_t j = 0;
  for (const auto& [name, lags] : config.lagged_regressors) {
    for (std::size_t r = first_row + config.n_lags - lags; r < first_row + config.n_lags; ++r) {
      out.push_back(design.lagged_values[r * count + j]);
    }
    ++j;
  }
}

// covar_net samples: lagged regressors in, what ar_net leaves of the ar targets out.
class CovariateSamples final : public PanelTrainingSamples {
 public:
  CovariateSamples(const ArSamples& ar, const NeuralPanelDesign& design, const NeuralPanelConfig& config,
                   const std::optional<MlpState>& ar_net, std::size_t levels)
      : ar_(ar), design_(design), config_(config), ar_net_(ar_net), levels_(levels) {}

  std::size_t size() const override { return ar_.size(); }
  std::span<const double> inputs(std::size_t index, std::vector<double>& scratch) const override {
    lagged_inputs(design_, config_, ar_.first_row(index), scratch);
    return scratch;
  }
  std::span<const double> targets(std::size_t index, std::vector<double>& scratch) const override {
    std::vector<double> ignored;
    const std::span<const double> ar_targets = ar_.targets(index, scratch);
    if (ar_net_) {
      const std::vector<double> base = panel_mlp_forward(*ar_net_, ar_.inputs(index, ignored));
      for (std::size_t k = 0; k < config_.n_forecasts; ++k) {
        const std::size_t slot = k * levels_;
        scratch[slot] = ar_targets[slot] - (slot < base.size() ? base[slot] : 0.0);
      }
    }
    return scratch;
  }
  double weight(std::size_t index) const override { return ar_.weight(index); }

 private:
  const ArSamples& ar_;
  const NeuralPanelDesign& design_;
  const NeuralPanelConfig& config_;
  const std::optional<MlpState>& ar_net_;
  std::size_t levels_;
};

std::map<std::string, double> static_covariates_of(std::span<const ForecastRow> rows, const NeuralPanelConfig& config) {
  std::vector<std::string> candidates;
  for (const auto& entry : config.future_regressors) candidates.push_back(entry.first);
  for (const auto& entry : config.custom_seasonality_conditions) {
    if (entry.second) candidates.push_back(*entry.second);
  }
  std::map<std::string, double> out;
  std::vector<double> values;
  for (const std::string& name : candidates) {
    values.clear();
    for (const ForecastRow& row : rows) {
      if (const std::optional<double> v = covariate_value(row.covariates, name)) values.push_back(*v);
    }
    if (values.size() != rows.size() || values.empty()) continue;
    std::sort(values.begin(), values.end());
    if (std::abs(values.front() - values.back()) <= 1e-12) out.insert_or_assign(name, values.front());
  }
  return out;
}

std::vector<bool> multiplicative_specs(const NeuralPanelDesign& design) {
  std::vector<bool> out(design.specs.size());
  for (std::size_t h = 0; h < out.size(); ++h) {
    out[h] = feature_component_mode(design.specs[h]) == NeuralPanelComponentMode::Multiplicative;
  }
  return out;
}

// The weighted known-future terms of one feature row in scaled units, A + M x tau, as the forecast
// adds them to the trend.
double known_future_terms(std::span<const double> weights, std::span<const double> x,
                          const std::vector<bool>& multiplicative, double tau) {
  double additive = 0.0;
  double multiplied = 0.0;
  for (std::size_t h = 0; h < multiplicative.size(); ++h) {
    const double term = weights[h] * x[h];
    if (multiplicative[h]) {
      multiplied += term;
    } else {
      additive += term;
    }
  }
  return additive + multiplied * tau;
}

// The normal equations X'X w = X'y of the known-future terms over the feature rows of the future
// steps, solved with a ridge penalty on the diagonal. The terms are fitted jointly: fitted one at a
// time, terms that are not orthogonal (constants of a series, overlapping regressors) would each
// claim the part of the target they share, and the forecast, which adds every term, would count it
// once per term. For orthogonal terms the joint weights are the one-at-a-time ratios sum(x y) /
// (sum(x x) + penalty), so such terms keep the weights they had.
class FeatureNormalEquations {
 public:
  explicit FeatureNormalEquations(std::size_t terms)
      : terms_(terms), gram_(allocatable<double>(saturating_mul(terms, terms)), 0.0), rhs_(terms, 0.0) {}

  void clear() {
    std::fill(gram_.begin(), gram_.end(), 0.0);
    std::fill(rhs_.begin(), rhs_.end(), 0.0);
  }
  void add(std::span<const double> x, double y) {
    for (std::size_t k = 0; k < terms_; ++k) {
      const double xk = x[k];
      rhs_[k] = y * xk + rhs_[k];
      double* row = gram_.data() + k * terms_;
      for (std::size_t l = k; l < terms_; ++l) row[l] = xk * x[l] + row[l];
    }
  }
  // sum(x_h x_h): whether term h was ever non-zero.
  double squares(std::size_t h) const { return gram_[h * terms_ + h]; }
  // The weights with the penalties added to the diagonal in turn; zeros for a singular system, as
  // the trend's ridge answers one.
  std::vector<double> solve(std::initializer_list<double> penalties) const {
    std::vector<std::vector<double>> g(terms_, std::vector<double>(terms_));
    for (std::size_t i = 0; i < terms_; ++i) {
      for (std::size_t j = i; j < terms_; ++j) g[i][j] = gram_[i * terms_ + j];
      for (const double penalty : penalties) g[i][i] = g[i][i] + penalty;
      for (std::size_t j = 0; j < i; ++j) g[i][j] = g[j][i];
    }
    std::optional<std::vector<double>> w = solve_ridge_gauss_jordan(std::move(g), rhs_);
    return w ? std::move(*w) : std::vector<double>(terms_, 0.0);
  }

 private:
  std::size_t terms_;
  std::vector<double> gram_;  // upper triangle, row-major
  std::vector<double> rhs_;
};

void estimate_panel_feature_weights(NeuralPanelRecord& r, const NeuralPanelDesign& design,
                                    const std::vector<double>& standardized, const std::vector<SeriesTrend>& trends) {
  const NeuralPanelConfig& config = r.config;
  const std::size_t specs = design.specs.size();
  const std::vector<bool> multiplicative = multiplicative_specs(design);
  bool any_local = false;
  for (std::size_t h = 0; h < specs; ++h) {
    any_local = any_local || feature_sharing(design.specs[h]) != NeuralPanelSharing::Global;
  }
  std::vector<double> scaled(specs);
  // x' of every feature on the feature row of future step k of each sample of series p; the trend
  // at that row.
  const auto visit = [&](std::size_t p, auto&& use) {
    accel::check_interrupt();
    const NeuralPanelDesign::Series& series = design.series[p];
    for (std::size_t i = series.first_sample; i < series.first_sample + series.sample_count; ++i) {
      const NeuralPanelSample& sample = design.samples[i];
      for (std::size_t k = 0; k < config.n_forecasts; ++k) {
        const std::size_t index = sample.start + config.n_lags + k;
        const std::size_t row = series.begin + index;
        const double tau = trends[p].at(index);
        const std::span<const double> x = design.row_features(row);
        for (std::size_t h = 0; h < specs; ++h) scaled[h] = multiplicative[h] ? x[h] * tau : x[h];
        use(standardized[row] - tau);
      }
    }
  };
  FeatureNormalEquations equations(specs);
  for (std::size_t p = 0; p < design.series.size(); ++p) {
    visit(p, [&](double y) { equations.add(scaled, y); });
  }
  const std::vector<double> joint = equations.solve({1e-6});
  r.feature_weights.clear();
  std::vector<double> global(specs, 0.0);
  for (std::size_t h = 0; h < specs; ++h) {
    if (equations.squares(h) + 1e-6 > 1e-6) {
      r.feature_weights.insert_or_assign(design.feature_names[h], joint[h]);
      global[h] = joint[h];
    }
  }
  r.local_feature_weights.clear();
  if (any_local) {
    // A Local term is forecast with its series' own weight alone, so that weight is fitted with the
    // term's shared part left in the target: fitted on what the shared weight leaves, it would be
    // only the series' departure from it, and the forecast would lose the term's common effect.
    // The other terms' shared parts are taken out first, as their forecasts use them.
    std::vector<double> shared = global;
    for (std::size_t h = 0; h < specs; ++h) {
      if (feature_sharing(design.specs[h]) == NeuralPanelSharing::Local) shared[h] = 0.0;
    }
    for (std::size_t p = 0; p < design.series.size(); ++p) {
      if (design.series[p].sample_count == 0) continue;
      equations.clear();
      visit(p, [&](double y) {
        double c = 0.0;
        for (std::size_t h = 0; h < specs; ++h) c += scaled[h] * shared[h];
        equations.add(scaled, y - c);
      });
      const std::vector<double> local = equations.solve({config.local_l2, 1e-6});
      std::map<std::string, double>& weights = r.local_feature_weights[design.series[p].id];
      for (std::size_t h = 0; h < specs; ++h) {
        const double d = equations.squares(h) + config.local_l2 + 1e-6;
        if (d > 1e-6) weights.insert_or_assign(design.feature_names[h], local[h]);
      }
    }
  }
  r.feature_weight_values = global;
  r.local_feature_weight_values.clear();
  for (const auto& [id, weights] : r.local_feature_weights) {
    std::vector<double>& values = r.local_feature_weight_values[id];
    values.assign(specs, 0.0);
    for (std::size_t h = 0; h < specs; ++h) {
      const auto found = weights.find(design.feature_names[h]);
      if (found != weights.end()) values[h] = found->second;
    }
  }
}

// Every row's standardised target less its trend and its weighted known-future terms, as the
// forecast combines them.
std::vector<double> unexplained_targets(const NeuralPanelRecord& r, const NeuralPanelDesign& design,
                                        const std::vector<double>& standardized,
                                        const std::vector<SeriesTrend>& trends) {
  const std::vector<bool> multiplicative = multiplicative_specs(design);
  std::vector<double> out(standardized.size(), 0.0);
  for (std::size_t p = 0; p < design.series.size(); ++p) {
    const NeuralPanelDesign::Series& series = design.series[p];
    const std::vector<double> weights = effective_feature_weights(r, series.id);
    for (std::size_t i = 0; i < series.end - series.begin; ++i) {
      const std::size_t row = series.begin + i;
      const double tau = trends[p].at(i);
      out[row] = standardized[row] - (known_future_terms(weights, design.row_features(row), multiplicative, tau) + tau);
    }
  }
  return out;
}

std::vector<double> quantile_offsets(const NeuralPanelRecord& r, const NeuralPanelDesign& design,
                                     const std::vector<double>& standardized, const std::vector<SeriesTrend>& trends,
                                     const ArSamples& ar) {
  const NeuralPanelConfig& config = r.config;
  const std::vector<double>& levels = r.quantile_output_order;
  const bool only_median = std::all_of(levels.begin(), levels.end(),
                                       [](double q) { return std::abs(q - 0.5) < kMedianTolerance; });
  // Every offset of the median level is 0 whatever the residuals.
  if (only_median) return std::vector<double>(levels.size(), 0.0);
  const std::size_t nq = config.quantiles.size();
  std::vector<std::vector<double>> weights(design.series.size());
  for (std::size_t s = 0; s < design.series.size(); ++s) weights[s] = effective_feature_weights(r, design.series[s].id);
  const std::vector<bool> multiplicative = multiplicative_specs(design);
  std::vector<double> residuals;
  std::vector<double> scratch;
  std::vector<double> lagged;
  for (std::size_t i = 0; i < design.samples.size(); ++i) {
    const NeuralPanelSample& sample = design.samples[i];
    const NeuralPanelDesign::Series& series = design.series[sample.series];
    const std::vector<double> ar_out = r.ar_net ? panel_mlp_forward(*r.ar_net, ar.inputs(i, scratch)) : std::vector<double>();
    std::vector<double> cov_out;
    if (r.covar_net) {
      lagged_inputs(design, config, ar.first_row(i), lagged);
      cov_out = panel_mlp_forward(*r.covar_net, lagged);
    }
    for (std::size_t k = 0; k < config.n_forecasts; ++k) {
      const std::size_t index = sample.start + config.n_lags + k;
      const std::size_t row = series.begin + index;
      const double tau = trends[sample.series].at(index);
      const double terms = known_future_terms(weights[sample.series], design.row_features(row), multiplicative, tau);
      const std::size_t slot = k * nq;
      const double a = slot < ar_out.size() ? ar_out[slot] : 0.0;
      const double c = slot < cov_out.size() ? cov_out[slot] : 0.0;
      const double residual = standardized[row] - (((terms + a) + c) + tau);
      if (std::isfinite(residual)) residuals.push_back(residual);
    }
  }
  if (residuals.empty()) return std::vector<double>(levels.size(), 0.0);
  std::sort(residuals.begin(), residuals.end());
  return quantile_residual_offsets(levels, residuals, interpolated_quantile(residuals, 0.5));
}

}  // namespace

NeuralPanelRecord fit_neural_panel(const NeuralPanelConfig& stored, const ForecastFrame& frame) {
  // The stored configuration may have come from a document; the fit runs on a validated copy, and
  // keeps it: a document's levels out of order would otherwise leave the forecasts reading network
  // slots laid out for the normalised levels.
  NeuralPanelConfig config = stored;
  validate_neural_panel_config(config);
  NeuralPanelRecord r;
  r.config = config;
  const NeuralPanelDesign design = build_panel_features(frame, config);
  const std::vector<ForecastRow>& rows = frame.rows();

  std::vector<double> targets(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) targets[i] = rows[i].target;
  const StandardScaler scaler = fit_standard_scaler(targets);
  std::vector<double>& standardized = targets;
  for (double& v : standardized) v = scaler.standardize(v);

  for (const NeuralPanelDesign::Series& s : design.series) {
    r.series_ids.push_back(s.id);
    r.series_lengths.insert_or_assign(s.id, std::max<std::uint64_t>(s.end - s.begin, 1));
  }
  r.future_feature_specs = design.specs;
  r.feature_schema = design.feature_names;
  r.frequency = frame.frequency();
  r.scaler = scaler;
  for (const NeuralPanelDesign::Series& s : design.series) {
    std::map<std::string, double> statics =
        static_covariates_of(std::span<const ForecastRow>(rows).subspan(s.begin, s.end - s.begin), config);
    if (!statics.empty()) r.static_future_covariates.insert_or_assign(s.id, std::move(statics));
  }

  const std::uint64_t changepoint_count = config.n_changepoints;
  const double range = std::min(std::max(config.changepoints_range, 0.0), 1.0);
  r.trend_changepoints.resize(allocatable<double>(changepoint_count));
  for (std::uint64_t k = 0; k < changepoint_count; ++k) {
    r.trend_changepoints[k] = (static_cast<double>(k + 1) * range) / static_cast<double>(changepoint_count + 1);
  }

  // Trend rows of every series, oldest first; the newest row of a series weighs most when asked.
  std::vector<TrendRows::Segment> parts;
  std::vector<double> row_weights(rows.size(), 1.0);
  for (const NeuralPanelDesign::Series& s : design.series) {
    const std::size_t n = s.end - s.begin;
    parts.push_back({n, r.series_lengths.at(s.id)});
    if (config.newer_sample_weight) {
      for (std::size_t i = 0; i < n; ++i) row_weights[s.begin + i] = newer_sample_weight(i, n);
    }
  }
  const TrendRows panel_rows(parts, r.trend_changepoints);
  std::vector<double> beta = solve_weighted_ridge(panel_rows, standardized, row_weights, 1e-6, config.backend);
  beta.resize(changepoint_count + 2, 0.0);
  if (config.trend_mode != NeuralPanelSharing::Global) {
    std::vector<double> x(panel_rows.columns());
    for (std::size_t p = 0; p < design.series.size(); ++p) {
      const NeuralPanelDesign::Series& s = design.series[p];
      const std::size_t n = s.end - s.begin;
      const TrendRows series_rows({parts[p]}, r.trend_changepoints);
      std::vector<double> corrected(n);
      for (std::size_t i = 0; i < n; ++i) {
        series_rows.fill(i, parts[p].length, x);
        double fitted = 0.0;
        for (std::size_t c = 0; c < std::min(beta.size(), x.size()); ++c) fitted += beta[c] * x[c];
        corrected[i] = standardized[s.begin + i] - fitted;
      }
      const std::vector<double> gamma =
          solve_weighted_ridge(series_rows, corrected,
                               std::span<const double>(row_weights).subspan(s.begin, n),
                               std::max(config.local_l2, 1e-6), config.backend);
      if (std::any_of(gamma.begin(), gamma.end(), [](double v) { return v < 0.0 || v > 0.0; })) {
        r.local_trend_coefficients.insert_or_assign(s.id, gamma);
      }
    }
  }
  r.global_trend_coefficients = beta;
  r.global_level = beta[0];
  r.global_slope = beta[1];

  for (const auto& [id, tail] : design.target_tails) {
    std::vector<double>& z = r.target_tails[id];
    for (const double v : tail) z.push_back(scaler.standardize(v));
  }
  std::optional<forecasting::ForecastTimestamp> cutoff;
  for (const NeuralPanelDesign::Series& s : design.series) {
    const std::size_t n = s.end - s.begin;
    std::map<std::string, std::vector<double>>& tails = r.lagged_covariate_tails[s.id];
    for (const auto& [name, lags] : config.lagged_regressors) {
      std::vector<double>& values = tails[name];
      for (std::size_t row = s.end - std::min<std::uint64_t>(lags, n); row < s.end; ++row) {
        values.push_back(covariate_value(rows[row].covariates, name).value_or(0.0));
      }
    }
    r.last_rows.insert_or_assign(s.id, rows[s.end - 1]);
    for (std::size_t row = s.begin; row < s.end; ++row) {
      if (!cutoff || rows[row].timestamp > *cutoff) cutoff = rows[row].timestamp;
    }
  }
  if (cutoff) r.train_cutoff = forecasting::forecast_timestamp_message_text(*cutoff);
  r.fitted_rows = FittedRows::of_frame(frame);

  if (config.trend_mode != NeuralPanelSharing::Global) {
    for (const std::string& id : r.series_ids) {
      const auto found = r.local_trend_coefficients.find(id);
      const std::vector<double> none;
      const std::vector<double>& c = found == r.local_trend_coefficients.end() ? none : found->second;
      r.local_levels.insert_or_assign(id, c.empty() ? 0.0 : c[0]);
      r.local_slopes.insert_or_assign(id, c.size() < 2 ? 0.0 : c[1]);
    }
  }

  const double seed = static_cast<double>(config.seed);
  for (std::uint64_t k = 0; k < config.n_lags; ++k) {
    r.ar_weights.push_back(std::sin(static_cast<double>(k + 1) * (seed + 1.0) * 0.013) * 0.01 /
                           static_cast<double>(config.n_lags));
  }
  for (auto& [name, weight] : series_seed_offsets(config.lagged_regressors, config.seed)) {
    r.covariate_weights.insert_or_assign(name, weight);
  }

  // The trend is known from here on: every later step reads the standardised targets detrended at
  // their own row's index.
  std::vector<SeriesTrend> trends;
  trends.reserve(design.series.size());
  for (const NeuralPanelDesign::Series& s : design.series) trends.emplace_back(r, s.id);
  std::vector<double> detrended(rows.size(), 0.0);
  for (std::size_t p = 0; p < design.series.size(); ++p) {
    const NeuralPanelDesign::Series& s = design.series[p];
    for (std::size_t i = 0; i < s.end - s.begin; ++i) detrended[s.begin + i] = standardized[s.begin + i] - trends[p].at(i);
  }
  estimate_panel_feature_weights(r, design, standardized, trends);

  const std::size_t nq = config.quantiles.size();
  const std::uint64_t outputs = config.n_forecasts * nq;
  const std::vector<double> unexplained = unexplained_targets(r, design, standardized, trends);
  const ArSamples ar(design, detrended, unexplained, config, nq);
  if (config.n_lags > 0) {
    r.ar_net = train_panel_mlp(config.n_lags, outputs, config.ar_layers, ar, config, config.seed ^ 0xa71,
                               config.backend);
  }
  std::uint64_t total_lags = 0;
  for (const auto& entry : config.lagged_regressors) total_lags += entry.second;
  if (total_lags > 0) {
    const CovariateSamples covariates(ar, design, config, r.ar_net, nq);
    r.covar_net = train_panel_mlp(total_lags, outputs, config.lagged_reg_layers, covariates, config,
                                  config.seed ^ 0xc09a, config.backend);
  }
  r.quantile_output_order = build_quantile_output_order(config.quantiles);
  std::uint64_t k = 0;
  for (const auto& entry : config.future_regressors) {
    r.future_regressor_weights.insert_or_assign(entry.first, std::sin((seed + 1.0) * static_cast<double>(k + 1) * 0.023) * 0.01);
    ++k;
  }
  r.quantile_residual_diffs = quantile_offsets(r, design, standardized, trends, ar);
  return r;
}

void fail_invalid_input(std::string message) { core::throw_invalid_input(std::move(message)); }

}  // namespace vantrel::neural::detail
