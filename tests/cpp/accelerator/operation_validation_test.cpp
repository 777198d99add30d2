// Every operation validates all of its inputs, in a fixed order, before any backend is chosen.
// The checks run with a selection no backend accepts ("none"): a call that passes validation
// therefore ends in the refusal, never in a kernel.
#include <cmath>
#include <cstdint>
#include <new>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::accel {
namespace {

using testing::error_of;
using testing::selection_of;
using testing::nan_f;

constexpr float inf_f = std::numeric_limits<float>::infinity();
constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();

using Rows = std::vector<std::vector<float>>;
using RowsD = std::vector<std::vector<double>>;
using F = std::vector<float>;
using D = std::vector<double>;
using U = std::vector<std::uint32_t>;

struct Case {
  std::string label;
  std::function<void(const BackendSelection&)> call;
  std::string message;
};

void run_cases(const std::vector<Case>& cases) {
  const BackendSelection none = selection_of("none");
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { c.call(none); }), c.message) << c.label;
  }
}

std::string refused(const std::string& suffix) { return "backend \"none\"" + suffix; }

TEST(OperationValidation, AffineScores) {
  const std::string params = "affine score parameters must be finite";
  const std::string rows_msg = "affine score feature rows must be finite and match parameter width";
  auto call = [](RowsD rows, D means, D weights, D intercepts) {
    return [=](const BackendSelection& s) {
      accelerator_affine_scores(s, matrix_from_rows(rows).view(), means, weights, intercepts);
    };
  };
  run_cases({
      {"no rows", call({}, {nan_d}, {}, {}), "affine score features cannot be empty"},
      {"widths differ", call({{1, 2}}, {0, 0}, {1}, {0}),
       "affine score means and weights must have the same nonzero width"},
      {"zero width", call({{}}, {}, {}, {0}),
       "affine score means and weights must have the same nonzero width"},
      {"intercepts", call({{1}}, {0}, {1}, {0, 0}),
       "affine score intercepts length must match row count"},
      {"nan mean", call({{nan_d}}, {nan_d}, {1}, {0}), params},
      {"nan weight", call({{1}}, {0}, {nan_d}, {0}), params},
      {"nan intercept", call({{1}}, {0}, {1}, {nan_d}), params},
      {"ragged row", call({{1}, {1, 2}}, {0}, {1}, {0, 0}), rows_msg},
      {"nan feature", call({{1}, {nan_d}}, {0}, {1}, {0, 0}), rows_msg},
      {"valid", call({{1}}, {0}, {1}, {0}),
       refused(" is selectable but does not have a verified affine scoring kernel yet")},
  });
}

TEST(OperationValidation, DenseLayer) {
  const std::string rect = "dense layer inputs must be finite and rectangular";
  auto call = [](Rows rows, F weights, F biases) {
    return [=](const BackendSelection& s) { accelerator_dense_layer(s, matrix_from_rows(rows).view(), weights, biases); };
  };
  run_cases({
      {"no rows", call({}, {}, {}), "dense layer features cannot be empty"},
      {"no biases", call({{1}}, {}, {}), "dense layer features and biases must be non-empty"},
      {"first row empty", call({{}, {1}}, {1}, {0}),
       "dense layer features and biases must be non-empty"},
      // The length check comes before any finiteness check.
      {"weights length", call({{1, 2, nan_f}}, {1, 1, 1, 1, 1}, {0, 0}),
       "dense layer weights length must equal input width times output width"},
      {"ragged", call({{1}, {1, 2}}, {1}, {0}), rect},
      {"nan row", call({{inf_f}}, {1}, {0}), rect},
      {"nan weight", call({{1}}, {nan_f}, {0}), rect},
      {"nan bias", call({{1}}, {1}, {nan_f}), rect},
      {"valid", call({{1}}, {1}, {0}),
       refused(" is selectable but does not have a verified dense layer kernel yet")},
  });
}

TEST(OperationValidation, PairScores) {
  auto call = [](Rows embeddings, std::vector<NodePair> pairs) {
    return [=](const BackendSelection& s) { accelerator_pair_scores(s, matrix_from_rows(embeddings).view(), pairs); };
  };
  const std::string valid =
      refused(" is selectable but does not have a verified pair scoring kernel yet");
  run_cases({
      {"no embeddings", call({}, {{0, 0}}), "pair scoring embeddings cannot be empty"},
      // Without pairs nothing else is looked at, but the backend still decides.
      {"no pairs", call({{nan_f}, {}}, {}), valid},
      {"zero width", call({{}}, {{0, 0}}), "pair scoring embeddings must have nonzero width"},
      {"ragged", call({{1}, {1, 2}}, {{0, 0}}),
       "pair scoring embeddings must be finite and rectangular"},
      {"nan", call({{1}, {nan_f}}, {{5, 0}}),
       "pair scoring embeddings must be finite and rectangular"},
      {"source id", call({{1}, {2}}, {{0, 1}, {2, 0}}),
       "pair scoring node ids must be within the embedding table"},
      {"target id", call({{1}, {2}}, {{0, 2}}),
       "pair scoring node ids must be within the embedding table"},
      {"valid", call({{1}, {2}}, {{0, 1}}), valid},
  });
  // With no pairs the CPU returns no scores, whatever the embeddings hold.
  EXPECT_TRUE(accelerator_pair_scores(selection_of("cpu"), matrix_from_rows(Rows{{nan_f}, {}}).view(), {}).empty());
}

TEST(OperationValidation, PairwiseDistances) {
  const std::string msg =
      "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths";
  auto call = [](Rows left, Rows right) {
    return [=](const BackendSelection& s) {
      accelerator_pairwise_squared_distances(s, matrix_from_rows(left).view(), matrix_from_rows(right).view());
    };
  };
  run_cases({
      {"zero width", call({{}}, {{}}), msg},
      {"left ragged", call({{1}, {1, 2}}, {{1}}), msg},
      {"right width", call({{1}}, {{1, 2}}), msg},
      {"left nan", call({{nan_f}}, {{1}}), msg},
      {"right inf", call({{1}}, {{inf_f}}), msg},
      {"valid", call({{1}}, {{1}}),
       refused(" is selectable but does not have a verified dense layer kernel yet")},
  });
  // Empty sides return at once, without looking at the values or the backend.
  const BackendSelection none = selection_of("none");
  EXPECT_TRUE(rows_of(accelerator_pairwise_squared_distances(none, {}, matrix_from_rows(Rows{{nan_f}}).view())).empty());
  const auto no_right =
      rows_of(accelerator_pairwise_squared_distances(none, matrix_from_rows(Rows{{nan_f}, {}}).view(), {}));
  ASSERT_EQ(no_right.size(), 2u);
  EXPECT_TRUE(no_right[0].empty());
  EXPECT_TRUE(no_right[1].empty());
}

// A view whose values do not fill its shape is refused before any other check, whatever the
// backend, naming the input; a shape whose size wraps around is refused too.
TEST(OperationValidation, MatrixViewsMustFillTheirShape) {
  const F five(5, 1.0f);
  const D five_d(5, 1.0);
  const std::size_t huge = std::size_t{1} << 33;
  const MatrixView<float> short_view{five, 2, 3};
  const MatrixView<float> wrapping{five, huge, huge};
  const std::string short_text = " matrix has 5 values; 2 rows of 3 columns need 6";
  const std::string wrap_text = " matrix of 8589934592 rows and 8589934592 columns is too large to address";
  F params(4, 0.0f);
  struct ViewCase {
    std::string label;
    std::function<void(MatrixView<float>)> call;
    std::string what;
  };
  const BackendSelection cpu = selection_of("cpu");
  const std::vector<ViewCase> cases = {
      {"dense", [&](MatrixView<float> v) { accelerator_dense_layer(cpu, v, F{1}, F{0}); },
       "dense layer features"},
      {"pair", [&](MatrixView<float> v) { accelerator_pair_scores(cpu, v, {}); },
       "pair scoring embeddings"},
      {"distance left", [&](MatrixView<float> v) { accelerator_pairwise_squared_distances(cpu, v, {}); },
       "pairwise-distance left"},
      {"distance right", [&](MatrixView<float> v) { accelerator_pairwise_squared_distances(cpu, {}, v); },
       "pairwise-distance right"},
      {"tanh", [&](MatrixView<float> v) { accelerator_train_tanh_mlp(cpu, v, F{1}, 1, 1, 0.1f, params); },
       "tanh-MLP training inputs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { c.call(short_view); }), c.what + short_text) << c.label;
    EXPECT_EQ(error_of([&] { c.call(wrapping); }), c.what + wrap_text) << c.label;
  }
  EXPECT_EQ(error_of([&] { accelerator_affine_scores(cpu, MatrixView<double>{five_d, 3, 2}, D{0}, D{1}, D{0}); }),
            "affine score features matrix has 5 values; 3 rows of 2 columns need 6");
  EXPECT_EQ(params, F(4, 0.0f));
}

// Lists of rows become one matrix of the first row's width; a row of another width is marked
// so that the operation refuses it exactly where it refuses a ragged row.
TEST(OperationValidation, RowsConvertToOneMatrix) {
  const Matrix<float> m = matrix_from_rows(Rows{{1, 2}, {3, 4}, {5, 6}});
  EXPECT_EQ(m.rows, 3u);
  EXPECT_EQ(m.cols, 2u);
  EXPECT_EQ(m.values, (F{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(F(m.row(1).begin(), m.row(1).end()), (F{3, 4}));
  const Matrix<float> ragged = matrix_from_rows(Rows{{1, 2}, {3}, {5, 6}});
  EXPECT_EQ(ragged.values.size(), 6u);
  EXPECT_TRUE(std::isnan(ragged.values[2]) && std::isnan(ragged.values[3]));
  EXPECT_EQ(ragged.values[4], 5.0f);
  const Matrix<float> none = matrix_from_rows(Rows{});
  EXPECT_EQ(none.rows, 0u);
  EXPECT_EQ(none.cols, 0u);
  EXPECT_THROW(Matrix<float>::filled(std::size_t{1} << 33, std::size_t{1} << 33), std::bad_alloc);
}

TEST(OperationValidation, CsrDiffusion) {
  const std::string msg = "invalid contiguous CSR diffusion tensor inputs";
  auto call = [](U indptr, U indices, F weights, std::size_t channels, F values) {
    return [=](const BackendSelection& s) {
      accelerator_csr_diffusion(s, indptr, indices, weights, channels, values);
    };
  };
  const std::string valid = refused(" does not provide the CUDA LSTTN CSR diffusion kernel");
  run_cases({
      {"short indptr", call({0}, {}, {}, 1, {}), msg},
      {"indptr start", call({1, 1}, {0}, {1}, 1, {1}), msg},
      {"indptr end", call({0, 2}, {0}, {1}, 1, {1}), msg},
      {"weights length", call({0, 1}, {0}, {}, 1, {1}), msg},
      {"zero channels", call({0, 1}, {0}, {1}, 0, {1}), msg},
      {"partial batch", call({0, 1, 2}, {0, 1}, {1, 1}, 2, {1, 2, 3}), msg},
      {"decreasing", call({0, 2, 1, 2}, {0, 0}, {1, 1}, 1, {1, 2, 3}), msg},
      {"index range", call({0, 1}, {1}, {1}, 1, {1}), msg},
      {"nan weight", call({0, 1}, {0}, {nan_f}, 1, {1}), msg},
      {"inf value", call({0, 1}, {0}, {1}, 1, {inf_f}), msg},
      {"huge channels, values", call({0, 1, 1}, {0}, {1}, std::numeric_limits<std::size_t>::max() / 2 + 1, {1}), msg},
      {"zero batches", call({0, 1}, {0}, {1}, 1, {}), valid},
      {"huge channels, no values",
       call({0, 1, 1}, {0}, {1}, std::numeric_limits<std::size_t>::max() / 2 + 1, {}), valid},
      {"valid", call({0, 1}, {0}, {1}, 1, {1, 2}), valid},
  });
}

TEST(OperationValidation, CsrDiffusionBackward) {
  auto call = [](U indptr, U indices, F weights, std::size_t channels, F values, F grad) {
    return [=](const BackendSelection& s) {
      accelerator_csr_diffusion_backward(s, indptr, indices, weights, channels, values, grad);
    };
  };
  const std::string grad_msg = "CSR diffusion output gradient must be finite and match input shape";
  run_cases({
      {"csr first", call({0, 1}, {3}, {1}, 1, {1}, {}),
       "invalid contiguous CSR diffusion tensor inputs"},
      {"gradient length", call({0, 1}, {0}, {1}, 1, {1}, {1, 1}), grad_msg},
      {"gradient nan", call({0, 1}, {0}, {1}, 1, {1}, {nan_f}), grad_msg},
      {"valid", call({0, 1}, {0}, {1}, 1, {1}, {1}),
       refused(" does not provide the CUDA LSTTN CSR diffusion backward kernel")},
  });
}

TEST(OperationValidation, CsrRowSoftmaxAndBackward) {
  const std::string msg = "invalid CSR row tensor inputs";
  auto forward = [](U indptr, F logits) {
    return [=](const BackendSelection& s) { accelerator_csr_row_softmax(s, indptr, logits); };
  };
  auto backward = [](U indptr, F probabilities, F grad) {
    return [=](const BackendSelection& s) {
      accelerator_csr_row_softmax_backward(s, indptr, probabilities, grad);
    };
  };
  const std::string grad_msg = "CSR row-softmax output gradient must be finite and match edge shape";
  run_cases({
      {"fwd short indptr", forward({0}, {}), msg},
      {"fwd start", forward({1, 1}, {1}), msg},
      {"fwd end", forward({0, 1}, {1, 2}), msg},
      {"fwd decreasing", forward({0, 2, 1, 2}, {1, 2}), msg},
      {"fwd nan logit", forward({0, 1}, {nan_f}), msg},
      {"fwd valid", forward({0, 0, 1}, {1}),
       refused(" does not provide the CUDA LSTTN CSR row-softmax kernel")},
      {"bwd indptr", backward({0, 2}, {1}, {1}), msg},
      {"bwd inf probability", backward({0, 1}, {inf_f}, {1}), msg},
      {"bwd gradient length", backward({0, 1}, {1}, {}), grad_msg},
      {"bwd gradient nan", backward({0, 1}, {1}, {nan_f}), grad_msg},
      {"bwd valid", backward({0, 1}, {1}, {1}),
       refused(" does not provide the CUDA LSTTN CSR row-softmax backward kernel")},
  });
}

TEST(OperationValidation, AdamWLeavesStateUntouchedOnFailure) {
  const std::string msg = "invalid AdamW tensor state";
  struct AdamCase {
    std::string label;
    F p, m, v, g;
    float lr, wd;
    std::uint64_t step;
    std::string message;
  };
  const std::string valid = refused(" does not provide the CUDA LSTTN AdamW kernel");
  const std::vector<AdamCase> cases = {
      {"empty", {}, {}, {}, {}, 0.1f, 0.0f, 1, msg},
      {"moment length", {1}, {0, 0}, {0}, {1}, 0.1f, 0.0f, 1, msg},
      {"second length", {1}, {0}, {}, {1}, 0.1f, 0.0f, 1, msg},
      {"gradient length", {1}, {0}, {0}, {}, 0.1f, 0.0f, 1, msg},
      {"step 0", {1}, {0}, {0}, {1}, 0.1f, 0.0f, 0, msg},
      {"step 2^31", {1}, {0}, {0}, {1}, 0.1f, 0.0f, 2147483648ull, msg},
      {"zero rate", {1}, {0}, {0}, {1}, 0.0f, 0.0f, 1, msg},
      {"inf rate", {1}, {0}, {0}, {1}, inf_f, 0.0f, 1, msg},
      {"nan decay", {1}, {0}, {0}, {1}, 0.1f, nan_f, 1, msg},
      {"nan parameter", {nan_f}, {0}, {0}, {1}, 0.1f, 0.0f, 1, msg},
      {"nan moment", {1}, {0}, {nan_f}, {1}, 0.1f, 0.0f, 1, msg},
      {"nan gradient", {1}, {0}, {0}, {nan_f}, 0.1f, 0.0f, 1, msg},
      {"step 2^31-1", {1}, {0}, {0}, {1}, 0.1f, -1.0f, 2147483647ull, valid},
  };
  const BackendSelection none = selection_of("none");
  for (auto c : cases) {
    const F p0 = c.p, m0 = c.m, v0 = c.v;
    EXPECT_EQ(error_of([&] { accelerator_adamw(none, c.p, c.m, c.v, c.g, c.lr, c.wd, c.step); }),
              c.message)
        << c.label;
    // Compare bit patterns through memcmp-free equality on finite data only.
    if (c.label.find("nan") == std::string::npos) {
      EXPECT_EQ(c.p, p0) << c.label;
      EXPECT_EQ(c.m, m0) << c.label;
      EXPECT_EQ(c.v, v0) << c.label;
    }
  }
}

TEST(OperationValidation, LayerNorm) {
  const std::string msg = "invalid layer-normalization tensor shape or values";
  auto call = [](F input, std::size_t rows, std::size_t width, F gamma, F beta) {
    return [=](const BackendSelection& s) {
      accelerator_layer_norm(s, input, rows, width, gamma, beta);
    };
  };
  const std::size_t huge = std::size_t{1} << 33;
  run_cases({
      {"zero width", call({}, 1, 0, {}, {}), msg},
      {"zero rows", call({}, 0, 1, {1}, {0}), msg},
      {"input length", call({1, 2, 3}, 1, 2, {1, 1}, {0, 0}), msg},
      {"wrapping product", call({}, huge, huge, {}, {}), msg},
      {"gamma length", call({1, 2}, 1, 2, {1}, {0, 0}), msg},
      {"beta length", call({1, 2}, 1, 2, {1, 1}, {0}), msg},
      {"nan input", call({1, nan_f}, 1, 2, {1, 1}, {0, 0}), msg},
      {"inf gamma", call({1, 2}, 1, 2, {1, inf_f}, {0, 0}), msg},
      {"nan beta", call({1, 2}, 1, 2, {1, 1}, {nan_f, 0}), msg},
      {"valid", call({1, 2}, 1, 2, {1, 1}, {0, 0}),
       refused(" does not provide the CUDA LSTTN layer-normalization kernel")},
  });
}

TEST(OperationValidation, TanhMlpTraining) {
  const std::string aligned = "tanh-MLP training inputs and targets must be non-empty and aligned";
  const std::string positive =
      "tanh-MLP input width, hidden width, epochs, and learning rate must be positive";
  const std::string rect = "tanh-MLP training inputs and targets must be finite and rectangular";
  const std::string shape = "tanh-MLP parameter vector has an invalid shape or non-finite value";
  auto call = [](Rows inputs, F targets, std::size_t hidden, std::size_t epochs, float lr,
                 F parameters) {
    return [=](const BackendSelection& s) mutable {
      accelerator_train_tanh_mlp(s, matrix_from_rows(inputs).view(), targets, hidden, epochs, lr, parameters);
    };
  };
  const F params4(4, 0.0f);  // H = 1, D = 1: 1 + 2 + 1
  run_cases({
      {"no rows", call({}, {}, 1, 1, 0.1f, params4), aligned},
      {"targets length", call({{1}}, {1, 2}, 1, 1, 0.1f, params4), aligned},
      {"zero epochs", call({{1}}, {1}, 1, 0, 0.1f, params4), positive},
      {"zero hidden", call({{1}}, {1}, 0, 1, 0.1f, params4), positive},
      {"zero width", call({{}}, {1}, 1, 1, 0.1f, params4), positive},
      {"negative rate", call({{1}}, {1}, 1, 1, -0.1f, params4), positive},
      {"nan rate", call({{1}}, {1}, 1, 1, nan_f, params4), positive},
      {"ragged", call({{1}, {1, 2}}, {1, 1}, 1, 1, 0.1f, params4), rect},
      {"nan input", call({{nan_f}}, {1}, 1, 1, 0.1f, params4), rect},
      {"nan target", call({{1}}, {nan_f}, 1, 1, 0.1f, params4), rect},
      {"parameter length", call({{1}}, {1}, 1, 1, 0.1f, F(5, 0.0f)), shape},
      {"parameter nan", call({{1}}, {1}, 1, 1, 0.1f, F{0, 0, nan_f, 0}), shape},
      // H*D + 2H + 1 wraps around to exactly 3 here without the overflow check.
      {"wrapping shape", call({{1}}, {1}, 0x5555555555555556ull, 1, 0.1f, F(3, 0.0f)), shape},
      {"valid", call({{1}}, {1}, 1, 1, 0.1f, params4),
       refused(" does not provide an accelerated tanh-MLP training kernel")},
  });
}

}  // namespace
}  // namespace vantrel::accel
