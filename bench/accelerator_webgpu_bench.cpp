// CPU against WebGPU for the dense layer and CSR diffusion at a few sizes.
//
//   bench_accelerator_webgpu [repeats]
//
// Each case runs once to warm up (the first WebGPU call also creates the device), then `repeats`
// times (default 5); the median wall time of each backend is printed with the largest absolute
// difference between their results. The wgpu-native library is the one of the Python environment
// the build was configured with, unless VANTREL_WGPU_LIBRARY names another. Built with the C++
// tests (target bench_accelerator_webgpu), never run by ctest.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vantrel/accel/kernels.hpp"

namespace {

using namespace vantrel::accel;

std::vector<float> random_floats(std::size_t n, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> values(n);
  for (auto& v : values) v = dist(engine);
  return values;
}

double median_ms(const std::function<void()>& run, int repeats) {
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double max_difference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
  }
  return worst;
}

void report(const std::string& name, double cpu_ms, double gpu_ms, double difference) {
  std::printf("%-44s cpu %10.3f ms   webgpu %10.3f ms   speed-up %6.2fx   max |diff| %.2e\n", name.c_str(),
              cpu_ms, gpu_ms, cpu_ms / gpu_ms, difference);
}

void bench_dense(std::size_t rows, std::size_t cols, std::size_t out, int repeats) {
  const auto features = random_floats(rows * cols, 1);
  const auto weights = random_floats(cols * out, 2);
  const auto biases = random_floats(out, 3);
  std::vector<float> cpu_result, gpu_result;
  auto run_cpu = [&] { cpu_result = cpu::dense_layer(features, rows, cols, weights, biases); };
  auto run_gpu = [&] { gpu_result = webgpu::dense_layer(features, rows, cols, weights, biases); };
  run_cpu();
  run_gpu();
  const double cpu_ms = median_ms(run_cpu, repeats);
  const double gpu_ms = median_ms(run_gpu, repeats);
  report("dense " + std::to_string(rows) + "x" + std::to_string(cols) + " -> " + std::to_string(out), cpu_ms,
         gpu_ms, max_difference(cpu_result, gpu_result));
}

void bench_csr(std::size_t nodes, std::size_t degree, std::size_t channels, std::size_t batches, int repeats) {
  std::mt19937 engine(4);
  std::uniform_int_distribution<std::uint32_t> source(0, static_cast<std::uint32_t>(nodes - 1));
  std::vector<std::uint32_t> indptr{0}, indices;
  for (std::size_t n = 0; n < nodes; ++n) {
    for (std::size_t k = 0; k < degree; ++k) indices.push_back(source(engine));
    indptr.push_back(static_cast<std::uint32_t>(indices.size()));
  }
  const auto weights = random_floats(indices.size(), 5);
  const auto values = random_floats(batches * nodes * channels, 6);
  std::vector<float> cpu_result, gpu_result;
  auto run_cpu = [&] { cpu_result = cpu::csr_diffusion(indptr, indices, weights, channels, values); };
  auto run_gpu = [&] { gpu_result = webgpu::csr_diffusion(indptr, indices, weights, channels, values); };
  run_cpu();
  run_gpu();
  const double cpu_ms = median_ms(run_cpu, repeats);
  const double gpu_ms = median_ms(run_gpu, repeats);
  report("csr diffusion " + std::to_string(nodes) + " nodes x" + std::to_string(degree) + " edges, " +
             std::to_string(channels) + " ch, " + std::to_string(batches) + " b",
         cpu_ms, gpu_ms, max_difference(cpu_result, gpu_result));
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto start = std::chrono::steady_clock::now();
  if (!webgpu::device_available()) {
    std::printf("WebGPU is not available (no wgpu-native library or no adapter); nothing to compare\n");
    return 1;
  }
  webgpu::dispatch_report(BackendSelection{"webgpu", "webgpu", {"cpu", "webgpu"}}, 1);
  std::printf("device creation and first kernel: %.1f ms; median of %d runs per case\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), repeats);
  for (const auto& [rows, cols, out] : {std::tuple<std::size_t, std::size_t, std::size_t>{256, 64, 64},
                                        {4096, 64, 64}, {65536, 64, 64}, {262144, 128, 32}}) {
    bench_dense(rows, cols, out, repeats);
  }
  for (const auto& [nodes, batches] : {std::pair<std::size_t, std::size_t>{1024, 1}, {16384, 4}, {131072, 4}}) {
    bench_csr(nodes, 8, 16, batches, repeats);
  }
  return 0;
}
