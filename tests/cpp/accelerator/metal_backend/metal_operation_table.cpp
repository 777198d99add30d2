#include "metal_operation_table.hpp"

#include <cstdint>

#include "vantrel/accel/kernels.hpp"

namespace vantrel::accel::metal::testing {
namespace {

MetalOperationCase named(std::string name, std::function<void()> run, std::string function) {
  return {name, std::move(run), function, function, "failed to compile Metal kernel " + function + ": ",
          "failed to load Metal kernel " + function + ": ",
          "failed to create Metal pipeline " + function + ": "};
}

MetalOperationCase family(std::string name, std::function<void()> run, std::string function,
                          const std::string& family_name) {
  return {name, std::move(run), function, function,
          "failed to compile Metal " + family_name + " kernel: ",
          "failed to load Metal " + family_name + " kernel: ",
          "failed to create Metal " + family_name + " pipeline: "};
}

const std::vector<std::uint32_t> indptr = {0, 1, 2};
const std::vector<std::uint32_t> indices = {1, 0};
const std::vector<float> edge_values = {0.5f, 2.0f};

ScalarGraphNodes small_graph() {
  static const std::vector<float> values = {1, 2, 0};
  static const std::vector<std::uint8_t> opcodes = {1, 0, 3};
  static const std::vector<std::uint32_t> left = {0, 0, 0};
  static const std::vector<std::uint32_t> right = {0, 0, 1};
  return {values, opcodes, left, right};
}

}  // namespace

std::vector<MetalOperationCase> metal_operation_cases() {
  std::vector<MetalOperationCase> cases;
  cases.push_back(family(
      "dense layer",
      [] { metal::dense_layer(std::vector<float>{1, 2}, 1, 2, std::vector<float>{1, 1}, std::vector<float>{0}); },
      "dense_layer_f32", "dense layer"));
  cases.push_back(family(
      "affine scores",
      [] {
        metal::affine_scores(std::vector<double>{1}, 1, 1, std::vector<double>{0},
                             std::vector<double>{1}, std::vector<double>{0});
      },
      "affine_scores_f32", "affine"));
  cases.push_back(family(
      "pair scores",
      [] { metal::pair_scores(std::vector<float>{1, 2}, 2, 1, std::vector<NodePair>{{0, 1}}); },
      "pair_sigmoid_scores_f32", "pair scoring"));
  cases.push_back(named(
      "csr diffusion", [] { metal::csr_diffusion(indptr, indices, edge_values, 1, edge_values); },
      "csr_diffusion_f32"));
  MetalOperationCase backward = named(
      "csr diffusion backward",
      [] { metal::csr_diffusion_backward(indptr, indices, edge_values, 1, edge_values, edge_values); },
      "csr_edge_grad_f32");
  // The value gradients come from a diffusion launch, which compiles first.
  backward.compiled_function = "csr_diffusion_f32";
  backward.compile_prefix = "failed to compile Metal kernel csr_diffusion_f32: ";
  cases.push_back(backward);
  cases.push_back(named("csr row softmax", [] { metal::csr_row_softmax(indptr, edge_values); },
                        "csr_softmax"));
  cases.push_back(named(
      "csr row softmax backward",
      [] { metal::csr_row_softmax_backward(indptr, edge_values, edge_values); },
      "csr_softmax_backward"));
  cases.push_back(named(
      "adamw",
      [] {
        std::vector<float> p = {1}, m = {0}, v = {0};
        metal::adamw(p, m, v, std::vector<float>{1}, 0.1f, 0.0f, 1);
      },
      "adamw"));
  cases.push_back(named(
      "layer norm",
      [] { metal::layer_norm(std::vector<float>{1, 2}, 1, 2, std::vector<float>{1, 1}, std::vector<float>{0, 0}); },
      "layer_norm"));
  cases.push_back(family(
      "tanh-MLP training",
      [] {
        std::vector<float> parameters(4, 0.1f);
        metal::train_tanh_mlp(std::vector<float>{1}, 1, 1, std::vector<float>{1}, 1, 0.1f, 1,
                              parameters);
      },
      "train_tanh_mlp_f32", "tanh-MLP training"));
  cases.push_back({"dispatch check",
                   [] { metal::dispatch_report({"metal", "metal", {"cpu", "metal"}}, 3); },
                   "vector_add_f32", "vector_add_f32", "failed to compile Metal kernel: ",
                   "failed to load Metal kernel: ", "failed to create Metal pipeline: "});
  cases.push_back({"scalar graph", [] { metal::scalar_graph(small_graph()); },
                   "evaluate_scalar_graph_f32", "evaluate_scalar_graph_f32",
                   "failed to compile Metal scalar-graph kernel: ", "", ""});
  cases.push_back({"scalar graph training",
                   [] {
                     static const std::vector<std::uint32_t> slots = {0, 0, 0};
                     std::vector<float> p = {1}, m = {0}, v = {0};
                     metal::scalar_graph_train_step(small_graph(), {slots, 2, p, m, v, 0.1f, 0.0f, 1});
                   },
                   "evaluate_scalar_graph_f32", "backward_scalar_graph_f32",
                   "failed to compile Metal scalar-graph training kernels: ", "", ""});
  return cases;
}

}  // namespace vantrel::accel::metal::testing
