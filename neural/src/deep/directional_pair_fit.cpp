#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "deep/accelerator_calls.hpp"
#include "deep/fit_support.hpp"
#include "deep/pair_network_internal.hpp"
#include "vantrel/neural/deep/directional_pair.hpp"
#include "vantrel/neural/deep/hashes.hpp"
#include "vantrel/neural/deep/pair_embedding_network.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

struct Running {
  double sum = 0.0;
  double count = 0.0;
};

// sum / (count + prior) per key, as an ordered map built from the keys in order.
std::map<std::string, double> shrunken(const std::unordered_map<std::string, Running>& sums, double prior) {
  std::vector<std::pair<std::string, double>> items;
  items.reserve(sums.size());
  for (const auto& [key, s] : sums) items.emplace_back(key, s.sum / (s.count + prior));
  std::sort(items.begin(), items.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::map<std::string, double> out;
  for (auto& item : items) out.emplace_hint(out.end(), std::move(item.first), item.second);
  return out;
}

void validate_effects_rows(const std::vector<DeepDirectionalPairRow>& rows) {
  detail::check_pair_targets(rows);
  const std::size_t width = rows.front().features.size();
  for (const auto& row : rows) {
    if (row.features.size() != width) throw_invalid_argument("all directional pair feature rows must have the same width");
    for (const double x : row.features) {
      // One non-finite feature would make every slope not a number.
      if (!std::isfinite(x)) {
        throw_invalid_argument("all directional pair feature rows must be finite and have the same width");
      }
    }
  }
}

void require_finite_artifact(const DeepDirectionalPairArtifact& a) {
  using detail::require_fit_finite;
  require_fit_finite(a.pair_weights, "pair_weights");
  require_fit_finite(a.source_weights, "source_weights");
  require_fit_finite(a.target_weights, "target_weights");
  require_fit_finite(a.feature_means, "feature_means");
  require_fit_finite(a.feature_weights, "feature_weights");
  require_fit_finite(a.intercept, "intercept");
  require_fit_finite(a.global_mean, "global_mean");
  require_fit_finite(a.source_embeddings, "source_embeddings");
  require_fit_finite(a.target_embeddings, "target_embeddings");
  require_fit_finite(a.pair_bucket_embeddings, "pair_bucket_embeddings");
  require_fit_finite(a.dense_projection, "dense_projection");
  require_fit_finite(a.hidden_weights, "hidden_weights");
  require_fit_finite(a.hidden_biases, "hidden_biases");
  require_fit_finite(a.output_weights, "output_weights");
  require_fit_finite(a.train_metrics, "train_metrics");
}

}  // namespace

DirectionalPairFitOptions default_directional_pair_fit_options() { return DirectionalPairFitOptions{}; }
std::string default_directional_pair_architecture() { return "shrinkage_effects"; }
std::string default_directional_pair_loss() { return "squared_error"; }

DeepDirectionalPairRow expand_directional_pair_row(const DeepDirectionalPairRow& row, std::string_view architecture) {
  DeepDirectionalPairRow out = row;
  if (architecture == "pair_regime_moe") {
    double absolute = 0.0;
    for (const double x : row.features) absolute = absolute + std::abs(x);
    const double mean_absolute = row.features.empty() ? 0.0 : absolute / static_cast<double>(row.features.size());
    out.features.push_back(unit_hash(row.source_id));
    out.features.push_back(unit_hash(row.target_id));
    out.features.push_back(unit_hash(detail::pair_key(row.source_id, row.target_id)));
    out.features.push_back(mean_absolute);
    out.features.push_back(row.source_id == row.target_id ? 1.0 : 0.0);
  } else if (architecture == "pair_temporal_ssm") {
    const double days = row.timestamp ? static_cast<double>(*row.timestamp) / 86400.0 : 0.0;
    out.features.push_back(days);
    out.features.push_back(std::sin(days / 7.0));
    out.features.push_back(std::cos(days / 7.0));
    out.features.push_back(std::sin(days / 30.0));
  }
  return out;
}

DeepDirectionalPairArtifact fit_shrinkage_effects(const std::vector<DeepDirectionalPairRow>& rows,
                                                  const DirectionalPairFitOptions& options) {
  validate_effects_rows(rows);
  const std::size_t n = rows.size();
  const std::size_t W = rows.front().features.size();
  const auto count = static_cast<double>(n);

  DeepDirectionalPairArtifact a;
  a.model_class = "DirectionalPairForecaster";
  a.model_version = "1";
  a.architecture = "shrinkage_effects";
  a.feature_means.assign(W, 0.0);
  double target_sum = 0.0;
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < W; ++j) a.feature_means[j] = a.feature_means[j] + row.features[j];
    target_sum = target_sum + *row.target;
  }
  for (double& m : a.feature_means) m = m / count;
  a.global_mean = target_sum / count;

  // The three effects come from the same residuals, each estimated on its own. Each key's sums run
  // in row order; hashing only finds the key.
  std::unordered_map<std::string, Running> pairs, sources, targets;
  pairs.reserve(n);
  std::vector<const Running*> pair_of(n), source_of(n), target_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& row = rows[i];
    const double r = *row.target - a.global_mean;
    Running* slots[] = {&pairs[detail::pair_key(row.source_id, row.target_id)], &sources[row.source_id],
                        &targets[row.target_id]};
    for (Running* s : slots) {
      s->sum = s->sum + r;
      s->count = s->count + 1.0;
    }
    pair_of[i] = slots[0];
    source_of[i] = slots[1];
    target_of[i] = slots[2];
  }
  a.pair_weights = shrunken(pairs, 2.0);
  a.source_weights = shrunken(sources, 4.0);
  a.target_weights = shrunken(targets, 4.0);

  std::vector<double> remaining(n);
  double remaining_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double pair = pair_of[i]->sum / (pair_of[i]->count + 2.0);
    const double source = source_of[i]->sum / (source_of[i]->count + 4.0);
    const double target = target_of[i]->sum / (target_of[i]->count + 4.0);
    remaining[i] = (((*rows[i].target - a.global_mean) - pair) - source) - target;
    remaining_sum = remaining_sum + remaining[i];
  }
  const double remaining_mean = remaining_sum / count;
  // One slope per feature, each fitted alone against the remaining residual.
  a.feature_weights.assign(W, 0.0);
  for (std::size_t j = 0; j < W; ++j) {
    double c = 0.0;
    double q = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double centred = rows[i].features[j] - a.feature_means[j];
      c = c + centred * (remaining[i] - remaining_mean);
      q = q + centred * centred;
    }
    a.feature_weights[j] = q > 0.0 ? c / (q + 1e-9) : 0.0;
  }
  a.intercept = a.global_mean;
  a.schema_hash = schema_hash_text("directional_pair", W);
  a.loss = options.loss;
  a.seed = options.seed;
  a.backend = accel::default_backend_selection();
  return a;
}

DeepDirectionalPairArtifact fit_directional_pair(const std::vector<DeepDirectionalPairRow>& rows,
                                                 const DirectionalPairFitOptions& options,
                                                 std::optional<std::string_view> backend) {
  const std::array operations{accel::AcceleratorOperation::Dense};
  const accel::BackendSelection selection = detail::select_backend_for(backend, operations);
  DeepDirectionalPairArtifact artifact;
  const std::string& architecture = options.architecture;
  if (architecture == "shrinkage_effects") {
    artifact = fit_shrinkage_effects(rows, options);
  } else if (architecture == "pair_embedding_mlp") {
    artifact = train_pair_embedding_mlp(rows, options);
  } else if (architecture == "pair_regime_moe" || architecture == "pair_temporal_ssm") {
    std::vector<DeepDirectionalPairRow> expanded;
    expanded.reserve(rows.size());
    for (const auto& row : rows) expanded.push_back(expand_directional_pair_row(row, architecture));
    DirectionalPairFitOptions inner = options;
    inner.architecture = "pair_embedding_mlp";
    artifact = train_pair_embedding_mlp(expanded, inner);
    const std::size_t width = expanded.front().features.size();
    artifact.architecture = architecture;
    artifact.schema_hash = schema_hash_text(architecture, width);
    artifact.train_metrics["expanded_feature_count"] = static_cast<double>(width);
  } else {
    throw_invalid_argument("unknown directional pair architecture " + architecture);
  }
  artifact.backend = selection;
  require_finite_artifact(artifact);
  return artifact;
}

std::vector<double> fit_predict_directional_pair(const std::vector<DeepDirectionalPairRow>& rows) {
  const DeepDirectionalPairArtifact artifact =
      fit_directional_pair(rows, default_directional_pair_fit_options(), std::nullopt);
  return predict_directional_pair_artifact(artifact, rows);
}

}  // namespace vantrel::neural
