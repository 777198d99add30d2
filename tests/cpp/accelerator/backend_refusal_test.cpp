// After validation each operation compares the selected text exactly with the backends it can
// run on; everything else is refused with the operation's own message, and nothing falls back to
// the CPU.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel {
namespace {

using testing::error_of;
using testing::selection_of;

struct Operation {
  std::string name;
  std::function<void(const BackendSelection&)> call;  // with valid inputs
  std::string cuda;                                    // empty: generic
  std::string rocm;                                    // empty: generic
  std::string generic_suffix;
};

std::vector<Operation> operations() {
  const std::string brindle = "CUDA Brindle is not available in this build";
  static std::vector<float> p, m, v;
  std::vector<Operation> ops;
  ops.push_back({"affine",
                 [](const BackendSelection& s) {
                   accelerator_affine_scores(s, matrix_from_rows(std::vector<std::vector<double>>{{1.0}}).view(),
                                             std::vector<double>{0.0}, std::vector<double>{1.0},
                                             std::vector<double>{0.0});
                 },
                 brindle, "ROCm affine scoring is not available in this build",
                 " is selectable but does not have a verified affine scoring kernel yet"});
  const std::string dense_rocm = "ROCm dense layer scoring is not available in this build";
  const std::string dense_generic =
      " is selectable but does not have a verified dense layer kernel yet";
  ops.push_back({"dense",
                 [](const BackendSelection& s) {
                   accelerator_dense_layer(s, matrix_from_rows(std::vector<std::vector<float>>{{1.0f}}).view(),
                                           std::vector<float>{1.0f}, std::vector<float>{0.0f});
                 },
                 brindle, dense_rocm, dense_generic});
  ops.push_back({"pair_scoring",
                 [](const BackendSelection& s) {
                   accelerator_pair_scores(s, matrix_from_rows(std::vector<std::vector<float>>{{1.0f}}).view(),
                                           std::vector<NodePair>{{0, 0}});
                 },
                 brindle, "ROCm pair scoring is not available in this build",
                 " is selectable but does not have a verified pair scoring kernel yet"});
  ops.push_back({"pairwise_distance",
                 [](const BackendSelection& s) {
                   accelerator_pairwise_squared_distances(
                       s, matrix_from_rows(std::vector<std::vector<float>>{{1.0f}}).view(),
                       matrix_from_rows(std::vector<std::vector<float>>{{2.0f}}).view());
                 },
                 brindle, dense_rocm, dense_generic});
  ops.push_back({"csr_diffusion",
                 [](const BackendSelection& s) {
                   accelerator_csr_diffusion(s, std::vector<std::uint32_t>{0, 1},
                                             std::vector<std::uint32_t>{0},
                                             std::vector<float>{1.0f}, 1,
                                             std::vector<float>{1.0f});
                 },
                 brindle, "", " does not provide the CUDA LSTTN CSR diffusion kernel"});
  ops.push_back({"csr_diffusion_backward",
                 [](const BackendSelection& s) {
                   accelerator_csr_diffusion_backward(
                       s, std::vector<std::uint32_t>{0, 1}, std::vector<std::uint32_t>{0},
                       std::vector<float>{1.0f}, 1, std::vector<float>{1.0f},
                       std::vector<float>{1.0f});
                 },
                 brindle, "", " does not provide the CUDA LSTTN CSR diffusion backward kernel"});
  ops.push_back({"csr_row_softmax",
                 [](const BackendSelection& s) {
                   accelerator_csr_row_softmax(s, std::vector<std::uint32_t>{0, 1},
                                               std::vector<float>{1.0f});
                 },
                 brindle, "", " does not provide the CUDA LSTTN CSR row-softmax kernel"});
  ops.push_back({"csr_row_softmax_backward",
                 [](const BackendSelection& s) {
                   accelerator_csr_row_softmax_backward(s, std::vector<std::uint32_t>{0, 1},
                                                        std::vector<float>{1.0f},
                                                        std::vector<float>{1.0f});
                 },
                 brindle, "", " does not provide the CUDA LSTTN CSR row-softmax backward kernel"});
  ops.push_back({"adamw",
                 [](const BackendSelection& s) {
                   p = {1.0f};
                   m = {0.0f};
                   v = {0.0f};
                   accelerator_adamw(s, p, m, v, std::vector<float>{1.0f}, 0.1f, 0.0f, 1);
                 },
                 brindle, "", " does not provide the CUDA LSTTN AdamW kernel"});
  ops.push_back({"layer_norm",
                 [](const BackendSelection& s) {
                   accelerator_layer_norm(s, std::vector<float>{1.0f, 2.0f}, 1, 2,
                                          std::vector<float>{1.0f, 1.0f},
                                          std::vector<float>{0.0f, 0.0f});
                 },
                 brindle, "", " does not provide the CUDA LSTTN layer-normalization kernel"});
  static const std::vector<float> values{2.0f};
  static const std::vector<std::uint8_t> opcodes{1};
  static const std::vector<std::uint32_t> zeros{0};
  ops.push_back({"scalar_graph",
                 [](const BackendSelection& s) {
                   accelerator_scalar_graph(s, ScalarGraphNodes{values, opcodes, zeros, zeros});
                 },
                 "", "", " does not provide a complete scalar-graph inference kernel"});
  ops.push_back({"scalar_graph_training",
                 [](const BackendSelection& s) {
                   p = {1.0f};
                   m = {0.0f};
                   v = {0.0f};
                   accelerator_scalar_graph_train_step(
                       s, ScalarGraphNodes{values, opcodes, zeros, zeros}, zeros, 0, p, m, v,
                       0.1f, 0.0f, 1);
                 },
                 "", "", " does not provide complete scalar-graph training"});
  ops.push_back({"tanh_mlp_training",
                 [](const BackendSelection& s) {
                   p = {0.0f, 0.0f, 0.0f, 0.0f};
                   accelerator_train_tanh_mlp(s, matrix_from_rows(std::vector<std::vector<float>>{{1.0f}}).view(),
                                              std::vector<float>{1.0f}, 1, 1, 0.1f, p);
                 },
                 brindle, "ROCm tanh-MLP training is not available in this build",
                 " does not provide an accelerated tanh-MLP training kernel"});
  return ops;
}

TEST(BackendRefusal, UnsupportedSelectedTextsGetTheOperationsMessage) {
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    const auto generic = [&](const std::string& quoted) {
      return "backend " + quoted + op.generic_suffix;
    };
    EXPECT_EQ(error_of([&] { op.call(selection_of("cuda")); }),
              op.cuda.empty() ? generic("\"cuda\"") : op.cuda);
    EXPECT_EQ(error_of([&] { op.call(selection_of("rocm")); }),
              op.rocm.empty() ? generic("\"rocm\"") : op.rocm);
    // Aliases, upper case and texts from stored artifacts are compared exactly.
    for (const char* text : {"directml", "hip", "dml", "CPU", "auto", ""}) {
      EXPECT_EQ(error_of([&] { op.call(selection_of(text)); }),
                generic(quote_name(text)))
          << text;
    }
    EXPECT_EQ(error_of([&] { op.call(selection_of("we\"ird")); }), generic("\"we\\\"ird\""));
  }
}

TEST(BackendRefusal, CpuRunsEveryOperation) {
  for (const auto& op : operations()) {
    EXPECT_EQ(error_of([&] { op.call(selection_of("cpu")); }), "<no error>") << op.name;
  }
}

TEST(BackendRefusal, RefusedInPlaceUpdatesLeaveStateUntouched) {
  std::vector<float> params{0.5f, -0.5f, 0.25f, 1.0f};
  const auto before = params;
  EXPECT_NE(error_of([&] {
              accelerator_train_tanh_mlp(selection_of("cuda"),
                                         matrix_from_rows(std::vector<std::vector<float>>{{1.0f}}).view(),
                                         std::vector<float>{3.0f}, 1, 5, 0.1f, params);
            }),
            "<no error>");
  EXPECT_EQ(params, before);
}

}  // namespace
}  // namespace vantrel::accel
