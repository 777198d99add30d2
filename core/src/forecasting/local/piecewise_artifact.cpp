#include <algorithm>
#include <cmath>
#include <new>
#include <set>

#include "forecasting/json_support.hpp"
#include "forecasting/local/configuration_codecs.hpp"
#include "forecasting/text.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/codecs.hpp"
#include "vantrel/forecasting/local/algorithms/piecewise_design.hpp"
#include "vantrel/forecasting/local/fitted.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::forecasting {

namespace js = vantrel::json;

namespace {

constexpr std::string_view kArtifactKind = "vantrel_piecewise_linear_seasonal";
constexpr std::uint32_t kSchemaVersion = 1;

struct PiecewiseArtifact {
  std::string kind;
  std::uint32_t schema_version = 0;
  PiecewiseLinearSeasonalForecasterRecord model;
};

const auto& stats_fields() {
  using S = PiecewiseLinearRegressorStats;
  static const auto d = js::record<S>("PiecewiseLinearRegressorStats", js::required("mean", &S::mean),
                                      js::required("scale", &S::scale), js::required("standardized", &S::standardized));
  return d;
}
using StatsCodec = detail::DescribedCodec<PiecewiseLinearRegressorStats, stats_fields>;

const auto& series_fields() {
  using S = FittedPiecewiseLinearSeasonalSeries;
  static const auto d = js::record<S>(
      "FittedPiecewiseLinearSeasonalSeries", js::required("start_timestamp", &S::start_timestamp),
      js::required("last_timestamp", &S::last_timestamp), js::required("last_elapsed_days", &S::last_elapsed_days),
      js::required("changepoints", &S::changepoints), js::required("coefficients", &S::coefficients),
      js::required("coefficient_covariance", &S::coefficient_covariance),
      js::required("feature_count", &S::feature_count), js::required("residuals", &S::residuals),
      js::required("transformed_residual_scale", &S::transformed_residual_scale),
      js::required("trend_delta_scale", &S::trend_delta_scale),
      js::required<TextMapOf<StatsCodec, PiecewiseLinearRegressorStats>>("regressor_stats", &S::regressor_stats));
  return d;
}
using SeriesCodec = detail::DescribedCodec<FittedPiecewiseLinearSeasonalSeries, series_fields>;

const auto& piecewise_state_fields() {
  using S = FittedPiecewiseLinearSeasonalState;
  static const auto d = js::record<S>(
      "FittedPiecewiseLinearSeasonalState", js::required("frame", &S::frame),
      js::required<TextMapOf<SeriesCodec, FittedPiecewiseLinearSeasonalSeries>>("series", &S::series),
      js::defaulted("history_frame", &S::history_frame),
      js::defaulted("anchor_timestamp_by_series", &S::anchor_timestamp_by_series));
  return d;
}
using PiecewiseStateCodec = detail::DescribedCodec<FittedPiecewiseLinearSeasonalState, piecewise_state_fields>;

const auto& forecaster_fields() {
  using F = PiecewiseLinearSeasonalForecasterRecord;
  static const auto d = js::record<F>(
      "PiecewiseLinearSeasonalForecaster", js::required("config", &F::config),
      js::optional<js::codec::OptionalOf<PiecewiseStateCodec, FittedPiecewiseLinearSeasonalState>>("fitted", &F::fitted));
  return d;
}
using ForecasterCodec = detail::DescribedCodec<PiecewiseLinearSeasonalForecasterRecord, forecaster_fields>;

const auto& artifact_fields() {
  static const auto d = js::record<PiecewiseArtifact>(
      "PiecewiseLinearSeasonalArtifact", js::required("kind", &PiecewiseArtifact::kind),
      js::required("schema_version", &PiecewiseArtifact::schema_version),
      js::required<ForecasterCodec>("model", &PiecewiseArtifact::model));
  return d;
}

[[noreturn]] void invalid_artifact(const std::string& reason) {
  core::throw_invalid_input("invalid piecewise linear seasonal artifact: " + reason);
}

std::set<std::string> series_ids_of(const ForecastFrame& frame) {
  std::set<std::string> ids;
  for (const SeriesRange& range : frame.series()) ids.insert(frame.series_id(range));
  return ids;
}

// What prediction and the documents index by: every fitted series of the training frame with as many
// coefficients as design columns, a square covariance of that size (or none), its changepoint
// columns, one residual per training row and statistics only for configured regressors; anchors
// only for series of the frame given to the fit.
void check_fitted_state(const PiecewiseLinearSeasonalConfig& config, const FittedPiecewiseLinearSeasonalState& state) {
  const std::set<std::string> training = series_ids_of(state.frame);
  for (const std::string& id : training) {
    if (state.series.count(id) == 0) invalid_artifact("training series " + id + " has no fitted series");
  }
  const std::set<std::string> regressors(config.extra_regressors.begin(), config.extra_regressors.end());
  for (const auto& [id, s] : state.series) {
    if (training.count(id) == 0) invalid_artifact("fitted series " + id + " is not in the training frame");
    const std::string where = "fitted series " + id;
    std::uint64_t columns = 0;
    try {
      columns = piecewise_feature_count(config, s.changepoints.size());
    } catch (const std::bad_alloc&) {
      invalid_artifact(where + " has more design columns than a design can hold");
    }
    if (s.feature_count != columns) {
      invalid_artifact(where + " has feature_count " + std::to_string(s.feature_count) + " where its configuration has " +
                       std::to_string(columns) + " design columns");
    }
    if (s.coefficients.size() != s.feature_count) {
      invalid_artifact(where + " has " + std::to_string(s.coefficients.size()) + " coefficients for feature_count " +
                       std::to_string(s.feature_count));
    }
    if (!s.coefficient_covariance.empty()) {
      bool square = s.coefficient_covariance.size() == s.feature_count;
      for (const std::vector<double>& covariance_row : s.coefficient_covariance) {
        square = square && covariance_row.size() == s.feature_count;
      }
      if (!square) {
        invalid_artifact(where + " has a coefficient_covariance that is not " + std::to_string(s.feature_count) + " by " +
                         std::to_string(s.feature_count));
      }
    }
    if (!s.changepoints.empty() && s.feature_count < 2 + static_cast<std::uint64_t>(s.changepoints.size())) {
      invalid_artifact(where + " has " + std::to_string(s.changepoints.size()) + " changepoints for feature_count " +
                       std::to_string(s.feature_count));
    }
    const std::size_t rows = state.frame.series_rows(id).size();
    if (s.residuals.size() != rows) {
      invalid_artifact(where + " has " + std::to_string(s.residuals.size()) + " residuals for " + std::to_string(rows) +
                       " training rows");
    }
    for (const auto& [name, stats] : s.regressor_stats) {
      if (regressors.count(name) == 0) invalid_artifact(where + " has statistics of unknown regressor " + name);
    }
  }
  const std::set<std::string> given = state.history_frame ? series_ids_of(*state.history_frame) : training;
  if (state.history_frame) {
    for (const std::string& id : training) {
      if (given.count(id) == 0) invalid_artifact("training series " + id + " is not in the history frame");
    }
  }
  for (const auto& [id, anchor] : state.anchor_timestamp_by_series) {
    if (state.history_frame && given.count(id) == 0) invalid_artifact("anchor series " + id + " is not in the history frame");
  }
}

[[noreturn]] void unwritable_number(const std::string& field) {
  core::throw_invalid_input("failed to serialize piecewise linear seasonal artifact: " + field + " must be finite");
}

void require_finite(double value, const std::string& field) {
  if (!std::isfinite(value)) unwritable_number(field);
}

void require_finite(const std::vector<double>& values, const std::string& field) {
  for (double value : values) require_finite(value, field);
}

// The numbers the artifact writes as plain numbers, which its reader takes only when finite (a
// non-finite one would be written as null): a save that the reader would refuse, or read back
// otherwise (an infinite cap read back as no cap), is refused instead. The validator keeps the other
// configuration numbers finite; it checks the cap only for logistic growth.
void check_writable_numbers(const PiecewiseLinearSeasonalConfig& config,
                            const FittedPiecewiseLinearSeasonalState* fitted) {
  if (config.cap) require_finite(*config.cap, "cap");
  if (fitted == nullptr) return;
  for (const auto& [id, s] : fitted->series) {
    const std::string where = "fitted series " + id + " ";
    require_finite(s.last_elapsed_days, where + "last_elapsed_days");
    require_finite(s.changepoints, where + "changepoints");
    require_finite(s.coefficients, where + "coefficients");
    for (const std::vector<double>& row : s.coefficient_covariance) require_finite(row, where + "coefficient_covariance");
    require_finite(s.residuals, where + "residuals");
    require_finite(s.transformed_residual_scale, where + "transformed_residual_scale");
    require_finite(s.trend_delta_scale, where + "trend_delta_scale");
    for (const auto& [name, stats] : s.regressor_stats) {
      require_finite(stats.mean, where + "regressor_stats " + name + " mean");
      require_finite(stats.scale, where + "regressor_stats " + name + " scale");
    }
  }
}

}  // namespace

double piecewise_elapsed_days(ForecastTimestamp start, ForecastTimestamp t) noexcept {
  const TimeDelta delta = timestamp_difference(t, start);
  const std::int64_t whole = delta.secs < 0 && delta.nanos > 0 ? delta.secs + 1 : delta.secs;
  return static_cast<double>(whole) / 86400.0;
}

PiecewiseLinearSeasonalForecasterRecord new_piecewise_linear_seasonal_forecaster(PiecewiseLinearSeasonalConfig config) {
  validate_piecewise_linear_seasonal_config(config);
  return PiecewiseLinearSeasonalForecasterRecord{std::move(config), std::nullopt};
}

std::vector<std::string> fitted_piecewise_series_ids(const PiecewiseLinearSeasonalForecasterRecord& forecaster) {
  if (!forecaster.fitted) core::throw_invalid_input("forecaster must be fitted before predict");
  std::vector<std::string> ids;
  ids.reserve(forecaster.fitted->series.size());
  for (const auto& entry : forecaster.fitted->series) ids.push_back(entry.first);
  return ids;
}

std::string piecewise_linear_seasonal_to_json(const PiecewiseLinearSeasonalForecasterRecord& forecaster) {
  return piecewise_linear_seasonal_to_json(forecaster.config, forecaster.fitted ? &*forecaster.fitted : nullptr);
}

std::string piecewise_linear_seasonal_to_json(const PiecewiseLinearSeasonalConfig& config,
                                              const FittedPiecewiseLinearSeasonalState* fitted) {
  check_writable_numbers(config, fitted);
  std::string out;
  js::Writer w(out);
  w.begin_object();
  w.key("kind");
  w.write_string(kArtifactKind);
  w.key("schema_version");
  w.write_integer(static_cast<std::uint64_t>(kSchemaVersion));
  w.key("model");
  w.begin_object();
  w.key("config");
  write_piecewise_linear_seasonal_config(config, w);
  w.key("fitted");
  if (fitted) {
    PiecewiseStateCodec::write(w, *fitted);
  } else {
    w.write_null();
  }
  w.end_object();
  w.end_object();
  return out;
}

PiecewiseLinearSeasonalForecasterRecord piecewise_linear_seasonal_from_json(std::string_view text) {
  PiecewiseArtifact artifact;
  try {
    js::Reader r(text);
    r.located([&] { artifact_fields().read(r, artifact); });
    r.finish();
  } catch (const js::JsonError& error) {
    core::throw_invalid_input(std::string("failed to parse piecewise linear seasonal artifact: ") + error.what());
  }
  if (artifact.kind != kArtifactKind) {
    core::throw_invalid_input("unsupported piecewise linear seasonal artifact kind " + detail::debug_quoted(artifact.kind));
  }
  if (artifact.schema_version != kSchemaVersion) {
    core::throw_invalid_input("unsupported piecewise linear seasonal artifact schema_version " +
                              std::to_string(artifact.schema_version));
  }
  validate_piecewise_linear_seasonal_config(artifact.model.config);
  if (artifact.model.fitted) check_fitted_state(artifact.model.config, *artifact.model.fitted);
  return std::move(artifact.model);
}

}  // namespace vantrel::forecasting
