#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market_test_support.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_st/market/artifact.hpp"
#include "vantrel/geo_st/market/forecaster.hpp"

namespace vantrel::geo_st {
namespace {

using testing::error_of;
using testing::frame_error;
using testing::inf;
using testing::nan;

const std::string kNumbers = "invalid market structure configuration";
const std::string kLevels = "quantile levels must be strictly increasing values in (0, 1)";

struct ConfigCase {
  std::string name;
  std::function<void(MarketStructureConfig&)> edit;
  std::string message;  // empty: accepted
};

TEST(MarketStructureConfigValidation, BackendThenNumbersThenLevels) {
  const std::string unknown =
      "invalid market accelerator backend: unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, "
      "rocm (or hip), metal, or webgpu";
  const std::vector<ConfigCase> cases = {
      {"defaults", [](MarketStructureConfig&) {}, ""},
      {"top_k 0", [](MarketStructureConfig& c) { c.top_k = 0; }, kNumbers},
      {"top_k 1", [](MarketStructureConfig& c) { c.top_k = 1; }, ""},
      {"top_k 8", [](MarketStructureConfig& c) { c.top_k = 8; }, ""},
      {"top_k 9", [](MarketStructureConfig& c) { c.top_k = 9; }, kNumbers},
      {"neural_hidden_dim 0", [](MarketStructureConfig& c) { c.neural_hidden_dim = 0; }, kNumbers},
      {"neural_epochs 0", [](MarketStructureConfig& c) { c.neural_epochs = 0; }, ""},
      {"head_epochs 0", [](MarketStructureConfig& c) { c.head_epochs = 0; }, kNumbers},
      {"head_learning_rate -0.0", [](MarketStructureConfig& c) { c.head_learning_rate = -0.0; }, kNumbers},
      {"head_learning_rate infinite", [](MarketStructureConfig& c) { c.head_learning_rate = inf; }, kNumbers},
      {"huber_delta 0", [](MarketStructureConfig& c) { c.huber_delta = 0.0; }, kNumbers},
      {"huber_delta NaN", [](MarketStructureConfig& c) { c.huber_delta = nan; }, kNumbers},
      {"graph_strength -0.0", [](MarketStructureConfig& c) { c.graph_strength = -0.0; }, ""},
      {"graph_strength negative", [](MarketStructureConfig& c) { c.graph_strength = -0.01; }, kNumbers},
      {"local_strength NaN", [](MarketStructureConfig& c) { c.local_strength = nan; }, kNumbers},
      {"strengths adding to exactly 1.0",
       [](MarketStructureConfig& c) {
         c.graph_strength = 0.55;
         c.local_strength = 0.45;
       },
       ""},
      {"strengths above 1.0",
       [](MarketStructureConfig& c) {
         c.graph_strength = 0.55;
         c.local_strength = 0.46;
       },
       kNumbers},
      {"graph_strength 0.7 with the default local", [](MarketStructureConfig& c) { c.graph_strength = 0.7; },
       kNumbers},
      {"correlation_floor -1.0", [](MarketStructureConfig& c) { c.correlation_floor = -1.0; }, ""},
      {"correlation_floor NaN", [](MarketStructureConfig& c) { c.correlation_floor = nan; }, kNumbers},
      {"shift_zscore 0", [](MarketStructureConfig& c) { c.shift_zscore = 0.0; }, kNumbers},
      {"calibrate_intervals false", [](MarketStructureConfig& c) { c.calibrate_intervals = false; }, ""},
      {"no levels", [](MarketStructureConfig& c) { c.quantile_levels = {}; }, kLevels},
      {"one level", [](MarketStructureConfig& c) { c.quantile_levels = {0.5}; }, ""},
      {"equal levels", [](MarketStructureConfig& c) { c.quantile_levels = {0.1, 0.1}; }, kLevels},
      {"decreasing levels", [](MarketStructureConfig& c) { c.quantile_levels = {0.9, 0.1}; }, kLevels},
      {"level 0", [](MarketStructureConfig& c) { c.quantile_levels = {0.0, 0.5}; }, kLevels},
      {"level 1", [](MarketStructureConfig& c) { c.quantile_levels = {0.5, 1.0}; }, kLevels},
      {"NaN level", [](MarketStructureConfig& c) { c.quantile_levels = {0.2, nan}; }, kLevels},
      {"numbers before levels",
       [](MarketStructureConfig& c) {
         c.quantile_levels = {};
         c.top_k = 0;
       },
       kNumbers},
      {"unknown backend", [](MarketStructureConfig& c) { c.backend = "gpu"; }, unknown},
      {"backend before numbers",
       [](MarketStructureConfig& c) {
         c.backend = "gpu";
         c.top_k = 0;
         c.quantile_levels = {};
       },
       unknown},
      {"never available here", [](MarketStructureConfig& c) { c.backend = "cuda"; },
       "invalid market accelerator backend: requested compute backend \"cuda\" is not available in this build; "
       "available backends: " +
           [] {
             std::string names;
             for (const std::string& n : accel::list_available_backends()) names += (names.empty() ? "" : ", ") + n;
             return names;
           }()},
  };
  for (const ConfigCase& c : cases) {
    MarketStructureConfig config;
    c.edit(config);
    const std::string expected = c.message.empty() ? "<no error>" : frame_error(c.message);
    EXPECT_EQ(error_of([&] { validate_market_structure_config(config); }), expected) << c.name;
    EXPECT_EQ(error_of([&] { new_market_structure_forecaster(config); }), expected) << c.name;
  }
}

TEST(MarketStructureConfigValidation, StoresTheSelectedBackendName) {
  const std::string auto_choice =
      accel::select_backend_for_operation("auto", accel::AcceleratorOperation::Dense).selected;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cpu", "cpu"}, {"CPU", "cpu"}, {"auto", auto_choice}, {"Auto", auto_choice}};
  for (const auto& [given, stored] : cases) {
    MarketStructureConfig config;
    config.backend = given;
    EXPECT_EQ(new_market_structure_forecaster(config).config.backend, stored) << given;
  }
}

TEST(MarketStructureConfigValidation, NewForecasterIsUnfitted) {
  MarketStructureConfig config;
  config.top_k = 3;
  const MarketStructureForecaster model = new_market_structure_forecaster(config);
  MarketStructureForecaster expected;
  expected.config = config;
  EXPECT_EQ(model, expected);
  EXPECT_EQ(model.interval_calibration_multiplier, 1.0);
  EXPECT_TRUE(model.lane_ids.empty());
  EXPECT_FALSE(model.joint_heads.has_value());
  EXPECT_FALSE(model.last_mix.has_value());
  EXPECT_FALSE(model.expert_shift_calibration.has_value());
}

}  // namespace
}  // namespace vantrel::geo_st
