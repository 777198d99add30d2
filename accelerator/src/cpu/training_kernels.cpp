// AdamW, layer normalisation and tanh-MLP training on the calling thread.
#include <cmath>

#include "cpu/power.hpp"
#include "vantrel/accel/interrupt.hpp"
#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::cpu {

void adamw(std::span<float> parameters, std::span<float> first_moments,
           std::span<float> second_moments, std::span<const float> gradients,
           float learning_rate, float weight_decay, std::uint32_t step) {
  const float c1 = 1.0f - integer_power(0.9f, step);
  const float c2 = 1.0f - integer_power(0.999f, step);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const float p = parameters[i];
    const float decay = weight_decay * p;
    const float g = decay + gradients[i];
    const float m = g * 0.1f + first_moments[i] * 0.9f;
    first_moments[i] = m;
    const float v = (g * 0.001f) * g + second_moments[i] * 0.999f;
    second_moments[i] = v;
    const float numerator = (m / c1) * learning_rate;
    const float denominator = std::sqrt(v / c2) + 1e-8f;
    parameters[i] = p - numerator / denominator;
  }
}

std::vector<float> layer_norm(std::span<const float> input, std::size_t rows, std::size_t width,
                              std::span<const float> gamma, std::span<const float> beta) {
  std::vector<float> out(rows * width, 0.0f);
  const float count = static_cast<float>(width);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* x = input.data() + r * width;
    float sum = -0.0f;
    for (std::size_t k = 0; k < width; ++k) sum = sum + x[k];
    const float mean = sum / count;
    float squares = -0.0f;
    for (std::size_t k = 0; k < width; ++k) {
      const float centred = x[k] - mean;
      squares = squares + centred * centred;
    }
    const float variance = squares / count;
    const float den = std::sqrt(variance + 1e-5f);
    float* y = out.data() + r * width;
    for (std::size_t k = 0; k < width; ++k) {
      const float scaled = (x[k] - mean) / den * gamma[k];
      y[k] = scaled + beta[k];
    }
  }
  return out;
}

void train_tanh_mlp(std::span<const float> inputs, std::size_t rows, std::size_t input_size,
                    std::span<const float> targets, std::size_t hidden_size, float learning_rate,
                    std::size_t epochs, std::span<float> parameters) {
  const std::size_t d = input_size;
  const std::size_t h_count = hidden_size;
  float* w1 = parameters.data();
  float* b1 = w1 + h_count * d;
  float* w2 = b1 + h_count;
  float& b2 = w2[h_count];

  auto activation = [&](std::size_t h, const float* x) {
    float z = b1[h];
    const float* weights = w1 + h * d;
    for (std::size_t k = 0; k < d; ++k) {
      const float term = weights[k] * x[k];
      z = z + term;
    }
    return std::tanh(z);
  };

  for (std::size_t epoch = 0; epoch < epochs; ++epoch) {
    for (std::size_t j = 0; j < rows; ++j) {
      // Every step updates the parameters, so a stop leaves them part-trained: callers train a
      // copy of what they keep.
      check_interrupt_every(j, 1024);
      const float* x = inputs.data() + j * d;
      float out = b2;
      for (std::size_t h = 0; h < h_count; ++h) {
        const float a = activation(h, x);
        out = out + a * w2[h];
      }
      const float g = 2.0f * (out - targets[j]);
      const float step = learning_rate * g;
      b2 = b2 - step;
      for (std::size_t h = 0; h < h_count; ++h) {
        const float a = activation(h, x);
        const float w_old = w2[h];
        w2[h] = w_old - step * a;
        const float delta = ((1.0f - a * a) * (g * w_old)) * learning_rate;
        b1[h] = b1[h] - delta;
        float* weights = w1 + h * d;
        for (std::size_t k = 0; k < d; ++k) weights[k] = weights[k] - x[k] * delta;
      }
    }
  }
}

}  // namespace vantrel::accel::cpu
