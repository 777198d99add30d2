#include "vantrel/geo_st/graph_transformer/training/shard_rounds.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "graph_artifacts/shared_state_records.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/geo_st/graph_transformer/layout.hpp"
#include "vantrel/geo_st/graph_transformer/training/checkpoint.hpp"
#include "vantrel/geo_st/graph_transformer/training/fingerprints.hpp"
#include "vantrel/geo_st/graph_transformer/training/fit_driver.hpp"
#include "vantrel/geo_st/graph_transformer/training/shared_state.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"
#include "vantrel/json/located_numbers.hpp"

namespace vantrel::geo_st {

namespace {

using LocatedRound = LsttnSharedRoundOf<js::LocatedNumbers>;
using LocatedSegment = LsttnSharedSegmentOf<js::LocatedNumbers>;

// The rounds in shard-id order with their texts, and the total of their weights.
struct OrderedRounds {
  std::vector<std::string_view> texts;
  std::vector<const LocatedRound*> rounds;
  double total = -0.0;
};

// An array of the reduced state: the weighted mean over the rounds of one of their arrays, computed
// as it is written. Every round's array is read again from its text, one element of each round at a
// time, so neither the rounds' arrays nor the sums are ever held; the result text is the only large
// allocation.
struct RoundMeanValues {
  const OrderedRounds* rounds = nullptr;
  std::size_t segment = 0;
  js::LocatedNumbers LocatedSegment::*array = nullptr;
  std::string field;  // named when a mean is not finite, as the writer of a held state names it
};

struct RoundMeanWriter {
  void write(js::Writer& w, const RoundMeanValues& values) const {
    const OrderedRounds& ordered = *values.rounds;
    std::deque<js::LocatedNumbersReader> readers;
    for (std::size_t k = 0; k < ordered.rounds.size(); ++k) {
      readers.emplace_back(ordered.texts[k], ordered.rounds[k]->shared.segments[values.segment].*values.array);
    }
    // The template's length: longer arrays of other rounds are read no further.
    const std::size_t count = (ordered.rounds[0]->shared.segments[values.segment].*values.array).count;
    FiniteFields check;
    w.begin_array();
    for (std::size_t t = 0; t < count; ++t) {
      double mean = 0.0;
      for (std::size_t k = 0; k < readers.size(); ++k) {
        const double term = (readers[k].next() * ordered.rounds[k]->objective_weight) / ordered.total;
        mean = k == 0 ? term : mean + term;
      }
      check.value(mean, values.field);
      w.write_double(mean);
    }
    w.end_array();
  }
};

const RoundMeanWriter& json_description(js::type_tag<RoundMeanValues>) {
  static const RoundMeanWriter writer;
  return writer;
}

bool valid_round_base(const LocatedRound& round, std::uint64_t expected_base_hash) {
  return round.version == 1 && round.base_shared_hash == expected_base_hash && std::isfinite(round.objective_weight) &&
         round.objective_weight > 0.0;
}

// A round whose arrays are shorter than the template's has no value to add: it is refused rather
// than read past its arrays' ends.
bool compatible_round(const LocatedRound& round, const LocatedRound& first) {
  const LsttnSharedStateOf<js::LocatedNumbers>& shared = round.shared;
  if (shared.version != first.shared.version || shared.architecture_fingerprint != first.shared.architecture_fingerprint ||
      shared.backbone_fingerprint != first.shared.backbone_fingerprint ||
      shared.segments.size() != first.shared.segments.size()) {
    return false;
  }
  for (std::size_t s = 0; s < shared.segments.size(); ++s) {
    const LocatedSegment& own = shared.segments[s];
    const LocatedSegment& template_segment = first.shared.segments[s];
    if (own.parameters.count < template_segment.parameters.count ||
        own.first_moment.count < template_segment.first_moment.count ||
        own.second_moment.count < template_segment.second_moment.count) {
      return false;
    }
  }
  return true;
}

// The template's record with its arrays replaced by the rounds' means; every other member is the
// template's.
LsttnSharedStateOf<RoundMeanValues> reduced_state(const OrderedRounds& ordered) {
  const LsttnSharedStateOf<js::LocatedNumbers>& first = ordered.rounds[0]->shared;
  LsttnSharedStateOf<RoundMeanValues> reduced;
  reduced.version = first.version;
  reduced.architecture_fingerprint = first.architecture_fingerprint;
  reduced.backbone_fingerprint = first.backbone_fingerprint;
  reduced.hidden = first.hidden;
  reduced.attention_heads = first.attention_heads;
  reduced.periodicity = first.periodicity;
  reduced.recent_window = first.recent_window;
  reduced.context_window = first.context_window;
  reduced.horizons = first.horizons;
  reduced.experts = first.experts;
  reduced.graph_order = first.graph_order;
  reduced.steps = first.steps;
  reduced.target_mean = first.target_mean;
  reduced.target_scale = first.target_scale;
  for (std::size_t s = 0; s < first.segments.size(); ++s) {
    const std::string& name = first.segments[s].name;
    auto mean_of = [&](js::LocatedNumbers LocatedSegment::*array, const char* key) {
      return RoundMeanValues{&ordered, s, array, "segments." + name + "." + key};
    };
    reduced.segments.push_back({name, mean_of(&LocatedSegment::parameters, "parameters"),
                                mean_of(&LocatedSegment::first_moment, "first_moment"),
                                mean_of(&LocatedSegment::second_moment, "second_moment")});
  }
  return reduced;
}

}  // namespace

std::string reduce_lsttn_shared_rounds(std::span<const std::string> rounds, std::uint64_t expected_base_hash) {
  if (rounds.empty()) throw GeoStError::invalid_frame("LSTTN shared round reduction requires at least one round");
  // Every text is read whole first (its first failure, in list order, ends the reduction), its
  // arrays checked but only located.
  std::vector<LocatedRound> located;
  located.reserve(rounds.size());
  for (const std::string& text : rounds) located.push_back(record_from_text<LocatedRound>(text));
  for (const LocatedRound& round : located) {
    if (!valid_round_base(round, expected_base_hash)) {
      throw GeoStError::invalid_frame("LSTTN shared rounds do not share a valid frozen base");
    }
  }
  std::vector<std::size_t> order(rounds.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return located[a].shard_id < located[b].shard_id; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (located[order[k]].shard_id == located[order[k - 1]].shard_id) {
      throw GeoStError::invalid_frame("LSTTN shared round contains duplicate shard identities");
    }
  }
  OrderedRounds ordered;
  for (const std::size_t k : order) {
    if (!compatible_round(located[k], located[order[0]])) {
      throw GeoStError::invalid_frame("LSTTN shared rounds are architecturally incompatible");
    }
    ordered.texts.push_back(rounds[k]);
    ordered.rounds.push_back(&located[k]);
  }
  for (const LocatedRound* round : ordered.rounds) ordered.total += round->objective_weight;

  const LsttnSharedStateOf<RoundMeanValues> reduced = reduced_state(ordered);
  FiniteFields().value(reduced.target_mean, "target_mean").value(reduced.target_scale, "target_scale");
  // The means are computed twice, once to measure the text and once to write it into a buffer of
  // exactly that size: a text grown as it is written would hold its old and new buffers at once.
  std::size_t size = 0;
  js::stream_to([&](std::string_view piece) { size += piece.size(); }, reduced, js::Layout::Compact);
  std::string text;
  text.reserve(size);
  js::write_to(text, reduced, js::Layout::Compact);
  return text;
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
