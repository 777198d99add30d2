#include "vantrel/geo_st/graph_transformer/training/shard_rounds.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "graph_artifacts/shared_records.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/checkpoint.hpp"
#include "vantrel/geo_st/graph_transformer/training/fingerprints.hpp"
#include "vantrel/geo_st/graph_transformer/training/fit_driver.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"

namespace vantrel::geo_st {

namespace {

// What the checks need of a round once its arrays are dropped.
struct RoundSummary {
  std::string shard_id;
  double weight = 0.0;
  bool valid_base = false;
  std::uint32_t version = 0;
  std::uint64_t architecture = 0;
  std::uint64_t backbone = 0;
  std::vector<std::size_t> lengths;  // per segment: the shortest of its three arrays
};

RoundSummary summary_of(const LsttnSharedRound& round, std::uint64_t expected_base_hash) {
  RoundSummary summary;
  summary.shard_id = round.shard_id;
  summary.weight = round.objective_weight;
  summary.valid_base = round.version == 1 && round.base_shared_hash == expected_base_hash &&
                       std::isfinite(round.objective_weight) && round.objective_weight > 0.0;
  summary.version = round.shared.version;
  summary.architecture = round.shared.architecture_fingerprint;
  summary.backbone = round.shared.backbone_fingerprint;
  for (const LsttnSharedSegment& segment : round.shared.segments) {
    summary.lengths.push_back(
        std::min({segment.parameters.size(), segment.first_moment.size(), segment.second_moment.size()}));
  }
  return summary;
}

void add_weighted(std::vector<double>& sum, const std::vector<double>& values, double weight, double total) {
  for (std::size_t t = 0; t < sum.size(); ++t) sum[t] += (values[t] * weight) / total;
}

void start_weighted(std::vector<double>& values, double weight, double total) {
  for (double& v : values) v = (v * weight) / total;
}

}  // namespace

std::string reduce_lsttn_shared_rounds(std::span<const std::string> rounds, std::uint64_t expected_base_hash) {
  if (rounds.empty()) throw GeoStError::invalid_frame("LSTTN shared round reduction requires at least one round");
  std::vector<RoundSummary> summaries;
  summaries.reserve(rounds.size());
  for (const std::string& text : rounds) summaries.push_back(summary_of(read_lsttn_shared_round_json(text), expected_base_hash));
  for (const RoundSummary& summary : summaries) {
    if (!summary.valid_base) throw GeoStError::invalid_frame("LSTTN shared rounds do not share a valid frozen base");
  }
  std::vector<std::size_t> order(rounds.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return summaries[a].shard_id < summaries[b].shard_id; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (summaries[order[k]].shard_id == summaries[order[k - 1]].shard_id) {
      throw GeoStError::invalid_frame("LSTTN shared round contains duplicate shard identities");
    }
  }
  const RoundSummary& first = summaries[order[0]];
  for (const std::size_t k : order) {
    const RoundSummary& other = summaries[k];
    bool compatible = other.version == first.version && other.architecture == first.architecture &&
                      other.backbone == first.backbone && other.lengths.size() == first.lengths.size();
    // A shorter array has no value to add: such a round is refused rather than read past its end.
    for (std::size_t s = 0; compatible && s < first.lengths.size(); ++s) compatible = other.lengths[s] >= first.lengths[s];
    if (!compatible) throw GeoStError::invalid_frame("LSTTN shared rounds are architecturally incompatible");
  }
  double total = -0.0;
  for (const std::size_t k : order) total += summaries[k].weight;

  LsttnSharedState reduced = read_lsttn_shared_round_json(rounds[order[0]]).shared;
  for (LsttnSharedSegment& segment : reduced.segments) {
    // The template's arrays may be longer than its shortest one: every array keeps its own length.
    start_weighted(segment.parameters, first.weight, total);
    start_weighted(segment.first_moment, first.weight, total);
    start_weighted(segment.second_moment, first.weight, total);
  }
  for (std::size_t k = 1; k < order.size(); ++k) {
    const LsttnSharedRound round = read_lsttn_shared_round_json(rounds[order[k]]);
    for (std::size_t s = 0; s < reduced.segments.size(); ++s) {
      LsttnSharedSegment& sum = reduced.segments[s];
      const LsttnSharedSegment& values = round.shared.segments[s];
      if (values.parameters.size() < sum.parameters.size() || values.first_moment.size() < sum.first_moment.size() ||
          values.second_moment.size() < sum.second_moment.size()) {
        throw GeoStError::invalid_frame("LSTTN shared rounds are architecturally incompatible");
      }
      add_weighted(sum.parameters, values.parameters, round.objective_weight, total);
      add_weighted(sum.first_moment, values.first_moment, round.objective_weight, total);
      add_weighted(sum.second_moment, values.second_moment, round.objective_weight, total);
    }
  }
  return write_lsttn_shared_state_json(reduced);
}

void prepare_lsttn_warm_start(PaperGraphTransformerForecaster& model, std::string_view identity_json) {
  const LsttnShardIdentity identity = read_lsttn_shard_identity_json(identity_json);
  const std::uint64_t policy = compute_warm_start_policy_fingerprint(identity);
  if (!model.trainable_state) throw GeoStError::not_fit();
  TrainableGraphTransformerState& state = *model.trainable_state;
  if (state.warm_start_policy_fingerprint == 0 || state.warm_start_policy_fingerprint != policy) {
    throw GeoStError::invalid_frame("LSTTN warm start rejects an objective or node-policy mismatch");
  }
  std::fill(state.first_moment.begin(), state.first_moment.end(), 0.0);
  std::fill(state.second_moment.begin(), state.second_moment.end(), 0.0);
  state.steps = 0;
  state.shared_steps = 0;
  state.local_steps = 0;
  state.shard_data_fingerprint = 0;
  state.target_scale = 1.0;
  state.normalized_zero = 0.0;
}

std::string fit_lsttn_shard_round(PaperGraphTransformerForecaster& model, const GraphTemporalFrame& frame,
                                  const std::string& shared_state_path,
                                  const std::optional<std::string>& checkpoint_path, std::string_view identity_json,
                                  double objective_weight, std::string_view phase,
                                  std::optional<double> normalization_mean, std::optional<double> normalization_scale) {
  if (normalization_mean.has_value() != normalization_scale.has_value()) {
    throw std::invalid_argument("normalization_mean and normalization_scale must be supplied together");
  }
  if (!std::isfinite(objective_weight) || !(objective_weight > 0.0)) {
    throw GeoStError::invalid_frame("LSTTN shard round objective weight must be finite and positive");
  }
  GraphTransformerFitOptions options;
  options.phase = parse_lsttn_shard_phase(phase);
  options.identity = read_lsttn_shard_identity_json(identity_json);
  std::uint64_t base_hash = 0;
  if (path_names_something(shared_state_path)) {
    const std::string bytes = load_text(shared_state_path);
    base_hash = content_hash(bytes);
    options.shared_state = read_lsttn_shared_state_json(bytes);
  }
  if (normalization_mean) options.normalization_override = std::pair(*normalization_mean, *normalization_scale);
  options.checkpoint_path = checkpoint_path;
  if (model.trainable_state) options.warm_state = clone_trainable_state(*model.trainable_state);
  const std::string shard_id = options.identity->node_registry_fingerprint;
  fit_paper_graph_transformer(model, frame, std::move(options));
  LsttnSharedRound round;
  round.version = 1;
  round.shard_id = shard_id;
  round.objective_weight = objective_weight;
  round.base_shared_hash = base_hash;
  round.shared = extract_lsttn_shared_state(*model.trainable_state, model.target_mean, model.target_scale);
  return write_lsttn_shared_round_json(round);
}

}  // namespace vantrel::geo_st
