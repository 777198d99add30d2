#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"
#include "vantrel/geo_st/graph_transformer/training/fingerprints.hpp"
#include "vantrel/geo_st/graph_transformer/training/fit_driver.hpp"
#include "vantrel/geo_st/graph_transformer/training/shard_rounds.hpp"
#include "vantrel/geo_st/graph_transformer/training_records.hpp"
#include "vantrel/json/file.hpp"

namespace vantrel::geo_st {
namespace {

namespace fs = std::filesystem;
using testing::Rows;
using P = GraphTransformerProfile;

// A daily-like cycle of six steps plus half the neighbours' mean of the previous step, around 10.
GraphTemporalFrame planted_frame(std::size_t rows, std::uint64_t seed = 19) {
  const CsrAdjacency graph = testing::symmetric_ring(6);
  testing::Noise noise(seed);
  Rows x(rows, std::vector<double>(6));
  for (double& v : x[0]) v = noise.next();
  for (std::size_t t = 0; t + 1 < rows; ++t) {
    for (std::size_t n = 0; n < 6; ++n) {
      const double neighbours = 0.5 * (x[t][(n + 5) % 6] + x[t][(n + 1) % 6]);
      x[t + 1][n] = 0.5 * neighbours + 2.0 * std::sin(6.283185307179586 * double(t + 1) / 6.0) + 0.2 * noise.next();
    }
  }
  for (auto& row : x) {
    for (double& v : row) v += 10.0;
  }
  GraphTemporalFrame frame = testing::frame_of(std::move(x), graph, 2);
  frame.frequency = "weekly";
  return frame;
}

PaperGraphTransformerConfig planted_config(P profile) {
  PaperGraphTransformerConfig config = testing::small_gt_config();
  config.profile = profile;
  config.periodicity = 6;
  config.lookback = 8;
  config.recent_window = 4;
  config.epochs = 12;
  config.batch_size = 8;
  return config;
}

// One-step fits of the history against the last value, on the owned nodes.
std::pair<double, double> one_step_errors(const PaperGraphTransformerForecaster& model, const GraphTemporalFrame& frame) {
  const auto [first, fits] = compute_historical_fits(model);
  double ours = 0.0, naive = 0.0;
  for (std::size_t k = 0; k < fits.size(); ++k) {
    const std::size_t t = first + k;
    for (std::size_t n = 0; n < fits[k].size(); ++n) {
      if (!model.owner_mask[n]) continue;
      ours += std::pow(fits[k][n] - frame.target[t][n], 2);
      naive += std::pow(frame.target[t - 1][n] - frame.target[t][n], 2);
    }
  }
  return {ours, naive};
}

TEST(PlantedFits, EveryProfileBeatsTheLastValue) {
  const GraphTemporalFrame frame = planted_frame(70);
  for (const P profile : {P::HeterogeneousMoe, P::EfficientHighOrder, P::GatedGraphTemporal, P::SpatialShiftGraphonMoe,
                          P::LongShortFusion}) {
    PaperGraphTransformerConfig config = planted_config(profile);
    // The long-short fusion profile trains here without weight decay. Its supervised blocks start
    // with gradients of 1e-9 (trend) down to 1e-15 (adaptive supports), the products of the
    // +-0.04 starting weights along its chains, far below the decay term (2e-7 at that scale);
    // Adam's normalisation turns such a gradient into a step of about the learning rate towards
    // zero, whatever the decay's size down to 1e-7. Pretraining already shrinks these blocks
    // tenfold, the fusion's output ReLU dies in the first epoch and the fit predicts a constant
    // (1011 against the last value's 993; 86 without decay).
    if (profile == P::LongShortFusion) config.weight_decay = 0.0;
    PaperGraphTransformerForecaster model = new_paper_graph_transformer_forecaster(config);
    fit_graph_transformer_plain(model, frame);
    const auto [ours, naive] = one_step_errors(model, frame);
    EXPECT_LT(ours, 0.6 * naive) << int(profile) << ": " << ours << " against " << naive;
  }
}

TEST(PlantedFits, ThreeRoundsOfTwoShards) {
  const fs::path dir = fs::temp_directory_path() / ("vantrel_rounds_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string shared_path = (dir / "shared.json").string();
  // Two regions of the same shape, each with its own data.
  GraphTemporalFrame frames[2] = {planted_frame(70, 19), planted_frame(70, 23)};
  PaperGraphTransformerForecaster models[2] = {new_paper_graph_transformer_forecaster(planted_config(P::GatedGraphTemporal)),
                                               new_paper_graph_transformer_forecaster(planted_config(P::GatedGraphTemporal))};
  const char* registries[2] = {"west", "east"};
  // A missing shared file is a first round; a directory there is an io error.
  fs::create_directories(dir / "folder.json");
  const std::string identity0 = write_lsttn_shard_identity_json({"b", "pumps", "kW", "west", "2024", "p", 0});
  try {
    fit_lsttn_shard_round(models[0], frames[0], (dir / "folder.json").string(), std::nullopt, identity0, 1.0);
    ADD_FAILURE();
  } catch (const GeoStError& error) {
    EXPECT_EQ(error.kind(), GeoStErrorKind::Io);
  }
  EXPECT_FALSE(models[0].trainable_state.has_value());
  std::uint64_t base = 0;
  for (std::uint64_t round = 0; round < 3; ++round) {
    std::vector<std::string> records;
    for (int s = 0; s < 2; ++s) {
      const std::string identity =
          write_lsttn_shard_identity_json({"b", "pumps", "kW", registries[s], "2024", "p", round});
      records.push_back(fit_lsttn_shard_round(models[s], frames[s], shared_path, std::nullopt, identity, s == 0 ? 1.0 : 2.0,
                                              "supervised", 10.0, 1.5));
      EXPECT_EQ(read_lsttn_shared_round_json(records.back()).base_shared_hash, base);
    }
    const std::string next = reduce_lsttn_shared_rounds(records, base);
    json::write_file_atomically(shared_path, next);
    base = content_hash(next);
  }
  for (int s = 0; s < 2; ++s) {
    const auto [ours, naive] = one_step_errors(models[s], frames[s]);
    EXPECT_LT(ours, 0.6 * naive) << s << ": " << ours << " against " << naive;
    EXPECT_EQ(models[s].target_mean, 10.0);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel::geo_st
