#include "graph_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "backend.hpp"
#include "vantrel/accel/capacity.hpp"
#include "vantrel/forecasting/engine_support.hpp"
#include "vantrel/geo_st/error.hpp"
#include "vantrel/neural/error.hpp"
#include "vantrel/neural/graphsage/encoder.hpp"

namespace vantrel::geo_st::market {

namespace {

constexpr std::size_t kFeatures = 6;

// Midpoint, direction and the two levels of every lane, each column standardised over the lanes
// (population deviation, floored at 1e-6), in double precision and stored in single precision.
neural::FloatMatrix lane_features(const FrameView& frame, const std::vector<double>& primary_means,
                                  const std::vector<double>& secondary_means) {
  const std::size_t lanes = frame.lanes();
  std::vector<std::array<double, kFeatures>> raw(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    const LaneCoordinates& c = frame.coordinates[l];
    raw[l] = {(c.origin_x + c.destination_x) / 2.0, (c.origin_y + c.destination_y) / 2.0,
              c.destination_x - c.origin_x,          c.destination_y - c.origin_y,
              primary_means[l],                      secondary_means[l]};
  }
  neural::FloatMatrix rows = neural::zero_matrix(lanes, kFeatures);
  const double n = static_cast<double>(lanes);
  for (std::size_t k = 0; k < kFeatures; ++k) {
    double sum = 0.0;
    for (std::size_t l = 0; l < lanes; ++l) sum += raw[l][k];
    const double mean = sum / n;
    double squares = 0.0;
    for (std::size_t l = 0; l < lanes; ++l) {
      const double d = raw[l][k] - mean;
      squares += d * d;
    }
    const double deviation = std::max(std::sqrt(squares / n), 1e-6);
    for (std::size_t l = 0; l < lanes; ++l) rows.values[l * kFeatures + k] = static_cast<float>((raw[l][k] - mean) / deviation);
  }
  return rows;
}

std::vector<std::vector<float>> rows_of(const neural::FloatMatrix& m) { return neural::rows_of(neural::view_of(m)); }

[[noreturn]] void fail(const char* prefix, const neural::NeuralError& error) {
  throw GeoStError::invalid_frame(std::string(prefix) + error.what());
}

}  // namespace

std::vector<std::vector<float>> fit_market_graph_kernel(const FrameView& frame,
                                                        const std::vector<double>& primary_means,
                                                        const std::vector<double>& secondary_means,
                                                        const RelationshipSet& first_pass,
                                                        std::uint64_t neural_hidden_dim,
                                                        std::uint64_t neural_epochs, std::string_view backend) {
  const neural::FloatMatrix features = lane_features(frame, primary_means, secondary_means);
  std::unordered_map<std::string_view, std::size_t> lane_index;
  for (std::size_t l = 0; l < frame.lanes(); ++l) lane_index[frame.lane_ids[l]] = l;
  std::vector<neural::NodeEdge> edges;
  for (const auto& lane : first_pass) {
    for (const MarketRelationship& r : lane) {
      const auto source = lane_index.find(r.source_lane_id);
      const auto target = lane_index.find(r.target_lane_id);
      if (source == lane_index.end() || target == lane_index.end()) continue;
      edges.emplace_back(source->second, target->second);
    }
  }
  if (edges.empty()) return rows_of(features);

  neural::HomogeneousGraph graph;
  try {
    graph = neural::build_homogeneous_graph(frame.lanes(), edges);
  } catch (const neural::NeuralError& error) {
    fail("invalid learned market graph: ", error);
  }
  // The encoder's weights (the lane's own and its neighbours', kFeatures wide each, and a bias) and
  // the activations and gradients of every lane are neural_hidden_dim wide.
  const std::size_t per_unit =
      forecasting::saturating_sum(2 * kFeatures + 1, forecasting::saturating_product(4, frame.lanes()));
  accel::require_capacity("neural_hidden_dim " + std::to_string(neural_hidden_dim) + " over " +
                              std::to_string(frame.lanes()) + " lanes",
                          {static_cast<std::size_t>(neural_hidden_dim), per_unit}, sizeof(float));
  neural::GraphSageConfig settings = neural::default_graphsage_config();
  settings.hidden_dims = {static_cast<std::size_t>(neural_hidden_dim)};
  settings.epochs = static_cast<std::size_t>(neural_epochs);
  settings.backend = resolve_stored_dense_backend(backend, "invalid market graph backend: ");
  std::optional<neural::GraphSageEncoder> encoder;
  try {
    encoder.emplace(neural::new_graphsage_encoder(std::move(settings), kFeatures));
  } catch (const neural::NeuralError& error) {
    fail("invalid market graph kernel: ", error);
  }
  try {
    return rows_of(neural::train_graphsage_encoder(*encoder, graph, neural::view_of(features)));
  } catch (const neural::NeuralError& error) {
    fail("market graph kernel fitting failed: ", error);
  }
}

}  // namespace vantrel::geo_st::market
