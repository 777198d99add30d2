#pragma once

// The lane forecaster: series named "origin:destination" (or "origin->destination") forecast by an
// inner neural panel forecaster whose rows carry hashed embeddings of the origin, the destination and
// the lane and four lane-graph features; lanes not seen in training borrow the averaged forecasts of
// related fitted lanes through a chain of fallback keys, with a small per-lane bias.
//
// Construction fails with NeuralError ("embedding_dim must be positive" first, then the panel
// configuration's checks); fit and forecasts with core::ModelError (invalid input). A failed fit
// leaves the forecaster as it was.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/forecasting/model.hpp"
#include "vantrel/forecasting/result.hpp"
#include "vantrel/forecasting/schema.hpp"
#include "vantrel/json/value.hpp"
#include "vantrel/neural/forecasting/neural_panel.hpp"
#include "vantrel/neural/forecasting/neural_panel_config.hpp"

namespace vantrel::neural {

using LaneEmbeddings = std::map<std::string, std::vector<double>>;

// h = start; for each byte b of the text: h = (h * 16777619) XOR b, wrapping at 64 bits.
std::uint64_t lane_text_hash(std::string_view text, std::uint64_t start);
// (sin((i + 1) (m + 1) 0.037) 0.01) 100 for i below `dimension`, m the top 53 bits of the hash
// mixed by one SplitMix64 step (SplitMix64(hash).next() >> 11).
std::vector<double> lane_embedding_values(std::uint64_t hash, std::uint64_t dimension);

// The map's vector of the key, made the first time the key is met: origins hash from the seed,
// destinations from seed XOR 0xd057, whole lane ids from seed XOR 0x1a9e.
const std::vector<double>& lane_origin_embedding(LaneEmbeddings& map, std::string_view origin, std::uint64_t seed,
                                                 std::uint64_t dimension);
const std::vector<double>& lane_destination_embedding(LaneEmbeddings& map, std::string_view destination,
                                                      std::uint64_t seed, std::uint64_t dimension);
const std::vector<double>& lane_id_embedding(LaneEmbeddings& map, std::string_view lane, std::uint64_t seed,
                                             std::uint64_t dimension);

// (FNV-1a over the bytes from 1469598103934665603, mod 10000) / 10000.
double lane_hash_fraction(std::string_view text);

// "pair:{O}:{D}", "origin_parent:{O}", "destination_parent:{D}", "origin:{O}", "destination:{D}",
// "global" for a lane; "global" alone for any other id.
std::vector<std::string> lane_fallback_keys(std::string_view id);

// The tensors of the keys, in key order; "missing fitted forecast tensor for fallback lane '{}'"
// (a text, the caller's error) for the first key without one.
using LaneTensor = std::vector<std::vector<double>>;
struct FallbackTensors {
  std::vector<const LaneTensor*> tensors;
  std::optional<std::string> error;
};
FallbackTensors fallback_forecast_tensors(std::span<const std::string> keys,
                                          const std::map<std::string, LaneTensor>& fitted);

// What a fit learns of the lanes beside the inner forecaster.
struct LaneState {
  std::vector<std::string> generated_lane_feature_names;
  std::map<std::string, std::vector<std::string>> fallback_index;
  LaneEmbeddings origin_embeddings;
  LaneEmbeddings destination_embeddings;
  LaneEmbeddings lane_embeddings;
  std::map<std::string, double> lane_biases;
  std::map<std::string, std::map<std::string, double>> graph_directional_features;

  friend bool operator==(const LaneState&, const LaneState&) = default;
};

class LaneNeuralPanelForecaster final : public forecasting::CopyableForecastingModel<LaneNeuralPanelForecaster> {
 public:
  explicit LaneNeuralPanelForecaster(LaneNeuralPanelConfig config);

  // "lane neural panel expects series_id='origin:destination', got '{}'", the widened frame's and
  // the inner configuration's and fit's failures.
  void fit(const forecasting::ForecastFrame& frame) override;
  // The inner forecaster's predictions, model "lane_neural_panel".
  forecasting::ForecastResult predict(std::uint64_t horizon) const override;
  // Any lanes, fitted or not, through the fallback chain; lanes not fitted get the bias they borrow.
  forecasting::ForecastResult predict_for_lanes(std::uint64_t horizon, std::span<const std::string> series_ids) const;
  std::string quantiles_json_for_lanes(std::uint64_t horizon, std::span<const std::string> series_ids) const;
  // The inner forecast with known-future covariates, without biases or fallbacks.
  forecasting::ForecastResult predict_with_known_future(std::uint64_t horizon, const KnownFutureCovariates& known) const;
  std::string_view name() const override { return "lane_neural_panel"; }
  // The inner forecaster's metadata with "lane_config".
  json::Value metadata_json() const override;

  // The bias of a lane: its own, else the mean of the fitted lanes sharing its origin and those
  // sharing its destination, else the mean of all.
  double lane_bias_for(std::string_view id) const;
  // What a forecast of the lane adds: nothing for a fitted lane, lane_bias_for otherwise.
  double added_bias(std::string_view id) const;
  // The fitted lanes of the first fallback key any of them carries.
  std::vector<std::string> find_fallback_lanes(std::string_view id) const;

  const LaneNeuralPanelConfig& config() const noexcept { return config_; }
  const NeuralPanelForecaster& inner() const noexcept { return inner_; }
  const LaneState& lanes() const noexcept { return lanes_; }
  bool is_fitted() const noexcept { return inner_.record().frequency.has_value(); }

 private:
  std::map<std::string, LaneTensor> lane_forecast_tensors(std::uint64_t horizon,
                                                          std::span<const std::string> series_ids) const;

  LaneNeuralPanelConfig config_;
  NeuralPanelForecaster inner_;
  LaneState lanes_;
};

}  // namespace vantrel::neural
