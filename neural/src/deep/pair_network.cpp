// The pieces of the pair embedding network that training and prediction share: buckets, the
// forward pass, the initial weights and the optimiser's ring step.
#include <algorithm>
#include <cmath>
#include <string>

#include "deep/lcg.hpp"
#include "deep/pair_network_internal.hpp"
#include "numeric.hpp"
#include "vantrel/neural/deep/hashes.hpp"
#include "vantrel/neural/deep/pair_embedding_network.hpp"
#include "vantrel/neural/error.hpp"

namespace vantrel::neural {

namespace detail {

std::string pair_key(std::string_view source_id, std::string_view target_id) {
  std::string key;
  key.reserve(source_id.size() + target_id.size() + 2);
  key.append(source_id);
  key.append("->");
  key.append(target_id);
  return key;
}

const std::vector<double>& table_row(const std::vector<std::vector<double>>& table, std::uint64_t index) {
  return table[index < table.size() ? index : 0];
}

void forward_into(std::span<const double> features, std::span<const double> feature_means, std::uint64_t source_row,
                  std::uint64_t target_row, std::uint64_t bucket, const DeepDirectionalPairArtifact& model,
                  PairActivations& out) {
  const std::vector<double>& s = table_row(model.source_embeddings, source_row);
  const std::vector<double>& t = table_row(model.target_embeddings, target_row);
  const std::vector<double>& b = table_row(model.pair_bucket_embeddings, bucket);
  std::vector<double>& x = out.input;
  x.clear();
  x.insert(x.end(), s.begin(), s.end());
  x.insert(x.end(), t.begin(), t.end());
  x.insert(x.end(), b.begin(), b.end());
  for (std::size_t k = 0; k < s.size(); ++k) x.push_back(s[k] - t[k]);
  for (std::size_t k = 0; k < s.size(); ++k) x.push_back(s[k] * t[k]);
  if (!model.dense_projection.empty()) {
    const std::size_t width = model.dense_projection.front().size();
    const std::size_t used = std::min(features.size(), model.dense_projection.size());
    for (std::size_t j = 0; j < width; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < used; ++k) {
        const double mean = k < feature_means.size() ? feature_means[k] : 0.0;
        sum = sum + (features[k] - mean) * model.dense_projection[k][j];
      }
      x.push_back(sum);
    }
  }
  const std::size_t hidden = model.hidden_weights.size();
  out.hidden.resize(hidden);
  double total = 0.0;
  for (std::size_t i = 0; i < hidden; ++i) {
    const std::vector<double>& w = model.hidden_weights[i];
    double sum = 0.0;
    for (std::size_t j = 0; j < std::min(w.size(), x.size()); ++j) sum = sum + w[j] * x[j];
    out.hidden[i] = std::tanh(sum + model.hidden_biases[i]);
    total = total + out.hidden[i] * model.output_weights[i];
  }
  out.prediction = model.intercept + total;
}

std::uint64_t mapped_row(const std::map<std::string, std::uint64_t>& map, const std::string& id) {
  const auto it = map.find(id);
  return it == map.end() ? 0 : it->second;
}

// base^exponent by squaring over the exponent's bits: the bias corrections depend on this exact
// sequence of roundings.
double integer_power(double base, std::uint64_t exponent) {
  double result = 1.0;
  while (true) {
    if ((exponent & 1u) != 0) result = result * base;
    exponent >>= 1;
    if (exponent == 0) break;
    base = base * base;
  }
  return result;
}

void check_pair_targets(const std::vector<DeepDirectionalPairRow>& rows) {
  if (rows.empty()) throw_invalid_argument("directional pair rows cannot be empty");
  for (const auto& row : rows) {
    if (!row.target) throw_invalid_argument("directional pair fit rows must include target values");
  }
  // One non-finite target would make every effect, slope and table entry not a number.
  for (const auto& row : rows) {
    if (!std::isfinite(*row.target)) throw_invalid_argument("directional pair targets must be finite");
  }
}

}  // namespace detail

std::uint64_t pair_bucket_index(std::string_view source_id, std::string_view target_id, std::uint64_t bucket_count) {
  if (bucket_count < 2) return 0;
  return 1 + text_hash64(detail::pair_key(source_id, target_id)) % (bucket_count - 1);
}

PairActivations pair_forward(std::span<const double> features, std::span<const double> feature_means,
                             std::uint64_t source_row, std::uint64_t target_row, std::uint64_t bucket,
                             const DeepDirectionalPairArtifact& model) {
  PairActivations out;
  detail::forward_into(features, feature_means, source_row, target_row, bucket, model, out);
  return out;
}

double directional_pair_mse(const std::vector<DeepDirectionalPairRow>& rows, std::span<const std::size_t> indices,
                            const DeepDirectionalPairArtifact& model) {
  PairActivations scratch;
  double sum = 0.0;
  for (const std::size_t i : indices) {
    const DeepDirectionalPairRow& row = rows[i];
    detail::forward_into(row.features, model.feature_means, detail::mapped_row(model.source_id_map, row.source_id),
                         detail::mapped_row(model.target_id_map, row.target_id),
                         pair_bucket_index(row.source_id, row.target_id, model.pair_bucket_count), model, scratch);
    const double error = scratch.prediction - row.target.value_or(0.0);
    sum = sum + error * error;
  }
  return sum / static_cast<double>(std::max<std::size_t>(indices.size(), 1));
}

std::vector<std::vector<double>> random_weight_matrix(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  const double scale = 1.0 / std::sqrt(static_cast<double>(std::max<std::size_t>(cols, 1)));
  std::uint64_t state = seed;
  std::vector<std::vector<double>> out(rows, std::vector<double>(cols));
  for (auto& row : out) {
    for (double& v : row) v = ((detail::lcg_unit(state) * 2.0 - 1.0) * scale) * 0.1;
  }
  return out;
}

std::vector<double> random_output_weights(std::size_t count, std::uint64_t seed) {
  const double scale = 1.0 / std::sqrt(static_cast<double>(count));
  std::uint64_t state = seed;
  std::vector<double> out(count);
  for (double& v : out) v = ((detail::lcg_unit(state) * 2.0 - 1.0) * scale) * 0.1;
  return out;
}

AdamRing::AdamRing(std::size_t slots)
    : first(detail::allocatable<double>(std::max<std::size_t>(slots, 1)), 0.0),
      second(std::max<std::size_t>(slots, 1), 0.0),
      corrections_at(1),
      first_correction(1.0 - detail::integer_power(0.9, 1)),
      second_correction(1.0 - detail::integer_power(0.999, 1)) {}

double adam_ring_step(AdamRing& ring, double value, double gradient, double learning_rate, double weight_decay) {
  const std::size_t slot = ring.cursor;
  ring.cursor = ring.cursor + 1;
  if (ring.cursor == ring.first.size()) {
    ring.cursor = 0;
    ring.steps = ring.steps + 1;
  }
  // A not-a-number gradient passes the clamp unchanged.
  const double g = gradient < -10.0 ? -10.0 : (gradient > 10.0 ? 10.0 : gradient);
  ring.first[slot] = 0.9 * ring.first[slot] + 0.09999999999999998 * g;
  ring.second[slot] = 0.999 * ring.second[slot] + 0.0010000000000000009 * (g * g);
  const std::uint64_t tau = std::max<std::uint64_t>(ring.steps, 1);
  if (tau != ring.corrections_at) {
    ring.corrections_at = tau;
    ring.first_correction = 1.0 - detail::integer_power(0.9, tau);
    ring.second_correction = 1.0 - detail::integer_power(0.999, tau);
  }
  const double corrected_first = ring.first[slot] / ring.first_correction;
  const double corrected_second = ring.second[slot] / ring.second_correction;
  return value * (1.0 - learning_rate * weight_decay) -
         learning_rate * corrected_first / (std::sqrt(corrected_second) + 1e-8);
}

}  // namespace vantrel::neural
