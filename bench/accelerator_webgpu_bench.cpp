// CPU against WebGPU for every accelerator kernel, at ordinary sizes and at sizes whose loops run
// past 65,535 steps in one invocation (one CSR row, one input width or one training run that long).
//
//   bench_accelerator_webgpu [repeats] [case prefix ...]
//
// Each case runs once to warm up (the first WebGPU call also creates the device), then `repeats`
// times (default 5); the median wall time of each backend is printed with the largest difference
// between their results relative to the largest CPU magnitude (single precision: about 1e-6; a
// result the device cut short shows as a large difference). Cases whose name starts with one of
// the given prefixes run, all of them without prefixes. The wgpu-native library is the one of the
// Python environment the build was configured with, unless VANTREL_WGPU_LIBRARY names another.
// Built with the C++ tests (target bench_accelerator_webgpu), never run by ctest.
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

std::vector<float> random_floats(std::size_t n, std::uint32_t seed, float low = -1.0f, float high = 1.0f) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> dist(low, high);
  std::vector<float> values(n);
  for (auto& v : values) v = dist(engine);
  return values;
}

std::vector<double> random_doubles(std::size_t n, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> values(n);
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

template <typename A, typename B>
double relative_difference(const std::vector<A>& gpu, const std::vector<B>& cpu) {
  if (gpu.size() != cpu.size()) return INFINITY;
  double worst = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(gpu[i]) - static_cast<double>(cpu[i])));
    scale = std::max(scale, std::abs(static_cast<double>(cpu[i])));
  }
  return scale > 0.0 ? worst / scale : worst;
}

struct Options {
  int repeats = 5;
  std::vector<std::string> prefixes;

  bool wanted(const std::string& name) const {
    if (prefixes.empty()) return true;
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; });
  }
};

// Times both backends on one case; `compare` reads the results the last runs left behind.
void run_case(const Options& options, const std::string& name, const std::function<void()>& run_cpu,
              const std::function<void()>& run_gpu, const std::function<double()>& compare) {
  if (!options.wanted(name)) return;
  run_cpu();
  run_gpu();
  const double cpu_ms = median_ms(run_cpu, options.repeats);
  const double gpu_ms = median_ms(run_gpu, options.repeats);
  std::printf("%-52s cpu %10.3f ms   webgpu %10.3f ms   speed-up %7.2fx   rel diff %.2e\n", name.c_str(), cpu_ms,
              gpu_ms, cpu_ms / gpu_ms, compare());
  std::fflush(stdout);
}

std::string shape(std::size_t a, std::size_t b) { return std::to_string(a) + "x" + std::to_string(b); }

void bench_dense(const Options& options, std::size_t rows, std::size_t cols, std::size_t out) {
  const auto features = random_floats(rows * cols, 1);
  const auto weights = random_floats(cols * out, 2);
  const auto biases = random_floats(out, 3);
  std::vector<float> c, g;
  run_case(
      options, "dense " + shape(rows, cols) + " -> " + std::to_string(out),
      [&] { c = cpu::dense_layer(features, rows, cols, weights, biases); },
      [&] { g = webgpu::dense_layer(features, rows, cols, weights, biases); },
      [&] { return relative_difference(g, c); });
}

void bench_affine(const Options& options, std::size_t rows, std::size_t cols) {
  const auto features = random_doubles(rows * cols, 11);
  const auto means = random_doubles(cols, 12);
  const auto weights = random_doubles(cols, 13);
  const auto intercepts = random_doubles(rows, 14);
  std::vector<double> c, g;
  run_case(
      options, "affine " + shape(rows, cols),
      [&] { c = cpu::affine_scores(features, rows, cols, means, weights, intercepts); },
      [&] { g = webgpu::affine_scores(features, rows, cols, means, weights, intercepts); },
      [&] { return relative_difference(g, c); });
}

void bench_pairs(const Options& options, std::size_t nodes, std::size_t dim, std::size_t count) {
  const auto embeddings = random_floats(nodes * dim, 21, -0.05f, 0.05f);
  std::mt19937 engine(22);
  std::uniform_int_distribution<std::size_t> node(0, nodes - 1);
  std::vector<NodePair> pairs(count);
  for (auto& pair : pairs) pair = {node(engine), node(engine)};
  std::vector<double> c, g;
  run_case(
      options, "pair scores " + std::to_string(count) + " pairs, dim " + std::to_string(dim),
      [&] { c = cpu::pair_scores(embeddings, nodes, dim, pairs); },
      [&] { g = webgpu::pair_scores(embeddings, nodes, dim, pairs); }, [&] { return relative_difference(g, c); });
}

struct Csr {
  std::vector<std::uint32_t> indptr{0};
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

// `nodes` rows of `degree` random sources each; with `hub`, row 0 instead takes an edge from
// every node and `hub` more.
Csr make_csr(std::size_t nodes, std::size_t degree, std::size_t hub = 0) {
  std::mt19937 engine(4);
  std::uniform_int_distribution<std::uint32_t> source(0, static_cast<std::uint32_t>(nodes - 1));
  Csr csr;
  for (std::size_t n = 0; n < nodes; ++n) {
    const std::size_t count = (hub > 0 && n == 0) ? hub : degree;
    for (std::size_t k = 0; k < count; ++k) csr.indices.push_back(source(engine));
    csr.indptr.push_back(static_cast<std::uint32_t>(csr.indices.size()));
  }
  csr.weights = random_floats(csr.indices.size(), 5, 0.0f, 1.0f);
  return csr;
}

std::string csr_name(const char* kernel, std::size_t nodes, std::size_t degree, std::size_t hub) {
  std::string name = std::string(kernel) + " " + std::to_string(nodes) + " nodes x" + std::to_string(degree);
  if (hub > 0) name += ", hub row " + std::to_string(hub);
  return name;
}

void bench_csr(const Options& options, std::size_t nodes, std::size_t degree, std::size_t hub, std::size_t channels,
               std::size_t batches) {
  const Csr csr = make_csr(nodes, degree, hub);
  const auto values = random_floats(batches * nodes * channels, 6);
  const std::string suffix = ", " + std::to_string(channels) + " ch, " + std::to_string(batches) + " b";
  std::vector<float> c, g;
  run_case(
      options, csr_name("csr diffusion", nodes, degree, hub) + suffix,
      [&] { c = cpu::csr_diffusion(csr.indptr, csr.indices, csr.weights, channels, values); },
      [&] { g = webgpu::csr_diffusion(csr.indptr, csr.indices, csr.weights, channels, values); },
      [&] { return relative_difference(g, c); });
}

void bench_csr_backward(const Options& options, std::size_t nodes, std::size_t degree, std::size_t hub,
                        std::size_t channels, std::size_t batches) {
  const Csr csr = make_csr(nodes, degree, hub);
  const auto values = random_floats(batches * nodes * channels, 7);
  const auto gradient = random_floats(values.size(), 8);
  const std::string suffix = ", " + std::to_string(channels) + " ch, " + std::to_string(batches) + " b";
  CsrDiffusionGradients c, g;
  run_case(
      options, csr_name("csr backward", nodes, degree, hub) + suffix,
      [&] { c = cpu::csr_diffusion_backward(csr.indptr, csr.indices, csr.weights, channels, values, gradient); },
      [&] { g = webgpu::csr_diffusion_backward(csr.indptr, csr.indices, csr.weights, channels, values, gradient); },
      [&] {
        return std::max(relative_difference(g.value_gradient, c.value_gradient),
                        relative_difference(g.weight_gradient, c.weight_gradient));
      });
}

void bench_softmax(const Options& options, std::size_t nodes, std::size_t degree, std::size_t hub) {
  const Csr csr = make_csr(nodes, degree, hub);
  const auto logits = random_floats(csr.indices.size(), 9, -5.0f, 5.0f);
  const auto gradient = random_floats(csr.indices.size(), 10);
  const auto probabilities = cpu::csr_row_softmax(csr.indptr, logits);
  std::vector<float> c, g;
  run_case(
      options, csr_name("row softmax", nodes, degree, hub), [&] { c = cpu::csr_row_softmax(csr.indptr, logits); },
      [&] { g = webgpu::csr_row_softmax(csr.indptr, logits); }, [&] { return relative_difference(g, c); });
  run_case(
      options, csr_name("row softmax backward", nodes, degree, hub),
      [&] { c = cpu::csr_row_softmax_backward(csr.indptr, probabilities, gradient); },
      [&] { g = webgpu::csr_row_softmax_backward(csr.indptr, probabilities, gradient); },
      [&] { return relative_difference(g, c); });
}

void bench_layer_norm(const Options& options, std::size_t rows, std::size_t width) {
  const auto input = random_floats(rows * width, 31, -3.0f, 3.0f);
  const auto gamma = random_floats(width, 32);
  const auto beta = random_floats(width, 33);
  std::vector<float> c, g;
  run_case(
      options, "layer norm " + shape(rows, width), [&] { c = cpu::layer_norm(input, rows, width, gamma, beta); },
      [&] { g = webgpu::layer_norm(input, rows, width, gamma, beta); }, [&] { return relative_difference(g, c); });
}

void bench_adamw(const Options& options, std::size_t len) {
  const auto p0 = random_floats(len, 41);
  const auto m0 = random_floats(len, 42, -0.1f, 0.1f);
  const auto v0 = random_floats(len, 43, 0.0f, 0.1f);
  const auto g = random_floats(len, 44);
  std::vector<float> pc, mc, vc, pg, mg, vg;
  run_case(
      options, "adamw " + std::to_string(len),
      [&] {
        pc = p0, mc = m0, vc = v0;
        cpu::adamw(pc, mc, vc, g, 0.01f, 0.1f, 3);
      },
      [&] {
        pg = p0, mg = m0, vg = v0;
        webgpu::adamw(pg, mg, vg, g, 0.01f, 0.1f, 3);
      },
      [&] { return relative_difference(pg, pc); });
}

void bench_tanh_mlp(const Options& options, std::size_t rows, std::size_t inputs, std::size_t hidden,
                    std::size_t epochs) {
  const auto x = random_floats(rows * inputs, 51);
  const auto t = random_floats(rows, 52);
  const auto p0 = random_floats(hidden * inputs + 2 * hidden + 1, 53, -0.3f, 0.3f);
  std::vector<float> pc, pg;
  run_case(
      options,
      "tanh mlp " + std::to_string(rows) + " rows x" + std::to_string(inputs) + ", hidden " +
          std::to_string(hidden) + ", " + std::to_string(epochs) + " epochs",
      [&] {
        pc = p0;
        cpu::train_tanh_mlp(x, rows, inputs, t, hidden, 0.01f, epochs, pc);
      },
      [&] {
        pg = p0;
        webgpu::train_tanh_mlp(x, rows, inputs, t, hidden, 0.01f, epochs, pg);
      },
      [&] { return relative_difference(pg, pc); });
}

// Leaves, their tanh, then pairwise sums down to one root (the last node).
struct Tree {
  std::vector<float> values;
  std::vector<std::uint8_t> opcodes;
  std::vector<std::uint32_t> left, right, slots;

  ScalarGraphNodes nodes() const { return {values, opcodes, left, right}; }
};

Tree make_tree(std::size_t leaves, std::uint8_t leaf_opcode) {
  Tree tree;
  tree.values = random_floats(leaves, 61);
  tree.opcodes.assign(leaves, leaf_opcode);
  tree.left.assign(leaves, 0);
  tree.right.assign(leaves, 0);
  for (std::size_t i = 0; i < leaves; ++i) tree.slots.push_back(static_cast<std::uint32_t>(i));
  auto push = [&](std::uint8_t opcode, std::size_t l, std::size_t r) {
    tree.values.push_back(0.0f);
    tree.opcodes.push_back(opcode);
    tree.left.push_back(static_cast<std::uint32_t>(l));
    tree.right.push_back(static_cast<std::uint32_t>(r));
    tree.slots.push_back(0);
  };
  for (std::size_t i = 0; i < leaves; ++i) push(5, i, 0);
  std::size_t start = leaves, width = leaves;
  while (width > 1) {
    for (std::size_t k = 0; k < width / 2; ++k) push(2, start + 2 * k, start + 2 * k + 1);
    start = tree.values.size() - width / 2;
    width /= 2;
  }
  return tree;
}

void bench_scalar_graph(const Options& options, std::size_t leaves) {
  const Tree constants = make_tree(leaves, 0);
  std::vector<float> c, g;
  run_case(
      options, "scalar graph " + std::to_string(constants.values.size()) + " nodes",
      [&] { c = cpu::scalar_graph(constants.nodes()); }, [&] { g = webgpu::scalar_graph(constants.nodes()); },
      [&] { return relative_difference(g, c); });

  const Tree parameters = make_tree(leaves, 1);
  const auto p0 = random_floats(leaves, 62);
  std::vector<float> pc, pg, mc, mg, vc, vg;
  auto step = [&](auto train, std::vector<float>& p, std::vector<float>& m, std::vector<float>& v) {
    p = p0;
    m.assign(leaves, 0.0f);
    v.assign(leaves, 0.0f);
    train(parameters.nodes(), ScalarGraphTrainingState{parameters.slots, parameters.values.size() - 1, p, m, v,
                                                       0.05f, 0.0f, 1});
  };
  run_case(
      options, "scalar graph train step " + std::to_string(parameters.values.size()) + " nodes",
      [&] { step(cpu::scalar_graph_train_step, pc, mc, vc); },
      [&] { step(webgpu::scalar_graph_train_step, pg, mg, vg); }, [&] { return relative_difference(pg, pc); });
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc > 1) options.repeats = std::max(1, std::atoi(argv[1]));
  for (int a = 2; a < argc; ++a) options.prefixes.emplace_back(argv[a]);
  const auto start = std::chrono::steady_clock::now();
  if (!webgpu::device_available()) {
    std::printf("WebGPU is not available (no wgpu-native library or no adapter); nothing to compare\n");
    return 1;
  }
  webgpu::dispatch_report(BackendSelection{"webgpu", "webgpu", {"cpu", "webgpu"}}, 1);
  std::printf("device creation and first kernel: %.1f ms; median of %d runs per case\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
              options.repeats);
  // Ordinary sizes: every loop of one invocation well below 65,535 steps.
  for (const auto& [rows, cols, out] : {std::tuple<std::size_t, std::size_t, std::size_t>{256, 64, 64},
                                        {4096, 64, 64}, {65536, 64, 64}, {262144, 128, 32}}) {
    bench_dense(options, rows, cols, out);
  }
  for (const auto& [nodes, batches] : {std::pair<std::size_t, std::size_t>{1024, 1}, {16384, 4}, {131072, 4}}) {
    bench_csr(options, nodes, 8, 0, 16, batches);
  }
  bench_csr_backward(options, 1024, 8, 0, 4, 1);
  bench_softmax(options, 65536, 8, 0);
  bench_affine(options, 65536, 64);
  bench_pairs(options, 4096, 64, 65536);
  bench_layer_norm(options, 4096, 64);
  bench_adamw(options, 1000000);
  bench_tanh_mlp(options, 100, 2, 8, 10);
  bench_scalar_graph(options, 16384);
  // Long loops: one row, one width or one training run past 65,535 steps.
  bench_dense(options, 8, 70001, 8);
  bench_affine(options, 64, 70001);
  bench_pairs(options, 64, 70001, 64);
  bench_csr(options, 70001, 1, 70001, 1, 1);
  bench_csr_backward(options, 70001, 1, 70001, 1, 1);
  bench_softmax(options, 70001, 1, 70001);
  bench_layer_norm(options, 1, 70001);
  bench_tanh_mlp(options, 70000, 2, 8, 1);
  bench_tanh_mlp(options, 100, 2, 8, 200);
  return 0;
}
