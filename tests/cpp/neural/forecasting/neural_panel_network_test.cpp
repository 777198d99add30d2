#include "vantrel/neural/forecasting/neural_panel_network.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "forecasting/neural_panel_support.hpp"
#include "test_support.hpp"

namespace vantrel::neural {
namespace {

using testing::cpu;

// Per-sample Adam on the loss, forward and backward written out as the training rule states them.
struct ReferenceTraining {
  std::vector<DenseLayer> layers;
  std::vector<DenseLayer> m;
  std::vector<DenseLayer> v;
  double t = 0.0;

  explicit ReferenceTraining(std::vector<DenseLayer> start) : layers(std::move(start)), m(layers), v(layers) {
    for (auto* moments : {&m, &v}) {
      for (DenseLayer& layer : *moments) {
        for (auto& row : layer.weights) std::fill(row.begin(), row.end(), 0.0);
        std::fill(layer.biases.begin(), layer.biases.end(), 0.0);
      }
    }
  }

  static double gradient(NeuralPanelLoss loss, double r) {
    switch (loss) {
      case NeuralPanelLoss::SmoothL1:
        return std::abs(r) < 1.0 ? r : (r > 0 ? 1.0 : -1.0);
      case NeuralPanelLoss::Mse:
        return 2.0 * r;
      case NeuralPanelLoss::Mae:
        return std::copysign(1.0, r);
      case NeuralPanelLoss::Pinball:
        return r >= 0 ? 0.5 : -0.5;
    }
    return 0.0;
  }

  void step(const PanelTrainingSample& sample, std::size_t width, const NeuralPanelConfig& c) {
    t += 1.0;
    std::vector<std::vector<double>> a{sample.inputs};
    a[0].resize(width, 0.0);
    std::vector<std::vector<double>> z;
    for (std::size_t l = 0; l < layers.size(); ++l) {
      std::vector<double> out;
      for (std::size_t j = 0; j < layers[l].biases.size(); ++j) {
        double s = -0.0;
        for (std::size_t i = 0; i < a[l].size(); ++i) s += layers[l].weights[j][i] * a[l][i];
        out.push_back(s + layers[l].biases[j]);
      }
      z.push_back(out);
      if (l + 1 < layers.size()) {
        for (double& x : out) x = x > 0 ? x : 0.0;
      }
      a.push_back(out);
    }
    const std::vector<double>& prediction = a.back();
    std::vector<double> delta;
    for (std::size_t k = 0; k < std::min(prediction.size(), sample.targets.size()); ++k) {
      delta.push_back(gradient(c.loss, prediction[k] - sample.targets[k]) * sample.weight / static_cast<double>(prediction.size()));
    }
    const double c1 = 1.0 - std::pow(0.9, t);
    const double c2 = 1.0 - std::pow(0.999, t);
    const auto adam = [&](double& p, double& mm, double& vv, double g) {
      mm = g * (1.0 - 0.9) + mm * 0.9;
      vv = (g * (1.0 - 0.999)) * g + vv * 0.999;
      p = p - (mm / c1 * c.learning_rate) / (std::sqrt(vv / c2) + 1e-8);
    };
    for (std::size_t l = layers.size(); l-- > 0;) {
      std::vector<double> prev(a[l].size(), 0.0);
      for (std::size_t j = 0; j < delta.size(); ++j) {
        for (std::size_t i = 0; i < a[l].size(); ++i) {
          adam(layers[l].weights[j][i], m[l].weights[j][i], v[l].weights[j][i],
               c.weight_decay * layers[l].weights[j][i] + a[l][i] * delta[j]);
          prev[i] += layers[l].weights[j][i] * delta[j];
        }
        adam(layers[l].biases[j], m[l].biases[j], v[l].biases[j], delta[j]);
      }
      if (l > 0) {
        for (std::size_t i = 0; i < prev.size(); ++i) prev[i] = z[l - 1][i] > 0 ? prev[i] : 0.0;
        delta = prev;
      }
    }
  }
};

TEST(PanelNetworkTest, TrainingFollowsTheAdamRuleForEveryLoss) {
  const std::vector<std::uint64_t> hidden = {3};
  const std::vector<PanelTrainingSample> samples = {
      {{0.5, -1.0}, {0.8, 0.0}, 1.0},
      {{1.5}, {-2.5, 0.0}, 0.25},  // a short input is zero-padded
      {{0.1, 0.2, 9.0}, {3.0}, 0.5},  // a long input is cut; a short target trains one output
  };
  for (const NeuralPanelLoss loss :
       {NeuralPanelLoss::SmoothL1, NeuralPanelLoss::Mse, NeuralPanelLoss::Mae, NeuralPanelLoss::Pinball}) {
    NeuralPanelConfig config = testing::cpu_panel_config();
    config.loss = loss;
    config.epochs = 3;
    config.learning_rate = 0.05;
    config.weight_decay = 0.1;
    const MlpState trained =
        train_panel_mlp(2, 2, hidden, PanelTrainingSampleList(samples), config, 77, cpu());
    const std::vector<std::uint64_t> widths = {2, 3, 2};
    ReferenceTraining reference(build_mlp_layers(widths, 77));
    for (std::uint64_t e = 0; e < config.epochs; ++e) {
      for (const PanelTrainingSample& s : samples) reference.step(s, 2, config);
    }
    EXPECT_EQ(trained.layers, reference.layers) << static_cast<int>(loss);
    EXPECT_EQ(trained.input_width, 2u);
    EXPECT_EQ(trained.hidden_layers, hidden);
  }
}

TEST(PanelNetworkTest, NothingToTrainGivesTheInitialNetwork) {
  const std::vector<std::uint64_t> hidden = {4};
  const std::vector<std::uint64_t> widths = {3, 4, 2};
  NeuralPanelConfig config = testing::cpu_panel_config();
  const std::vector<PanelTrainingSample> one = {{{1, 2, 3}, {1, 1}, 1.0}};
  EXPECT_EQ(train_panel_mlp(3, 2, hidden, PanelTrainingSampleList({}), config, 5, cpu()).layers,
            build_mlp_layers(widths, 5));
  config.epochs = 0;
  EXPECT_EQ(train_panel_mlp(3, 2, hidden, PanelTrainingSampleList(one), config, 5, cpu()).layers,
            build_mlp_layers(widths, 5));
}

TEST(PanelNetworkTest, EvaluationOnTheCpuAndThroughTheDenseLayer) {
  const std::vector<std::uint64_t> widths = {3, 4, 2};
  MlpState network{3, 2, {4}, build_mlp_layers(widths, 12)};
  network.layers[0].biases = {0.5, -3.0, 0.1, -0.2};  // one hidden unit stays off
  network.layers[1].biases = {-4.0, 0.3};             // the output layer may go negative
  const std::vector<double> x = {0.4, -0.7, 1.1};
  // Double precision by hand.
  std::vector<double> h;
  for (std::size_t j = 0; j < 4; ++j) {
    double s = -0.0;
    for (std::size_t i = 0; i < 3; ++i) s += network.layers[0].weights[j][i] * x[i];
    h.push_back(std::max(s + network.layers[0].biases[j], 0.0));
  }
  std::vector<double> y;
  for (std::size_t j = 0; j < 2; ++j) {
    double s = -0.0;
    for (std::size_t i = 0; i < 4; ++i) s += network.layers[1].weights[j][i] * h[i];
    y.push_back(s + network.layers[1].biases[j]);
  }
  EXPECT_EQ(panel_mlp_forward(network, x), y);
  EXPECT_LT(y[0], 0.0);
  EXPECT_EQ(panel_mlp_forward(network, std::vector<double>{0.4, -0.7, 1.1, 8.0}), y);
  EXPECT_EQ(panel_mlp_forward(network, std::vector<double>{0.4, -0.7}),
            panel_mlp_forward(network, std::vector<double>{0.4, -0.7, 0.0}));

  // Through the dense layer: single precision, the same on one row and in a batch.
  const std::vector<double> row = forward_panel_mlp_row(network, x, cpu());
  ASSERT_EQ(row.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(row[j], y[j], 1e-5);
  const std::vector<std::vector<double>> two = {x, {0.4, -0.7}};
  const std::vector<std::vector<double>> batch = forward_panel_mlp_batch(network, two, cpu());
  EXPECT_EQ(batch[0], row);
  EXPECT_EQ(batch[1], forward_panel_mlp_row(network, std::vector<double>{0.4, -0.7, 0.0}, cpu()));
  EXPECT_TRUE(forward_panel_mlp_batch(network, std::vector<std::vector<double>>{}, cpu()).empty());
  // A non-finite input is refused by the dense layer.
  EXPECT_EQ(testing::error_of([&] { forward_panel_mlp_row(network, std::vector<double>{std::nan(""), 0, 0}, cpu()); })
                .rfind("invalid argument: dense layer", 0),
            0u);
  // Layers that do not chain are refused before any call.
  MlpState broken = network;
  broken.layers[1].weights[1].pop_back();
  EXPECT_FALSE(mlp_state_is_consistent(broken));
  EXPECT_EQ(testing::error_of([&] { forward_panel_mlp_row(broken, x, cpu()); }),
            "invalid argument: network layer 1 does not match its widths");
}

TEST(PanelNetworkTest, WebGpuWithinSinglePrecisionOfTheCpu) {
  if (!testing::webgpu_available()) GTEST_SKIP() << "no WebGPU adapter on this machine";
  const std::vector<std::uint64_t> widths = {16, 64, 8};
  const MlpState network{16, 8, {64}, build_mlp_layers(widths, 3)};
  std::vector<std::vector<double>> inputs;
  for (int r = 0; r < 40; ++r) {
    std::vector<double> x;
    for (int i = 0; i < 16; ++i) x.push_back(std::sin(0.3 * r + i));
    inputs.push_back(x);
  }
  // 40 inputs of a 64 x 16 layer reach the accelerator.
  const auto on_gpu = forward_panel_mlp_batch(network, inputs, testing::webgpu());
  const auto on_cpu = forward_panel_mlp_batch(network, inputs, cpu());
  for (std::size_t r = 0; r < inputs.size(); ++r) {
    for (std::size_t j = 0; j < 8; ++j) EXPECT_NEAR(on_gpu[r][j], on_cpu[r][j], 1e-4);
  }
  // Training with the forward step on the device (a 64 x 128 layer is above the threshold).
  const std::vector<std::uint64_t> hidden = {128};
  std::vector<PanelTrainingSample> samples;
  for (const auto& x : inputs) samples.push_back({x, std::vector<double>(8, 0.5), 1.0});
  NeuralPanelConfig config = testing::cpu_panel_config();
  config.epochs = 2;
  const MlpState a = train_panel_mlp(16, 8, hidden, PanelTrainingSampleList(samples), config, 1, cpu());
  const MlpState b = train_panel_mlp(16, 8, hidden, PanelTrainingSampleList(samples), config, 1, testing::webgpu());
  for (std::size_t j = 0; j < 8; ++j) EXPECT_NEAR(a.layers[1].biases[j], b.layers[1].biases[j], 1e-3);
}

}  // namespace
}  // namespace vantrel::neural
