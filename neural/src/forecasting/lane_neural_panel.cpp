#include "vantrel/neural/forecasting/lane_neural_panel.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "forecasting/neural_panel_internal.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/forecasting/frequency.hpp"
#include "vantrel/json/codec.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/forecasting/neural_panel_steps.hpp"
#include "vantrel/neural/splitmix.hpp"

namespace vantrel::neural {

using detail::fail_invalid_input;
using forecasting::ForecastRow;

namespace {

constexpr const char* kGraphFeatures[] = {"origin_hash", "destination_hash", "direction_hash_delta",
                                          "observed_lane_mean"};

const std::vector<double>& embedding(LaneEmbeddings& map, std::string_view key, std::uint64_t start,
                                     std::uint64_t dimension) {
  const auto found = map.find(std::string(key));
  if (found != map.end()) return found->second;
  return map.emplace(std::string(key), lane_embedding_values(lane_text_hash(key, start), dimension)).first->second;
}

// Per embedding component a fit names three generated features and gives every row three covariates
// (an entry of its covariate map each): what one row needs is refused when memory cannot hold it.
void check_embedding_dim(std::uint64_t dim, std::size_t rows) {
  const std::string over = rows > 1 ? " over " + std::to_string(rows) + " rows" : "";
  accel::require_capacity("embedding_dim " + std::to_string(dim) + over, {dim, 3, rows},
                          2 * sizeof(std::string) + sizeof(double) + 4 * sizeof(void*));
}

NeuralPanelConfig validated_panel(LaneNeuralPanelConfig& config) {
  if (config.embedding_dim == 0) throw_invalid_argument("embedding_dim must be positive");
  validate_neural_panel_config(config.panel);
  check_embedding_dim(config.embedding_dim, 1);
  return config.panel;
}

}  // namespace

// ---- hashed embeddings and keys ----

std::uint64_t lane_text_hash(std::string_view text, std::uint64_t start) {
  std::uint64_t h = start;
  for (const char c : text) h = (h * 16777619ULL) ^ static_cast<unsigned char>(c);
  return h;
}

std::vector<double> lane_embedding_values(std::uint64_t hash, std::uint64_t dimension) {
  std::vector<double> out(dimension);
  // The text hash's last byte only reaches its low bits, which a double of the whole 64-bit value
  // rounds away: keys differing in their last character ("d0" ... "d7") would share a vector. Mixed
  // first, every bit of the hash reaches the top 53 bits, which a double holds exactly.
  const double h = static_cast<double>(SplitMix64(hash).next() >> 11) + 1.0;
  for (std::uint64_t i = 0; i < dimension; ++i) out[i] = std::sin((static_cast<double>(i) + 1.0) * h * 0.037) * 0.01 * 100.0;
  return out;
}

const std::vector<double>& lane_origin_embedding(LaneEmbeddings& map, std::string_view origin, std::uint64_t seed,
                                                 std::uint64_t dimension) {
  return embedding(map, origin, seed, dimension);
}
const std::vector<double>& lane_destination_embedding(LaneEmbeddings& map, std::string_view destination,
                                                      std::uint64_t seed, std::uint64_t dimension) {
  return embedding(map, destination, seed ^ 0xd057, dimension);
}
const std::vector<double>& lane_id_embedding(LaneEmbeddings& map, std::string_view lane, std::uint64_t seed,
                                             std::uint64_t dimension) {
  return embedding(map, lane, seed ^ 0x1a9e, dimension);
}

double lane_hash_fraction(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return static_cast<double>(h % 10000) / 10000.0;
}

std::vector<std::string> lane_fallback_keys(std::string_view id) {
  const auto lane = split_lane_id(id);
  if (!lane) return {"global"};
  const auto& [origin, destination] = *lane;
  return {"pair:" + origin + ":" + destination, "origin_parent:" + origin, "destination_parent:" + destination,
          "origin:" + origin, "destination:" + destination, "global"};
}

FallbackTensors fallback_forecast_tensors(std::span<const std::string> keys,
                                          const std::map<std::string, LaneTensor>& fitted) {
  FallbackTensors out;
  for (const std::string& key : keys) {
    const auto found = fitted.find(key);
    if (found == fitted.end()) {
      out.tensors.clear();
      out.error = "missing fitted forecast tensor for fallback lane '" + key + "'";
      return out;
    }
    out.tensors.push_back(&found->second);
  }
  return out;
}

// ---- construction and fit ----

LaneNeuralPanelForecaster::LaneNeuralPanelForecaster(LaneNeuralPanelConfig config)
    : config_(std::move(config)), inner_(validated_panel(config_)) {}

void LaneNeuralPanelForecaster::fit(const forecasting::ForecastFrame& frame) {
  const std::uint64_t dim = config_.embedding_dim;
  check_embedding_dim(dim, frame.rows().size());
  const std::uint64_t seed = config_.panel.seed;
  LaneState lanes;
  for (const std::string& id : forecasting::forecast_frame_series_ids(frame)) {
    lanes.fallback_index.insert_or_assign(id, lane_fallback_keys(id));
  }
  for (std::uint64_t k = 0; k < dim; ++k) {
    for (const char* prefix : {"lane_origin_embedding_", "lane_destination_embedding_", "lane_embedding_"}) {
      lanes.generated_lane_feature_names.push_back(prefix + std::to_string(k));
    }
  }
  for (const char* name : kGraphFeatures) lanes.generated_lane_feature_names.push_back(std::string("lane_graph_") + name);

  const std::vector<ForecastRow>& rows = frame.rows();
  double total = 0.0;
  for (const ForecastRow& row : rows) total += row.target;
  const double global_mean = rows.empty() ? 0.0 : total / static_cast<double>(rows.size());
  for (const forecasting::SeriesRange& range : frame.series()) {
    const std::string& id = frame.series_id(range);
    double sum = 0.0;
    for (const ForecastRow& row : frame.series_rows(range)) sum += row.target;
    const double lane_mean = range.size() == 0 ? 0.0 : sum / static_cast<double>(range.size());
    lanes.lane_biases.insert_or_assign(id, (lane_mean - global_mean) / (config_.panel.local_l2 + 1.0) * 0.05);
    const auto lane = split_lane_id(id);
    if (lane) {
      lane_origin_embedding(lanes.origin_embeddings, lane->first, seed, dim);
      lane_destination_embedding(lanes.destination_embeddings, lane->second, seed, dim);
    }
    lane_id_embedding(lanes.lane_embeddings, id, seed, dim);
    if (lane) {
      const double origin = lane_hash_fraction(lane->first);
      const double destination = lane_hash_fraction(lane->second);
      lanes.graph_directional_features.insert_or_assign(
          id, std::map<std::string, double>{{"origin_hash", origin},
                                            {"destination_hash", destination},
                                            {"direction_hash_delta", origin - destination},
                                            {"observed_lane_mean", lane_mean}});
    }
  }

  std::vector<ForecastRow> widened;
  widened.reserve(rows.size());
  for (const ForecastRow& row : rows) {
    const auto lane = split_lane_id(row.series_id);
    if (!lane) fail_invalid_input("lane neural panel expects series_id='origin:destination', got '" + row.series_id + "'");
    const auto lookup = [&](const LaneEmbeddings& map, const std::string& key, const char* what) -> const std::vector<double>& {
      const auto found = map.find(key);
      if (found == map.end()) fail_invalid_input(std::string("missing ") + what + " embedding for '" + key + "'");
      return found->second;
    };
    const std::vector<double>& origin = lookup(lanes.origin_embeddings, lane->first, "origin");
    const std::vector<double>& destination = lookup(lanes.destination_embeddings, lane->second, "destination");
    const std::vector<double>& whole = lookup(lanes.lane_embeddings, row.series_id, "lane");
    const auto graph = lanes.graph_directional_features.find(row.series_id);
    if (graph == lanes.graph_directional_features.end()) {
      fail_invalid_input("missing graph directional features for '" + row.series_id + "'");
    }
    ForecastRow copy = row;
    for (std::uint64_t k = 0; k < dim; ++k) {
      const std::string index = std::to_string(k);
      copy.covariates.insert_or_assign("lane_origin_embedding_" + index, k < origin.size() ? origin[k] : 0.0);
      copy.covariates.insert_or_assign("lane_destination_embedding_" + index,
                                       k < destination.size() ? destination[k] : 0.0);
      copy.covariates.insert_or_assign("lane_embedding_" + index, k < whole.size() ? whole[k] : 0.0);
    }
    for (const char* name : kGraphFeatures) {
      const auto value = graph->second.find(name);
      copy.covariates.insert_or_assign(std::string("lane_graph_") + name,
                                       value == graph->second.end() ? 0.0 : value->second);
    }
    widened.push_back(std::move(copy));
  }
  const forecasting::ForecastFrame lane_frame =
      forecasting::forecast_frame_new(std::move(widened), frame.frequency(), frame.metadata());

  NeuralPanelConfig inner_config = config_.panel;
  for (const std::string& name : lanes.generated_lane_feature_names) {
    inner_config.future_regressors.try_emplace(name, NeuralPanelComponentMode::Additive);
  }
  std::optional<NeuralPanelForecaster> inner;
  try {
    inner.emplace(std::move(inner_config));
  } catch (const NeuralError& error) {
    fail_invalid_input(error.what());
  }
  inner->fit(lane_frame);
  inner_ = std::move(*inner);
  lanes_ = std::move(lanes);
}

// ---- forecasts ----

double LaneNeuralPanelForecaster::lane_bias_for(std::string_view id) const {
  const auto own = lanes_.lane_biases.find(std::string(id));
  if (own != lanes_.lane_biases.end()) return own->second;
  if (const auto lane = split_lane_id(id)) {
    std::vector<double> collected;
    for (const bool by_origin : {true, false}) {
      for (const auto& [fitted, bias] : lanes_.lane_biases) {
        const auto parts = split_lane_id(fitted);
        if (parts && (by_origin ? parts->first == lane->first : parts->second == lane->second)) collected.push_back(bias);
      }
    }
    if (!collected.empty()) {
      double sum = -0.0;
      for (const double b : collected) sum += b;
      return sum / static_cast<double>(collected.size());
    }
  }
  if (lanes_.lane_biases.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& entry : lanes_.lane_biases) sum += entry.second;
  return sum / static_cast<double>(lanes_.lane_biases.size());
}

double LaneNeuralPanelForecaster::added_bias(std::string_view id) const {
  // A fitted lane's forecast already sits at the lane's own level: its lane covariates carry that
  // level into the inner fit. Adding its bias on top would move it off by a share of the lane's
  // distance from the panel mean.
  if (lanes_.lane_biases.contains(std::string(id))) return 0.0;
  return lane_bias_for(id);
}

std::vector<std::string> LaneNeuralPanelForecaster::find_fallback_lanes(std::string_view id) const {
  for (const std::string& key : lane_fallback_keys(id)) {
    std::vector<std::string> candidates;
    for (const auto& [fitted, keys] : lanes_.fallback_index) {
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) candidates.push_back(fitted);
    }
    if (!candidates.empty()) return candidates;
  }
  fail_invalid_input("no fallback forecast available for lane '" + std::string(id) + "'");
}

std::map<std::string, LaneTensor> LaneNeuralPanelForecaster::lane_forecast_tensors(
    std::uint64_t horizon, std::span<const std::string> series_ids) const {
  if (horizon == 0) fail_invalid_input("forecast horizon must be positive");
  if (series_ids.empty()) fail_invalid_input("series_ids must contain at least one lane");
  const NeuralPanelQuantilePaths paths = inner_.forecast_quantiles(horizon, nullptr);
  std::map<std::string, LaneTensor> tensors;
  for (const std::string& id : series_ids) {
    const std::vector<std::string> candidates = find_fallback_lanes(id);
    const FallbackTensors found = fallback_forecast_tensors(candidates, paths);
    if (found.error) fail_invalid_input(*found.error);
    const double bias = added_bias(id);
    LaneTensor tensor(horizon);
    for (std::size_t j = 0; j < horizon; ++j) {
      const LaneTensor& first = *found.tensors.front();
      const std::size_t m = j < first.size() ? first[j].size() : 0;
      tensor[j].resize(m);
      for (std::size_t q = 0; q < m; ++q) {
        double sum = -0.0;
        for (const LaneTensor* candidate : found.tensors) {
          sum += j < candidate->size() && q < (*candidate)[j].size() ? (*candidate)[j][q] : 0.0;
        }
        tensor[j][q] = sum / static_cast<double>(found.tensors.size()) + bias;
      }
    }
    tensors.insert_or_assign(id, std::move(tensor));
  }
  return tensors;
}

forecasting::ForecastResult LaneNeuralPanelForecaster::predict(std::uint64_t horizon) const {
  std::vector<forecasting::ForecastPrediction> rows = inner_.predict(horizon).take_predictions();
  // Every row is a fitted lane's, which adds no bias (added_bias).
  for (forecasting::ForecastPrediction& row : rows) row.model = "lane_neural_panel";
  return forecasting::forecast_result_from_predictions(std::move(rows));
}

forecasting::ForecastResult LaneNeuralPanelForecaster::predict_for_lanes(std::uint64_t horizon,
                                                                         std::span<const std::string> series_ids) const {
  if (!is_fitted()) fail_invalid_input("LaneNeuralPanelForecaster must be fit before predict_for_lanes");
  const std::map<std::string, LaneTensor> tensors = lane_forecast_tensors(horizon, series_ids);
  const NeuralPanelRecord& inner = inner_.record();
  const std::size_t median = median_position(config_.panel.quantiles);
  std::vector<forecasting::ForecastPrediction> rows;
  for (const std::string& id : series_ids) {
    std::optional<forecasting::ForecastTimestamp> base;
    for (const std::string& candidate : find_fallback_lanes(id)) {
      const auto last = inner.last_rows.find(candidate);
      if (last != inner.last_rows.end() && (!base || last->second.timestamp > *base)) base = last->second.timestamp;
    }
    if (!base) fail_invalid_input("no fitted timestamp tail available for fallback lane '" + id + "'");
    const auto tensor = tensors.find(id);
    if (tensor == tensors.end()) fail_invalid_input("missing expanded forecast tensor for lane '" + id + "'");
    for (std::size_t m = 1; m <= tensor->second.size(); ++m) {
      const std::vector<double>& step = tensor->second[m - 1];
      rows.push_back(forecasting::ForecastPrediction{
          id, forecasting::advance_timestamp_by_frequency(*base, *inner.frequency, m), m, "lane_neural_panel",
          median < step.size() ? step[median] : std::numeric_limits<double>::quiet_NaN()});
    }
  }
  return forecasting::forecast_result_from_predictions(std::move(rows));
}

std::string LaneNeuralPanelForecaster::quantiles_json_for_lanes(std::uint64_t horizon,
                                                                std::span<const std::string> series_ids) const {
  const std::map<std::string, LaneTensor> tensors = lane_forecast_tensors(horizon, series_ids);
  json::Object series;
  for (const auto& [id, tensor] : tensors) {
    json::Array steps;
    for (const std::vector<double>& step : tensor) {
      json::Array values;
      for (const double v : step) values.emplace_back(v);
      steps.emplace_back(std::move(values));
    }
    series.emplace(id, json::Value(std::move(steps)));
  }
  json::Array levels;
  for (const double q : config_.panel.quantiles) levels.emplace_back(q);
  json::Object out;
  out.emplace("quantile_levels", json::Value(std::move(levels)));
  out.emplace("series", json::Value(std::move(series)));
  return json::to_string_pretty(json::Value(std::move(out)));
}

forecasting::ForecastResult LaneNeuralPanelForecaster::predict_with_known_future(
    std::uint64_t horizon, const KnownFutureCovariates& known) const {
  if (horizon == 0) fail_invalid_input("forecast horizon must be positive");
  if (!is_fitted()) fail_invalid_input("LaneNeuralPanelForecaster must be fit before predict");
  const NeuralPanelQuantilePaths paths = inner_.forecast_quantiles(horizon, &known);
  const NeuralPanelRecord& inner = inner_.record();
  const std::size_t median = median_position(config_.panel.quantiles);
  std::vector<forecasting::ForecastPrediction> rows;
  for (const auto& [id, steps] : paths) {
    const auto last = inner.last_rows.find(id);
    if (last == inner.last_rows.end()) fail_invalid_input("missing fitted timestamp tail for series '" + id + "'");
    for (std::size_t m = 1; m <= steps.size(); ++m) {
      rows.push_back(forecasting::ForecastPrediction{
          id, forecasting::advance_timestamp_by_frequency(last->second.timestamp, *inner.frequency, m), m,
          "lane_neural_panel",
          median < steps[m - 1].size() ? steps[m - 1][median] : std::numeric_limits<double>::quiet_NaN()});
    }
  }
  return forecasting::forecast_result_from_predictions(std::move(rows));
}

json::Value LaneNeuralPanelForecaster::metadata_json() const {
  json::Value out = inner_.metadata_json();
  const auto embeddings = [](const LaneEmbeddings& map) {
    json::Object object;
    for (const auto& [key, values] : map) {
      json::Array list;
      for (const double v : values) list.emplace_back(v);
      object.emplace(key, json::Value(std::move(list)));
    }
    return json::Value(std::move(object));
  };
  const auto texts = [](const std::vector<std::string>& values) {
    json::Array list;
    for (const std::string& v : values) list.emplace_back(v);
    return json::Value(std::move(list));
  };
  json::Object lane;
  lane.emplace("destination_embeddings", embeddings(lanes_.destination_embeddings));
  lane.emplace("embedding_dim", json::Value(config_.embedding_dim));
  json::Object fallback;
  for (const auto& [id, keys] : lanes_.fallback_index) fallback.emplace(id, texts(keys));
  lane.emplace("fallback_index", json::Value(std::move(fallback)));
  lane.emplace("generated_lane_feature_names", texts(lanes_.generated_lane_feature_names));
  json::Object graph;
  for (const auto& [id, features] : lanes_.graph_directional_features) {
    json::Object values;
    for (const auto& [name, value] : features) values.emplace(name, json::Value(value));
    graph.emplace(id, json::Value(std::move(values)));
  }
  lane.emplace("graph_directional_features", json::Value(std::move(graph)));
  lane.emplace("graph_features", texts({kGraphFeatures[0], kGraphFeatures[1], kGraphFeatures[2], kGraphFeatures[3]}));
  json::Object biases;
  for (const auto& [id, bias] : lanes_.lane_biases) biases.emplace(id, json::Value(bias));
  lane.emplace("lane_biases", json::Value(std::move(biases)));
  lane.emplace("lane_embeddings", embeddings(lanes_.lane_embeddings));
  lane.emplace("origin_embeddings", embeddings(lanes_.origin_embeddings));
  lane.emplace("static_covariates", texts(lanes_.generated_lane_feature_names));
  out.as_object().insert_or_assign("lane_config", json::Value(std::move(lane)));
  return out;
}

}  // namespace vantrel::neural
