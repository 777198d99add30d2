#include <vector>

#include <gtest/gtest.h>

#include "graph_transformer/gt_fixtures.hpp"
#include "vantrel/geo_st/graph_transformer/inference.hpp"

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

}  // namespace
}  // namespace vantrel::geo_st
