#include <algorithm>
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
  return testing::cycle_ring_frame(rows, seed, 10.0);
}

PaperGraphTransformerConfig planted_config(P profile) { return testing::cycle_ring_config(profile, 12); }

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
    // Every profile with its default weight decay. The long-short fusion profile's supervised
    // blocks see gradients of 1e-7 down to 1e-15 (the products of the +-0.04 starting weights
    // along its chains) against a decay term of about 2e-7. When pretraining stepped them with a
    // zero gradient and its supervised batches added the decay to the gradient, the moments'
    // normalisation made that decay a step of about the learning rate towards zero: the blocks
    // were wiped, the fusion's ReLUs died and the fit predicted one constant for every node and
    // step (1011.2 against the last value's 992.5; 1009.8 with pretraining alone mended). Now
    // 159.8 against 992.5.
    const PaperGraphTransformerConfig config = planted_config(profile);
    PaperGraphTransformerForecaster model = new_paper_graph_transformer_forecaster(config);
    fit_graph_transformer_plain(model, frame);
    const auto [ours, naive] = one_step_errors(model, frame);
    EXPECT_LT(ours, 0.6 * naive) << int(profile) << ": " << ours << " against " << naive;
  }
}

// A source at node 0 (a six-step swing of 3) diffusing round a ring of six: every node keeps 0.3
// of its value and takes 0.6 of its neighbours' mean, so the swing reaches each node later and
// weaker, and forecasts that do not tell the nodes apart cannot follow it.
GraphTemporalFrame ring_diffusion_frame(std::size_t rows, std::uint64_t seed = 19) {
  const CsrAdjacency graph = testing::symmetric_ring(6);
  testing::Noise noise(seed);
  Rows x(rows, std::vector<double>(6, 0.0));
  for (std::size_t t = 0; t + 1 < rows; ++t) {
    for (std::size_t n = 0; n < 6; ++n) {
      const double neighbours = 0.5 * (x[t][(n + 5) % 6] + x[t][(n + 1) % 6]);
      x[t + 1][n] = 0.3 * x[t][n] + 0.6 * neighbours + 0.2 * noise.next();
    }
    x[t + 1][0] += 3.0 * std::sin(6.283185307179586 * double(t + 1) / 6.0);
  }
  for (auto& row : x) {
    for (double& v : row) v += 10.0;
  }
  GraphTemporalFrame frame = testing::frame_of(std::move(x), graph, 2);
  frame.frequency = "weekly";
  return frame;
}

// Every profile's one-step fits beat the last value and follow how the nodes differ: the squared
// error of each fit's departure from the fits' mean over the nodes, against the actual departure,
// stays well below the actual departures' own sum of squares (which is what one forecast for
// every node scores), and its forecasts differ across nodes. The long-short fusion profile once
// gave every node the same forecast here (spread 0.0; error 321.2 against the last value's 315.8,
// departures 1.00 of theirs); now 145.9 against 315.8, departures 0.40 (the others 0.05 to 0.54).
TEST(PlantedFits, EveryProfileTellsTheNodesOfARingDiffusionApart) {
  const GraphTemporalFrame frame = ring_diffusion_frame(70);
  for (const P profile : {P::HeterogeneousMoe, P::EfficientHighOrder, P::LongShortFusion, P::GatedGraphTemporal,
                          P::SpatialShiftGraphonMoe}) {
    PaperGraphTransformerForecaster model = new_paper_graph_transformer_forecaster(planted_config(profile));
    fit_graph_transformer_plain(model, frame);
    const auto [ours, naive] = one_step_errors(model, frame);
    EXPECT_LT(ours, 0.75 * naive) << int(profile) << ": " << ours << " against " << naive;
    const auto [first, fits] = compute_historical_fits(model);
    double missed = 0.0, departures = 0.0;
    for (std::size_t k = 0; k < fits.size(); ++k) {
      const std::vector<double>& actual = frame.target[first + k];
      double fit_mean = 0.0, actual_mean = 0.0;
      for (std::size_t n = 0; n < 6; ++n) {
        fit_mean += fits[k][n] / 6.0;
        actual_mean += actual[n] / 6.0;
      }
      for (std::size_t n = 0; n < 6; ++n) {
        missed += std::pow((fits[k][n] - fit_mean) - (actual[n] - actual_mean), 2);
        departures += std::pow(actual[n] - actual_mean, 2);
      }
    }
    EXPECT_LT(missed, 0.75 * departures) << int(profile) << ": " << missed << " against " << departures;
    for (const std::vector<double>& row : predict_paper_graph_transformer(model, 2)) {
      EXPECT_GT(*std::max_element(row.begin(), row.end()) - *std::min_element(row.begin(), row.end()), 0.01)
          << int(profile);
    }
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
