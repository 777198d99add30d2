#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "builder_test_support.hpp"
#include "vantrel/core/booster/fit.hpp"
#include "vantrel/core/booster/backend.hpp"
#include "vantrel/core/error.hpp"

namespace vantrel::core {
namespace {

using testing::make_dataset;

// Every refusal of the fit, in the order the fit checks them. Each case starts from a valid
// configuration on a 3-column, 6-row dataset and breaks one thing (or two, to show which wins).
struct RefusalCase {
  const char* name;
  std::function<void(TrainingConfig&, std::vector<double>& y, std::optional<std::vector<double>>& w)> breaks;
  std::string message;
  std::size_t rows = 6;
};

CsrGraph empty_graph(std::size_t nodes) {
  CsrGraph g;
  g.node_count = nodes;
  g.indptr.assign(nodes + 1, 0);
  return g;
}

TEST(FitValidation, EveryMessageInOrder) {
  const std::vector<RefusalCase> cases = {
      {"learning rate", [](auto& c, auto&, auto&) { c.learning_rate = NAN; }, "learning_rate must be finite"},
      {"learning rate before length", [](auto& c, auto& y, auto&) { c.learning_rate = INFINITY; y.pop_back(); },
       "learning_rate must be finite"},
      {"row count", [](auto&, auto& y, auto&) { y.push_back(1.0); }, "X row count must match y length"},
      {"targets", [](auto&, auto& y, auto&) { y[2] = INFINITY; }, "targets must be finite"},
      {"log targets before weights",
       [](auto& c, auto& y, auto& w) { c.loss = LossConfig::log_l2(1.0); y[0] = -1.0; w = std::vector<double>{1.0}; },
       "log_l2 targets must be greater than -offset"},
      {"weight length", [](auto&, auto&, auto& w) { w = std::vector<double>{1.0, 1.0}; }, "sample_weight length must match y"},
      {"weight sign", [](auto&, auto&, auto& w) { w = std::vector<double>(6, 1.0); (*w)[3] = -1.0; },
       "sample weights must be finite and non-negative"},
      {"l1 linear", [](auto& c, auto&, auto&) { c.loss = LossConfig::l1(); c.leaf_predictor = LeafPredictorKind::Linear; },
       "l1 loss currently requires constant leaves"},
      {"huber delta", [](auto& c, auto&, auto&) { c.loss = LossConfig::huber(0.0); c.leaf_predictor = LeafPredictorKind::Linear; },
       "huber delta must be positive and finite"},
      {"huber linear", [](auto& c, auto&, auto&) { c.loss = LossConfig::huber(1.0); c.leaf_predictor = LeafPredictorKind::Linear; },
       "huber loss currently requires constant leaves"},
      {"log offset", [](auto& c, auto&, auto&) { c.loss = LossConfig::log_l2(2.0); }, "log_l2 currently supports offset=1.0"},
      {"log offset NaN", [](auto& c, auto&, auto&) { c.loss = LossConfig::log_l2(NAN); }, "log_l2 currently supports offset=1.0"},
      {"log targets at -offset", [](auto& c, auto& y, auto&) { c.loss = LossConfig::log_l2(1.0); y[5] = -1.0; },
       "log_l2 targets must be greater than -offset"},
      {"log linear", [](auto& c, auto&, auto&) { c.loss = LossConfig::log_l2(1.0); c.leaf_predictor = LeafPredictorKind::Linear; },
       "log_l2 loss currently requires constant leaves"},
      {"quantile alpha", [](auto& c, auto&, auto&) { c.loss = LossConfig::quantile(1.0); }, "quantile alpha must be finite and in (0, 1)"},
      {"quantile linear", [](auto& c, auto&, auto&) { c.loss = LossConfig::quantile(0.5); c.leaf_predictor = LeafPredictorKind::Linear; },
       "quantile loss currently requires constant leaves"},
      {"monotone length", [](auto& c, auto&, auto&) { c.monotonic_constraints = {1, 0}; },
       "monotonic_constraints has length 2, but X has 3 features"},
      {"monotone values", [](auto& c, auto&, auto&) { c.monotonic_constraints = {1, 2, 0}; },
       "monotonic_constraints values must be -1, 0, or 1"},
      {"monotone linear", [](auto& c, auto&, auto&) { c.monotonic_constraints = {1, 0, 0}; c.leaf_predictor = LeafPredictorKind::Linear; },
       "monotonic constraints currently require constant leaves"},
      {"monotone fuzzy", [](auto& c, auto&, auto&) { c.monotonic_constraints = {1, 0, 0}; c.fuzzy = true; },
       "monotonic constraints currently require hard routing"},
      {"monotone splitters",
       [](auto& c, auto&, auto&) { c.monotonic_constraints = {0, 0, -1}; c.splitters = {SplitterKind::axis(), SplitterKind::gaussian_2d()}; },
       "monotonic constraints currently support only axis splitters"},
      {"empty group", [](auto& c, auto&, auto&) { c.interaction_constraints = {{0, 1}, {}}; },
       "interaction constraint groups must not be empty"},
      {"range before order", [](auto& c, auto&, auto&) { c.interaction_constraints = {{99, 1}}; },
       "interaction constraint feature index out of range"},
      {"unsorted", [](auto& c, auto&, auto&) { c.interaction_constraints = {{2, 1}}; },
       "interaction constraint groups must be sorted and deduplicated"},
      {"repeated", [](auto& c, auto&, auto&) { c.interaction_constraints = {{1, 1}}; },
       "interaction constraint groups must be sorted and deduplicated"},
      {"split graph size", [](auto& c, auto&, auto&) { c.graph_split_regularization = GraphSplitRegularization{empty_graph(5), 1.0}; },
       "graph split regularization node_count 5 must match training row count 6"},
      {"split graph lambda", [](auto& c, auto&, auto&) { c.graph_split_regularization = GraphSplitRegularization{empty_graph(6), -1.0}; },
       "graph split regularization lambda must be finite and non-negative"},
      {"smoothing size", [](auto& c, auto&, auto&) { c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(7), 1.0, 2}; },
       "graph leaf smoothing node_count 7 must match training row count 6"},
      {"smoothing lambda", [](auto& c, auto&, auto&) { c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(6), NAN, 2}; },
       "graph leaf smoothing lambda must be finite and non-negative"},
      {"smoothing linear",
       [](auto& c, auto&, auto&) { c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(6), 1.0, 2}; c.leaf_predictor = LeafPredictorKind::Linear; },
       "graph_leaf_smoothing requires constant leaves"},
      {"smoothing fuzzy",
       [](auto& c, auto&, auto&) { c.graph_leaf_smoothing = GraphLeafSmoothing{empty_graph(6), 1.0, 2}; c.fuzzy = true; },
       "graph_leaf_smoothing requires hard routing"},
  };
  const Dataset ds = make_dataset(6, 3, [](std::size_t r, std::size_t c) { return double(r * 3 + c); });
  for (const RefusalCase& c : cases) {
    TrainingConfig config = default_training_config();
    config.min_samples_leaf = 1;
    std::vector<double> y{1, 2, 3, 4, 5, 6};
    std::optional<std::vector<double>> w;
    c.breaks(config, y, w);
    const BoostedRegressor reg{config, default_backend_selection()};
    std::optional<std::span<const double>> ws;
    if (w) ws = std::span<const double>(*w);
    try {
      fit_regressor(reg, ds, y, ws);
      ADD_FAILURE() << c.name << ": fit succeeded";
    } catch (const ModelError& e) {
      EXPECT_EQ(e.kind(), ModelErrorKind::InvalidInput) << c.name;
      EXPECT_EQ(e.message(), c.message) << c.name;
      EXPECT_EQ(std::string(e.what()), "invalid input: " + c.message) << c.name;
    }
  }
}

TEST(FitValidation, AcceptedEdgeValues) {
  const Dataset ds = make_dataset(6, 3, [](std::size_t r, std::size_t c) { return double(r * 3 + c); });
  std::vector<double> y{1, 2, 3, 4, 5, 6};
  TrainingConfig config = default_training_config();
  config.n_estimators = 2;
  config.min_samples_leaf = 1;
  config.interaction_constraints = {{0, 2}, {1}};
  config.graph_split_regularization = GraphSplitRegularization{empty_graph(6), -0.0};
  const std::vector<double> w{1, -0.0, 1, 1, 0, 1};
  const Model m = fit_regressor(BoostedRegressor{config, default_backend_selection()}, ds, y, std::span<const double>(w));
  EXPECT_EQ(m.trees.size(), 2u);
}

}  // namespace
}  // namespace vantrel::core
