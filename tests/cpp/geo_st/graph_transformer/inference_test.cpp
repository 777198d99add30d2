#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "graph_transformer/gt_profiles.hpp"
#include "graph_transformer/gt_reference_profiles.hpp"
#include "vantrel/accel/backend.hpp"
#include "vantrel/geo_st/graph_transformer/inference.hpp"
#include "vantrel/geo_st/graph_transformer/prediction.hpp"

namespace vantrel::geo_st {
namespace {

using testing::Rows;

TEST(TapeExport, FlatArraysOfTheNodes) {
  ScalarTape tape(true);
  const std::uint64_t a = tape_constant(tape, 1.5);
  const std::uint64_t b = tape_constant(tape, 2.0);
  tape_add(tape, a, b);
  const std::vector<double> leaf = {0.25};
  tape_parameter_leaves(tape, leaf, 7);
  tape_tanh(tape, 3);
  const ExportedScalarGraph graph = export_tape_arrays(tape);
  EXPECT_EQ(graph.opcodes, (std::vector<std::uint8_t>{0, 0, 2, 1, 5}));
  EXPECT_EQ(graph.left, (std::vector<std::uint32_t>{0, 0, 0, 0, 3}));
  EXPECT_EQ(graph.right, (std::vector<std::uint32_t>{0, 0, 1, 0, 0}));
  EXPECT_EQ(graph.parameter_ids,
            (std::vector<std::uint32_t>{no_parameter_id, no_parameter_id, no_parameter_id, 7, no_parameter_id}));
  EXPECT_EQ(graph.initial_values, (std::vector<float>{1.5f, 2.0f, 0.0f, 0.25f, 0.0f}));

  ScalarTape wide;
  const std::vector<double> one = {1.0};
  tape_parameter_leaves(wide, one, 0xFFFFFFFFull);
  EXPECT_EQ(testing::refusal([&] { export_tape_arrays(wide); }),
            "invalid compute backend: scalar tape exceeds the accelerator's 32-bit indices");
}

TEST(InferenceDriver, RowsPerHorizonAndCpuWhateverTheBackend) {
  PaperGraphTransformerForecaster model = testing::gt_model();
  const TrainableGraphTransformerState& state = *model.trainable_state;
  const Rows window(model.history.end() - 4, model.history.end());
  const Rows rows = run_graph_transformer_inference(state, model.config.profile, window, 4, *model.adjacency, 6,
                                                    model.config.backend, std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  const Rows reference = testing::reference_gated_forward(state, window, 6, *model.adjacency);
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(rows[k].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[k][i], reference[i][k]);
  }
  // Only the long-short fusion profile leaves the CPU.
  const ComputeBackendSelection metal{"metal", "metal", {"cpu", "metal"}};
  EXPECT_EQ(run_graph_transformer_inference(state, model.config.profile, window, 4, *model.adjacency, 6, metal,
                                            std::nullopt),
            rows);
}

using P = GraphTransformerProfile;

// A fitted model of the fixture's shapes for any profile.
PaperGraphTransformerForecaster profile_model(P profile, std::size_t rows = 10) {
  PaperGraphTransformerForecaster model = testing::gt_model(rows);
  model.config.profile = profile;
  return model;
}

// Every profile forecasts: the driver's rows per horizon, mapped back, the profiles other than
// the long-short fusion adding the window's last row. The fusion pass is the pass over the frozen
// encoding of the window itself.
TEST(InferenceDriver, EveryProfileForecasts) {
  for (const P profile : {P::HeterogeneousMoe, P::EfficientHighOrder, P::LongShortFusion, P::GatedGraphTemporal,
                          P::SpatialShiftGraphonMoe}) {
    const PaperGraphTransformerForecaster model = profile_model(profile);
    const TrainableGraphTransformerState& state = *model.trainable_state;
    const Rows window(model.history.end() - 4, model.history.end());
    const Rows pass = run_graph_transformer_inference(state, profile, window, 4, *model.adjacency, 6,
                                                      model.config.backend, std::nullopt);
    ASSERT_EQ(pass.size(), 3u);
    const Rows forecast = predict_paper_graph_transformer(model, 3);
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t i = 0; i < 4; ++i) {
        const double change = profile == P::LongShortFusion ? 0.0 : model.history.back()[i];
        EXPECT_EQ(forecast[k][i], (pass[k][i] + change) * 2.0 + 0.5) << graph_transformer_profile_spelling(profile);
        EXPECT_TRUE(std::isfinite(forecast[k][i]));
      }
    }
    if (profile == P::LongShortFusion) {
      const FrozenPatchEncoding encoding = encode_frozen_mst_patches(state, window, 4, nullptr);
      const Rows reference = testing::reference_fusion(testing::ReferencePass{state, window, 6, *model.adjacency},
                                                       testing::FusionInputs{encoding});
      for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pass[k][i], reference[i][k]);
      }
    }
  }
}

// On an accelerator the long-short fusion pass is evaluated from its exported tape in single
// precision; every other profile stays on the CPU, bit for bit.
TEST(InferenceDriver, WebGpuEvaluatesOnlyTheFusionProfile) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  for (const P profile : {P::LongShortFusion, P::GatedGraphTemporal, P::HeterogeneousMoe}) {
    PaperGraphTransformerForecaster model = profile_model(profile);
    const Rows host = predict_paper_graph_transformer(model, 5);
    model.config.backend = accel::resolve_backend_selection("webgpu");
    const Rows device = predict_paper_graph_transformer(model, 5);
    if (profile != P::LongShortFusion) {
      EXPECT_EQ(device, host) << graph_transformer_profile_spelling(profile);
      continue;
    }
    EXPECT_NE(device, host);
    for (std::size_t k = 0; k < 5; ++k) {
      for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(device[k][i], host[k][i], 1e-4 * (1.0 + std::fabs(host[k][i])));
    }
  }
}

// The accelerator refuses a tape with a non-finite leaf; its message comes back as a backend error.
TEST(InferenceDriver, AcceleratorRefusalsAreBackendErrors) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU device";
  PaperGraphTransformerForecaster model = profile_model(P::LongShortFusion);
  model.config.backend = accel::resolve_backend_selection("webgpu");
  model.history.back()[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(testing::refusal([&] { predict_paper_graph_transformer(model, 1); }),
            "invalid compute backend: scalar graph leaves must be finite");
}

}  // namespace
}  // namespace vantrel::geo_st
