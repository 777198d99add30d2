#include <algorithm>
#include <array>
#include <cmath>

#include "accel_bridge.hpp"
#include "deep/accelerator_calls.hpp"
#include "deep/fit_support.hpp"
#include "deep/temporal_entity_features.hpp"
#include "numeric.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/parallel.hpp"
#include "vantrel/neural/deep/hashes.hpp"
#include "vantrel/neural/deep/temporal_entity.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

constexpr double ridge = 0.0001;

// What one entity's fit leaves in the artifact.
struct EntityFit {
  std::vector<std::vector<double>> decoders;  // per step ahead
  std::vector<double> intercepts;             // per step ahead
  double residual_scale = 0.0;
};

struct Panel {
  PanelRows rows;
  std::size_t lookback = 0;
  std::size_t horizon = 0;
  std::size_t samples = 0;
  std::size_t width = 0;  // feature width
  const detail::AttentionParameters* attention = nullptr;
  std::vector<double> row_means;                   // per time step
  std::vector<std::vector<double>> mean_readouts;  // per sample: one readout per head

  double target(std::size_t sample, std::size_t step, std::size_t entity) const {
    return rows[sample + lookback + step][entity];
  }
};

// The entity's n x width feature rows, built once and reused for every step ahead.
std::vector<double> feature_rows(const Panel& panel, std::size_t entity) {
  const std::size_t T = panel.rows.size();
  std::vector<double> series(T);
  for (std::size_t t = 0; t < T; ++t) series[t] = panel.rows[t][entity];
  std::vector<double> x(panel.samples * panel.width);
  for (std::size_t i = 0; i < panel.samples; ++i) {
    const std::span<const double> window(series.data() + i, panel.lookback);
    const std::span<const double> means(panel.row_means.data() + i, panel.lookback);
    detail::fill_entity_features(window, means, panel.mean_readouts[i], panel.attention->queries,
                                 panel.attention->keys, x.data() + i * panel.width);
  }
  return x;
}

std::vector<std::vector<double>> square(std::size_t m) { return std::vector<std::vector<double>>(m, std::vector<double>(m, 0.0)); }

// Ridge normal equations accumulated in double precision over the samples in order.
std::vector<std::vector<double>> solve_on_cpu(const Panel& panel, const std::vector<double>& x, std::size_t entity) {
  const std::size_t m = panel.width;
  std::vector<std::vector<double>> gram = square(m);
  for (std::size_t i = 0; i < panel.samples; ++i) {
    const double* f = x.data() + i * m;
    for (std::size_t a = 0; a < m; ++a) {
      for (std::size_t b = a; b < m; ++b) gram[a][b] = gram[a][b] + f[a] * f[b];
    }
  }
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = 0; b < a; ++b) gram[a][b] = gram[b][a];
    gram[a][a] = gram[a][a] + ridge;
  }
  std::vector<std::vector<double>> decoders(panel.horizon);
  for (std::size_t k = 0; k < panel.horizon; ++k) {
    std::vector<double> rhs(m, 0.0);
    for (std::size_t i = 0; i < panel.samples; ++i) {
      const double y = panel.target(i, k, entity);
      for (std::size_t a = 0; a < m; ++a) rhs[a] = rhs[a] + x[i * m + a] * y;
    }
    decoders[k] = solve_gauss_jordan(gram, std::move(rhs));
  }
  return decoders;
}

// The Gram matrix and the cross products with all steps ahead from two dense-layer calls in
// single precision; the solves stay in double precision.
std::vector<std::vector<double>> solve_on_accelerator(const accel::BackendSelection& selection, const Panel& panel,
                                                      const std::vector<double>& x, std::size_t entity) {
  const std::size_t m = panel.width;
  const std::size_t n = panel.samples;
  const std::size_t h = panel.horizon;
  accel::Matrix<float> columns = accel::Matrix<float>::filled(m, n);
  std::vector<float> design(n * m);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t a = 0; a < m; ++a) {
      const auto v = static_cast<float>(x[i * m + a]);
      columns.values[a * n + i] = v;
      design[i * m + a] = v;
    }
  }
  std::vector<float> targets(n * h);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < h; ++k) targets[i * h + k] = static_cast<float>(panel.target(i, k, entity));
  }
  const accel::Matrix<float> gram32 = detail::dense(selection, columns.view(), design, std::vector<float>(m, 0.0f));
  const accel::Matrix<float> cross = detail::dense(selection, columns.view(), targets, std::vector<float>(h, 0.0f));
  std::vector<std::vector<double>> gram = square(m);
  for (std::size_t a = 0; a < m; ++a) {
    for (std::size_t b = 0; b < m; ++b) gram[a][b] = gram32.values[a * m + b];
    gram[a][a] = gram[a][a] + ridge;
  }
  std::vector<std::vector<double>> decoders(h);
  for (std::size_t k = 0; k < h; ++k) {
    std::vector<double> rhs(m);
    for (std::size_t a = 0; a < m; ++a) rhs[a] = cross.values[a * h + k];
    decoders[k] = solve_gauss_jordan(gram, std::move(rhs));
  }
  return decoders;
}

EntityFit fit_entity(const accel::BackendSelection& selection, const Panel& panel, std::size_t entity) {
  const std::vector<double> x = feature_rows(panel, entity);
  EntityFit fit;
  fit.decoders = detail::is_cpu(selection) ? solve_on_cpu(panel, x, entity)
                                           : solve_on_accelerator(selection, panel, x, entity);
  const auto n = static_cast<double>(panel.samples);
  fit.intercepts.resize(panel.horizon);
  for (std::size_t k = 0; k < panel.horizon; ++k) {
    double sum = 0.0;
    for (std::size_t i = 0; i < panel.samples; ++i) sum = sum + panel.target(i, k, entity);
    fit.intercepts[k] = sum / n;
  }
  double squares = 0.0;
  const std::vector<double>& first = fit.decoders.front();
  for (std::size_t i = 0; i < panel.samples; ++i) {
    double forecast = 0.0;
    for (std::size_t a = 0; a < panel.width; ++a) forecast = forecast + first[a] * x[i * panel.width + a];
    const double error = panel.target(i, 0, entity) - forecast;
    squares = squares + error * error;
  }
  fit.residual_scale = std::sqrt(squares / n);
  return fit;
}

void validate_panel(PanelRows history, std::uint64_t lookback, std::uint64_t horizon) {
  if (history.empty() || history.front().empty()) throw_invalid_argument("panel matrix must be non-empty");
  const std::size_t width = history.front().size();
  for (const std::vector<double>& row : history) {
    bool ok = row.size() == width;
    for (std::size_t j = 0; ok && j < width; ++j) ok = std::isfinite(row[j]);
    if (!ok) throw_invalid_argument("panel rows must be finite and have the same width");
  }
  if (lookback == 0 || horizon == 0) throw_invalid_argument("lookback and horizon must be positive");
  const std::uint64_t steps = history.size();
  if (lookback >= steps) throw_invalid_argument("panel history must exceed lookback");
  if (horizon >= steps - lookback) throw_invalid_argument("panel history must exceed lookback plus horizon");
}

}  // namespace

DeepTemporalEntityArtifact fit_temporal_entity(PanelRows history, std::uint64_t lookback, std::uint64_t horizon,
                                               std::optional<std::string_view> backend) {
  const std::array operations{accel::AcceleratorOperation::Dense};
  const accel::BackendSelection selection = detail::select_backend_for(backend, operations);
  validate_panel(history, lookback, horizon);
  const std::size_t T = history.size();
  const std::size_t E = history.front().size();
  const detail::AttentionParameters attention = detail::draw_attention_parameters(lookback);

  Panel panel;
  panel.rows = history;
  panel.lookback = lookback;
  panel.horizon = horizon;
  panel.samples = T - lookback - horizon + 1;
  panel.width = detail::feature_width(attention.queries.size());
  panel.attention = &attention;
  panel.row_means.resize(T);
  for (std::size_t t = 0; t < T; ++t) panel.row_means[t] = detail::row_mean(history[t], E);
  panel.mean_readouts.resize(panel.samples);
  for (std::size_t i = 0; i < panel.samples; ++i) {
    const std::span<const double> window(panel.row_means.data() + i, lookback);
    panel.mean_readouts[i] = detail::mean_readouts(window, attention.queries, attention.keys);
  }

  std::vector<EntityFit> fits(E);
  if (detail::is_cpu(selection)) {
    // Entities are independent and each writes its own slot: the result does not depend on the
    // number of threads. The loop stops between blocks of entities when asked to.
    accel::for_each_chunk(E, 16, [&](std::size_t begin, std::size_t end) {
      for (std::size_t e = begin; e < end; ++e) {
        accel::check_interrupt();
        fits[e] = fit_entity(selection, panel, e);
      }
    });
  } else {
    for (std::size_t e = 0; e < E; ++e) {
      accel::check_interrupt();
      fits[e] = fit_entity(selection, panel, e);
    }
  }

  DeepTemporalEntityArtifact artifact;
  artifact.model_class = "TemporalEntityTransformer";
  artifact.model_version = "1";
  artifact.lookback = lookback;
  artifact.horizon = horizon;
  artifact.entity_count = E;
  artifact.attention_heads = attention.queries.size();
  artifact.attention_queries = attention.queries;
  artifact.attention_keys = attention.keys;
  artifact.decoder_weights.assign(horizon, std::vector<std::vector<double>>(E));
  artifact.intercepts.assign(horizon, std::vector<double>(E));
  artifact.residual_scales.resize(E);
  for (std::size_t e = 0; e < E; ++e) {
    for (std::size_t k = 0; k < horizon; ++k) {
      artifact.decoder_weights[k][e] = std::move(fits[e].decoders[k]);
      artifact.intercepts[k][e] = fits[e].intercepts[k];
    }
    artifact.residual_scales[e] = fits[e].residual_scale;
  }
  artifact.last_window.assign(history.end() - static_cast<std::ptrdiff_t>(lookback), history.end());
  artifact.schema_hash = schema_hash_text("temporal_entity", E);
  artifact.backend = selection;

  for (const auto& step : artifact.decoder_weights) detail::require_fit_finite(step, "decoder_weights");
  detail::require_fit_finite(artifact.intercepts, "intercepts");
  detail::require_fit_finite(artifact.residual_scales, "residual_scales");
  return artifact;
}

}  // namespace vantrel::neural
