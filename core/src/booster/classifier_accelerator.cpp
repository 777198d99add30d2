// The classifier's calls into the compute accelerator: the row softmax and the dense layer.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "booster/classifier_accelerator.hpp"
#include "vantrel/core/booster/classifier.hpp"
#include "vantrel/core/error.hpp"

#if VANTREL_CORE_HAS_ACCELERATOR
#include "vantrel/accel/error.hpp"
#include "vantrel/accel/operations.hpp"
#endif

namespace vantrel::core {

namespace {

// rows x width > 16383, an overflowing product counting as larger.
bool exceeds_cpu_limit(std::size_t rows, std::size_t width) {
  if (width != 0 && rows > std::numeric_limits<std::size_t>::max() / width) return true;
  return rows * width > 16383;
}

}  // namespace

std::optional<std::vector<float>> accelerated_row_softmax(const BackendSelection& selection,
                                                          std::span<const double> raw, std::size_t rows,
                                                          std::size_t width) {
  if (selection.selected == "cpu" || !exceeds_cpu_limit(rows, width)) return std::nullopt;
  std::vector<std::uint32_t> offsets(rows + 1);
  for (std::size_t r = 0; r <= rows; ++r) {
    const unsigned __int128 offset = static_cast<unsigned __int128>(r) * width;
    if (offset > std::numeric_limits<std::uint32_t>::max()) {
      throw_invalid_input("classifier softmax tensor exceeds u32 indexing");
    }
    offsets[r] = static_cast<std::uint32_t>(offset);
  }
  std::vector<float> logits(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) logits[i] = static_cast<float>(raw[i]);
#if VANTREL_CORE_HAS_ACCELERATOR
  try {
    return accel::accelerator_csr_row_softmax(selection, offsets, logits);
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_input(error.message());
  }
#else
  throw_invalid_input("requested backend is not available in this build");
#endif
}

namespace classifier_bridge {

accel::Matrix<float> dense_layer(const BackendSelection& selection, accel::MatrixView<float> rows,
                                 std::span<const float> weights, std::span<const float> biases) {
#if VANTREL_CORE_HAS_ACCELERATOR
  try {
    return accel::accelerator_dense_layer(selection, rows, weights, biases);
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_input(error.message());
  }
#else
  (void)selection;
  (void)rows;
  (void)weights;
  (void)biases;
  throw_invalid_input("requested backend is not available in this build");
#endif
}

std::vector<double> pair_scores(const BackendSelection& selection, accel::MatrixView<float> embeddings,
                                std::span<const std::pair<std::size_t, std::size_t>> pairs) {
#if VANTREL_CORE_HAS_ACCELERATOR
  try {
    return accel::accelerator_pair_scores(selection, embeddings, pairs);
  } catch (const accel::AcceleratorError& error) {
    throw_invalid_input(error.message());
  }
#else
  (void)selection;
  (void)embeddings;
  (void)pairs;
  throw_invalid_input("requested backend is not available in this build");
#endif
}

}  // namespace classifier_bridge

}  // namespace vantrel::core
