#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include <tbb/parallel_sort.h>

#include "deep/accelerator_calls.hpp"
#include "deep/fit_support.hpp"
#include "deep/pair_network_internal.hpp"
#include "parallel.hpp"
#include "vantrel/accel/interrupt.hpp"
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

// Running sums of ids numbered in order of first appearance (ids must stay below 2^32 in number).
struct IdSums {
  std::unordered_map<std::string, std::size_t> slots;
  std::vector<const std::string*> names;
  std::vector<Running> sums;

  std::size_t slot(const std::string& id) {
    const auto [it, added] = slots.try_emplace(id, sums.size());
    if (added) {
      names.push_back(&it->first);
      sums.emplace_back();
    }
    return it->second;
  }
  std::vector<std::string> name_texts() const {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string* name : names) out.push_back(*name);
    return out;
  }
};

// Slots of pairs keyed by the numbers of their two ids: open addressing over one flat table, as a
// fit meets about as many pairs as rows.
class PairSlots {
 public:
  explicit PairSlots(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    keys_.assign(capacity, 0);
    slots_.assign(capacity, empty);
    mask_ = capacity - 1;
  }
  // The pair's slot, `next` when it is new (and then true).
  std::pair<std::size_t, bool> find_or_add(std::uint64_t key, std::size_t next) {
    if (2 * (count_ + 1) > keys_.size()) grow();
    for (std::size_t at = mix(key) & mask_;; at = (at + 1) & mask_) {
      if (slots_[at] == empty) {
        keys_[at] = key;
        slots_[at] = next;
        ++count_;
        return {next, true};
      }
      if (keys_[at] == key) return {slots_[at], false};
    }
  }

 private:
  static constexpr std::size_t empty = static_cast<std::size_t>(-1);
  static std::uint64_t mix(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
  void grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<std::size_t> slots = std::move(slots_);
    keys_.assign(keys.size() * 2, 0);
    slots_.assign(keys.size() * 2, empty);
    mask_ = keys_.size() - 1;
    count_ = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (slots[i] != empty) find_or_add(keys[i], slots[i]);
    }
  }
  std::vector<std::uint64_t> keys_;
  std::vector<std::size_t> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// sum / (count + prior) per key, as an ordered map built from the keys in order (sorted side by
// side with their values: contiguous, unlike a sort of indices into the keys).
std::map<std::string, double> shrunken(std::vector<std::string> keys, const std::vector<Running>& sums, double prior) {
  std::vector<std::pair<std::string, double>> items(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) items[k] = {std::move(keys[k]), sums[k].sum / (sums[k].count + prior)};
  // The keys are distinct, so the sorted order is the same on any number of threads.
  tbb::parallel_sort(items.begin(), items.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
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
  // in row order; hashing only finds the key (a pair by the numbers of its two ids).
  IdSums sources, targets;
  PairSlots pair_slots(n);
  std::vector<Running> pairs;
  std::vector<std::pair<std::size_t, std::size_t>> pair_ids;
  std::vector<std::size_t> pair_of(n), source_of(n), target_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    accel::check_interrupt_every(i, std::size_t{1} << 14);
    const auto& row = rows[i];
    const double r = *row.target - a.global_mean;
    const std::size_t s = sources.slot(row.source_id);
    const std::size_t t = targets.slot(row.target_id);
    const auto [slot, added] = pair_slots.find_or_add((static_cast<std::uint64_t>(s) << 32) | t, pairs.size());
    if (added) {
      pairs.emplace_back();
      pair_ids.emplace_back(s, t);
    }
    for (Running* sum : {&pairs[slot], &sources.sums[s], &targets.sums[t]}) {
      sum->sum = sum->sum + r;
      sum->count = sum->count + 1.0;
    }
    pair_of[i] = slot;
    source_of[i] = s;
    target_of[i] = t;
  }
  std::vector<std::string> pair_names(pairs.size());
  detail::parallel_blocks(pairs.size(), 8192, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      pair_names[k] = detail::pair_key(*sources.names[pair_ids[k].first], *targets.names[pair_ids[k].second]);
    }
  });
  a.pair_weights = shrunken(pair_names, pairs, 2.0);
  a.source_weights = shrunken(sources.name_texts(), sources.sums, 4.0);
  a.target_weights = shrunken(targets.name_texts(), targets.sums, 4.0);
  const auto weight = [](const Running& s, double prior) { return s.sum / (s.count + prior); };

  std::vector<double> remaining(n);
  double remaining_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    accel::check_interrupt_every(i, std::size_t{1} << 16);
    const double pair = weight(pairs[pair_of[i]], 2.0);
    const double source = weight(sources.sums[source_of[i]], 4.0);
    const double target = weight(targets.sums[target_of[i]], 4.0);
    remaining[i] = (((*rows[i].target - a.global_mean) - pair) - source) - target;
    remaining_sum = remaining_sum + remaining[i];
  }
  const double remaining_mean = remaining_sum / count;
  // One slope per feature, each fitted alone against the remaining residual.
  a.feature_weights.assign(W, 0.0);
  for (std::size_t j = 0; j < W; ++j) {
    accel::check_interrupt();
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
