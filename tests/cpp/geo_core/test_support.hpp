#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/accel/backend.hpp"
#include "vantrel/core/error.hpp"
#include "vantrel/geo_core/coordinate_matrix.hpp"
#include "vantrel/geo_core/error.hpp"
#include "vantrel/geo_core/split_manifest.hpp"

namespace vantrel::geo_core::testing {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline CoordinateMatrix points(std::vector<double> x, std::vector<double> y) {
  return coordinate_matrix_new(std::move(x), std::move(y), std::nullopt, std::nullopt);
}

// The display text of the GeoCoreError a call throws, or "<no error>".
inline std::string geo_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const GeoCoreError& error) {
    return error.what();
  }
  return "<no error>";
}

// The InvalidInput message of the ModelError a call throws, or "<no error>".
inline std::string invalid_input(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ModelError& error) {
    EXPECT_EQ(error.kind(), core::ModelErrorKind::InvalidInput) << error.what();
    return error.message();
  }
  return "<no error>";
}

inline SplitMetadata metadata(std::uint64_t row_count) {
  return split_manifest_metadata_new("sha256:data", "EPSG:3857", "model-1", {{"vantrel", "0.1"}}, 7, row_count);
}

using Rows = std::vector<std::uint64_t>;

// (fold id, train, test) of every fold.
struct FoldView {
  std::string id;
  Rows train;
  Rows test;
  friend bool operator==(const FoldView&, const FoldView&) = default;
};

inline void PrintTo(const FoldView& f, std::ostream* os) {
  *os << f.id << " train[";
  for (auto r : f.train) *os << r << ' ';
  *os << "] test[";
  for (auto r : f.test) *os << r << ' ';
  *os << ']';
}

inline std::vector<FoldView> folds_of(const SplitManifest& manifest) {
  std::vector<FoldView> out;
  for (const auto& f : manifest.folds) out.push_back(FoldView{f.fold_id, f.train_indices, f.test_indices});
  return out;
}

inline bool webgpu_available() {
  const auto names = accel::list_available_backends();
  return std::find(names.begin(), names.end(), "webgpu") != names.end();
}

}  // namespace vantrel::geo_core::testing
