#include "emulated_kernels.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace vantrel::accel::metal::testing {
namespace msl {

// Just enough of the Metal Shading Language's types and functions for the kernel texts. The
// functions live in this namespace so that unqualified calls inside the kernels find them
// before the C library's overloads.
using uint = std::uint32_t;
using uchar = std::uint8_t;
struct uint2 {
  uint x;
  uint y;
};
using atomic_uint = std::atomic<std::uint32_t>;
static_assert(sizeof(atomic_uint) == sizeof(std::uint32_t));
inline constexpr std::memory_order memory_order_relaxed = std::memory_order_relaxed;

inline float exp(float v) { return std::exp(v); }
inline float tanh(float v) { return std::tanh(v); }
inline float sqrt(float v) { return std::sqrt(v); }
inline float rsqrt(float v) { return 1.0f / std::sqrt(v); }
inline float sin(float v) { return std::sin(v); }
inline float cos(float v) { return std::cos(v); }
inline float fmax(float a, float b) { return std::fmax(a, b); }

template <class To, class From>
To as_type(From value) {
  return std::bit_cast<To>(value);
}

inline uint atomic_load_explicit(atomic_uint* cell, std::memory_order order) {
  return cell->load(order);
}

inline bool atomic_compare_exchange_weak_explicit(atomic_uint* cell, uint* expected, uint desired,
                                                  std::memory_order success,
                                                  std::memory_order failure) {
  return cell->compare_exchange_weak(*expected, desired, success, failure);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#define kernel
#define device
#define constant
#define VANTREL_MSL(...) __VA_ARGS__
#include "metal_backend/msl/dense_layer.msl.inc"
#include "metal_backend/msl/affine_scores.msl.inc"
#include "metal_backend/msl/pair_scores.msl.inc"
#include "metal_backend/msl/csr_diffusion.msl.inc"
#include "metal_backend/msl/csr_edge_grad.msl.inc"
#include "metal_backend/msl/csr_softmax.msl.inc"
#include "metal_backend/msl/csr_softmax_backward.msl.inc"
#include "metal_backend/msl/layer_norm.msl.inc"
#include "metal_backend/msl/adamw.msl.inc"
#include "metal_backend/msl/tanh_mlp.msl.inc"
#include "metal_backend/msl/vector_add.msl.inc"
#include "metal_backend/msl/scalar_graph_evaluate.msl.inc"
#include "metal_backend/msl/scalar_graph_training.msl.inc"
#undef VANTREL_MSL
#undef constant
#undef device
#undef kernel
#pragma GCC diagnostic pop

}  // namespace msl

namespace {

std::byte* argument_address(const std::vector<BoundArgument>& arguments, std::size_t index,
                            std::size_t size) {
  if (index >= arguments.size() || arguments[index].base == nullptr) {
    throw std::logic_error("kernel argument " + std::to_string(index) + " is not bound");
  }
  const BoundArgument& argument = arguments[index];
  if (argument.offset + size > argument.length) {
    throw std::logic_error("kernel argument " + std::to_string(index) +
                           " is bound past the end of its buffer");
  }
  return argument.base + argument.offset;
}

template <class T>
struct Argument;

template <class T>
struct Argument<T*> {
  static T* get(const std::vector<BoundArgument>& arguments, std::size_t index) {
    return reinterpret_cast<T*>(argument_address(arguments, index, 1));
  }
};

template <class T>
struct Argument<T&> {
  static T& get(const std::vector<BoundArgument>& arguments, std::size_t index) {
    return *reinterpret_cast<T*>(argument_address(arguments, index, sizeof(T)));
  }
};

template <class T>
T position(std::size_t x, std::size_t y);
template <>
msl::uint position<msl::uint>(std::size_t x, std::size_t) {
  return static_cast<msl::uint>(x);
}
template <>
msl::uint2 position<msl::uint2>(std::size_t x, std::size_t y) {
  return {static_cast<msl::uint>(x), static_cast<msl::uint>(y)};
}

template <class... P, std::size_t... I>
void call(void (*function)(P...), const std::vector<BoundArgument>& arguments, std::size_t x,
          std::size_t y, std::index_sequence<I...>) {
  using Parameters = std::tuple<P...>;
  using Position = std::tuple_element_t<sizeof...(P) - 1, Parameters>;
  function(Argument<std::tuple_element_t<I, Parameters>>::get(arguments, I)...,
           position<Position>(x, y));
}

template <class... P>
constexpr std::size_t arity(void (*)(P...)) {
  return sizeof...(P);
}

template <auto Function>
void run(const std::vector<BoundArgument>& arguments, std::size_t x, std::size_t y) {
  call(Function, arguments, x, y, std::make_index_sequence<arity(Function) - 1>{});
}

struct Entry {
  std::string_view name;
  EmulatedKernel kernel;
};

constexpr Entry kernels[] = {
    {"dense_layer_f32", run<msl::dense_layer_f32>},
    {"affine_scores_f32", run<msl::affine_scores_f32>},
    {"pair_sigmoid_scores_f32", run<msl::pair_sigmoid_scores_f32>},
    {"csr_diffusion_f32", run<msl::csr_diffusion_f32>},
    {"csr_edge_grad_f32", run<msl::csr_edge_grad_f32>},
    {"csr_softmax", run<msl::csr_softmax>},
    {"csr_softmax_backward", run<msl::csr_softmax_backward>},
    {"layer_norm", run<msl::layer_norm>},
    {"adamw", run<msl::adamw>},
    {"train_tanh_mlp_f32", run<msl::train_tanh_mlp_f32>},
    {"vector_add_f32", run<msl::vector_add_f32>},
    {"evaluate_scalar_graph_f32", run<msl::evaluate_scalar_graph_f32>},
    {"backward_scalar_graph_f32", run<msl::backward_scalar_graph_f32>},
    {"gather_parameter_gradients_f32", run<msl::gather_parameter_gradients_f32>},
    {"adamw_scalar_graph_f32", run<msl::adamw_scalar_graph_f32>},
};

}  // namespace

EmulatedKernel find_emulated_kernel(std::string_view function_name) {
  for (const Entry& entry : kernels) {
    if (entry.name == function_name) return entry.kernel;
  }
  return nullptr;
}

}  // namespace vantrel::accel::metal::testing
