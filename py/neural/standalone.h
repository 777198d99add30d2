// What the standalone regressors and link predictors share: the booster settings from their
// constructor options, the optional id lists and dense columns as the engines take them, and the
// embedding fallback options of the id-embedding classes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/neural/artifact/embedding_table.hpp>
#include <vantrel/neural/standalone/booster.hpp>

#include "neural/conversions.h"

namespace vantrel::py::neural {

// The ensemble's settings; a backend of None is "cpu", any other text is kept as given for the
// boosting engine to resolve.
engine::StandaloneBoosterConfig booster_config(std::uint64_t n_estimators, double learning_rate,
                                               std::uint64_t max_depth, std::uint64_t min_samples_leaf,
                                               double min_gain, const std::optional<std::string>& backend);

// The ensemble's options after the encoder's, in this order, in every graph-embedding regressor.
std::vector<Arg> booster_arguments();

// Argument lists written once and joined into a signature.
template <class... Lists>
std::vector<Arg> joined(Lists... lists) {
  std::vector<Arg> all;
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

template <class T>
std::optional<std::span<const T>> optional_span(const std::optional<std::vector<T>>& values) {
  return values ? std::optional<std::span<const T>>(*values) : std::nullopt;
}

// The dense columns of a fit or prediction: None, the row table itself, or its rows apart when
// they differ in width (which the engine then names). Holds the values the engine's view reads.
class DenseColumns {
 public:
  explicit DenseColumns(std::optional<Rows<double>> rows);
  DenseColumns(const DenseColumns&) = delete;
  DenseColumns& operator=(const DenseColumns&) = delete;

  const std::optional<engine::DenseRows>& get() const { return view_; }

 private:
  std::optional<Rows<double>> rows_;
  std::vector<std::vector<double>> lists_;
  std::optional<engine::DenseRows> view_;
};

// A record's file written without the interpreter lock (atomically, by the engine) and read back
// the same way (checked before use, its stored backend resolved again on this machine).
template <class Record, auto Save>
void save_record_file(const Record& self, std::string path) {
  without_gil([&] { Save(self, path); });
}

template <auto Load>
auto load_record_file(std::string path) {
  return without_gil([&] { return Load(path); });
}

// "zero_vector", "global_mean_vector" or "parent_cell" (which needs a parent resolution), as the
// constructors of the id-embedding classes take them; a refusal is a plain ValueError.
engine::ArtifactFallbackKind parse_embedding_fallback(const std::string& fallback,
                                                      std::optional<std::uint8_t> parent_resolution);
std::string embedding_fallback_name(const engine::ArtifactFallbackKind& fallback);

}  // namespace vantrel::py::neural
