// Training of the pair embedding network: per-row steps in a fixed order of parameters, which is
// also the order in which the optimiser's ring slots are consumed.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "deep/lcg.hpp"
#include "deep/pair_network_internal.hpp"
#include "numeric.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/neural/deep/hashes.hpp"
#include "vantrel/neural/deep/pair_embedding_network.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace {

// Table sizes saturate: one that cannot be counted is refused by the capacity check like one that
// cannot be held.
std::size_t times(std::size_t a, std::size_t b) { return detail::saturating_mul(a, b); }
std::size_t plus(std::size_t a, std::size_t b) { return detail::saturating_add(a, b); }

void validate(const std::vector<DeepDirectionalPairRow>& rows, const DirectionalPairFitOptions& options) {
  detail::check_pair_targets(rows);
  const std::size_t width = rows.front().features.size();
  for (const auto& row : rows) {
    bool ok = row.features.size() == width;
    for (std::size_t k = 0; ok && k < width; ++k) ok = std::isfinite(row.features[k]);
    if (!ok) throw_invalid_argument("all directional pair feature rows must be finite and have the same width");
  }
  if (options.embedding_dim == 0 || options.pair_bucket_count < 2 || options.hidden_dim == 0) {
    throw_invalid_argument("embedding_dim, hidden_dim, and pair_bucket_count must be positive");
  }
  // A negative or not-a-number bound leaves the clamp without an interval.
  if (!(options.gradient_clip >= 0.0)) throw_invalid_argument("gradient_clip must be zero or positive");
}

// One optimiser step per parameter, in the order of the ring.
class RowUpdate {
 public:
  RowUpdate(DeepDirectionalPairArtifact& model, AdamRing& ring, const DirectionalPairFitOptions& options)
      : model_(model), ring_(ring), lr_(options.learning_rate), wd_(options.weight_decay), clip_(options.gradient_clip) {}

  // `source`, `target` and `bucket`: the row's table rows, found once before the epochs.
  void apply(const DeepDirectionalPairRow& row, std::uint64_t source, std::uint64_t target, std::uint64_t bucket) {
    detail::forward_into(row.features, model_.feature_means, source, target, bucket, model_, activations_);
    const std::vector<double>& x = activations_.input;
    const std::vector<double>& a = activations_.hidden;
    const double g = std::clamp(2.0 * (activations_.prediction - *row.target), -clip_, clip_);

    model_.intercept = step(model_.intercept, g);
    previous_outputs_ = model_.output_weights;
    const std::size_t hidden = model_.hidden_weights.size();
    for (std::size_t i = 0; i < hidden; ++i) {
      model_.output_weights[i] = step(model_.output_weights[i], a[i] * g);
      const double delta = ((1.0 - a[i] * a[i]) * previous_outputs_[i]) * g;
      model_.hidden_biases[i] = step(model_.hidden_biases[i], delta);
      std::vector<double>& w = model_.hidden_weights[i];
      for (std::size_t j = 0; j < w.size(); ++j) w[j] = step(w[j], x[j] * delta);
    }
    // The input gradient through the hidden weights as just updated.
    gamma_.assign(x.size(), 0.0);
    for (std::size_t j = 0; j < x.size(); ++j) {
      double sum = 0.0;
      for (std::size_t i = 0; i < hidden; ++i) {
        sum = sum + ((model_.hidden_weights[i][j] * (1.0 - a[i] * a[i])) * previous_outputs_[i]) * g;
      }
      gamma_[j] = sum;
    }
    const std::size_t E = model_.embedding_dim;
    std::vector<double>& s = model_.source_embeddings[source];
    std::vector<double>& t = model_.target_embeddings[target];
    std::vector<double>& b = model_.pair_bucket_embeddings[bucket];
    for (std::size_t k = 0; k < E; ++k) {
      const double s_old = s[k];
      const double t_old = t[k];
      s[k] = step(s[k], (t_old * gamma_[4 * E + k] + gamma_[k]) + gamma_[3 * E + k]);
      t[k] = step(t[k], (gamma_[E + k] - gamma_[3 * E + k]) + s_old * gamma_[4 * E + k]);
      b[k] = step(b[k], gamma_[2 * E + k]);
    }
    if (!model_.dense_projection.empty()) {
      for (std::size_t k = 0; k < row.features.size(); ++k) {
        const double centred = row.features[k] - model_.feature_means[k];
        std::vector<double>& p = model_.dense_projection[k];
        for (std::size_t j = 0; j < E; ++j) p[j] = step(p[j], gamma_[5 * E + j] * centred);
      }
    }
  }

 private:
  double step(double value, double gradient) { return adam_ring_step(ring_, value, gradient, lr_, wd_); }

  DeepDirectionalPairArtifact& model_;
  AdamRing& ring_;
  double lr_, wd_, clip_;
  PairActivations activations_;
  std::vector<double> previous_outputs_;
  std::vector<double> gamma_;
};

void add_id(std::map<std::string, std::uint64_t>& map, const std::string& id) {
  if (map.find(id) == map.end()) {
    const std::uint64_t next = map.size();
    map.emplace(id, next);
  }
}

}  // namespace

DeepDirectionalPairArtifact train_pair_embedding_mlp(const std::vector<DeepDirectionalPairRow>& rows,
                                                     const DirectionalPairFitOptions& options) {
  validate(rows, options);
  const std::size_t n = rows.size();
  const std::size_t W = rows.front().features.size();
  const std::size_t E = options.embedding_dim;
  const std::size_t B = options.pair_bucket_count;
  const std::size_t H = options.hidden_dim;
  const std::uint64_t seed = options.seed;

  DeepDirectionalPairArtifact model;
  model.model_class = "DirectionalPairForecaster";
  model.model_version = "1";
  model.architecture = "pair_embedding_mlp";
  model.feature_means.assign(W, 0.0);
  double target_sum = 0.0;
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < W; ++k) model.feature_means[k] = model.feature_means[k] + row.features[k];
    target_sum = target_sum + *row.target;
  }
  for (double& m : model.feature_means) m = m / static_cast<double>(n);
  model.global_mean = target_sum / static_cast<double>(n);
  model.source_id_map.emplace("__unknown__", 0);
  model.target_id_map.emplace("__unknown__", 0);
  for (const auto& row : rows) {
    add_id(model.source_id_map, row.source_id);
    add_id(model.target_id_map, row.target_id);
  }
  const std::size_t S = model.source_id_map.size();
  const std::size_t T = model.target_id_map.size();

  // Every table size comes from the options: checked before anything of that size is allocated. The
  // parameters are held with the optimiser's two moments each.
  const std::size_t projected = W > 0 ? E : 0;
  const std::size_t D = plus(times(5, E), projected);
  const std::size_t parameters = plus(plus(plus(times(plus(plus(S, T), B), E), 1), times(plus(D, 2), H)), times(W, projected));
  accel::require_capacity("the pair network of embedding_dim " + std::to_string(E) + ", pair_bucket_count " +
                              std::to_string(B) + " and hidden_dim " + std::to_string(H) + " over " +
                              std::to_string(S + T) + " ids",
                          {parameters, 3}, sizeof(double));

  model.source_embeddings = random_weight_matrix(S, E, seed ^ 0x51);
  model.target_embeddings = random_weight_matrix(T, E, seed ^ 0x71);
  model.pair_bucket_embeddings = random_weight_matrix(B, E, seed ^ 0x91);
  model.dense_projection = random_weight_matrix(W, projected, seed ^ 0xb1);
  model.hidden_weights = random_weight_matrix(H, D, seed ^ 0xd1);
  model.hidden_biases.assign(H, 0.0);
  model.output_weights = random_output_weights(H, seed ^ 0xf1);
  model.intercept = model.global_mean;
  model.feature_weights.assign(W, 0.0);
  model.schema_hash = schema_hash_text("directional_pair", W);
  model.loss = options.loss;
  model.seed = seed;
  model.pair_bucket_count = B;
  model.pair_global_bucket = 0;
  model.embedding_dim = E;
  model.backend = accel::default_backend_selection();
  AdamRing ring(parameters);

  // The tail of at least 12 rows measures the early stopping; fewer rows all train and measure.
  std::vector<std::size_t> training, evaluation;
  const std::size_t cut = n < 12 ? n : (4 * n) / 5;
  for (std::size_t i = 0; i < cut; ++i) training.push_back(i);
  for (std::size_t i = n < 12 ? 0 : cut; i < n; ++i) evaluation.push_back(i);

  // Every row's table rows, looked up once: the same ones every epoch.
  std::vector<std::uint64_t> source_row(n), target_row(n), bucket_row(n);
  for (std::size_t i = 0; i < n; ++i) {
    source_row[i] = model.source_id_map.at(rows[i].source_id);
    target_row[i] = model.target_id_map.at(rows[i].target_id);
    bucket_row[i] = pair_bucket_index(rows[i].source_id, rows[i].target_id, B);
  }
  PairActivations scratch;
  const auto evaluation_mse = [&] {
    double sum = 0.0;
    for (const std::size_t i : evaluation) {
      detail::forward_into(rows[i].features, model.feature_means, source_row[i], target_row[i], bucket_row[i], model,
                           scratch);
      const double error = scratch.prediction - *rows[i].target;
      sum = sum + error * error;
    }
    return sum / static_cast<double>(std::max<std::size_t>(evaluation.size(), 1));
  };

  RowUpdate update(model, ring, options);
  const std::uint64_t last_epoch = std::max<std::uint64_t>(options.epochs, 1);
  double best = std::numeric_limits<double>::infinity();
  std::uint64_t stale = 0;
  std::vector<std::size_t> order;
  for (std::uint64_t epoch = 0;; ++epoch) {
    order = training;
    if (order.size() >= 2) {
      std::uint64_t state = epoch ^ seed ^ 0x9e3779b97f4a7c15ULL;
      for (std::size_t i = order.size() - 1; i >= 1; --i) {
        state = detail::lcg_advance(state);
        std::swap(order[i], order[state % (i + 1)]);
      }
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
      accel::check_interrupt_every(k, 1024);
      const std::size_t i = order[k];
      update.apply(rows[i], source_row[i], target_row[i], bucket_row[i]);
    }
    const double loss = evaluation_mse();
    if (best > loss + 1e-10) {
      best = loss;
      stale = 0;
    } else {
      stale = stale + 1;
      if (stale >= options.early_stopping_rounds) break;
    }
    if (epoch + 1 == last_epoch) break;
  }

  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  model.train_metrics["rmse"] = std::sqrt(directional_pair_mse(rows, all, model));
  model.train_metrics["rows"] = static_cast<double>(n);
  return model;
}

}  // namespace vantrel::neural
