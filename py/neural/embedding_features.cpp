// NeuralEmbeddingFeatures: one learned vector per id from NumPy ids and targets, rows of vectors
// for any ids (the table's fallback row for ids it does not hold), and the table as a checksummed
// file. The only neural class that reports use before a fit as RuntimeError.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <vantrel/neural/artifact/embedding_table.hpp>
#include <vantrel/neural/standalone/booster.hpp>
#include <vantrel/neural/trainer/embedding_trainer.hpp>

#include "neural/conversions.h"
#include "neural/neural.h"
#include "neural/standalone.h"

namespace vantrel::py::neural {
namespace embedding_features_binding {
namespace {

struct EmbeddingFeaturesState {
  std::optional<std::int64_t> random_state;  // as given; the trainer takes its 64-bit pattern
  std::string backend = "cpu";               // resolved by the trainer at each fit
  std::optional<engine::EmbeddingTable> table;
  std::uint64_t dim = 0;
  double support_prior_strength = 1.0;
  std::optional<std::uint8_t> parent_resolution;
  engine::ArtifactFallbackKind fallback = engine::GlobalMeanVector{};
};

EmbeddingFeaturesState make_features(std::uint64_t dim, std::string fallback, std::optional<std::int64_t> random_state,
                                     std::optional<std::uint8_t> parent_resolution, double support_prior_strength,
                                     std::string backend) {
  if (dim == 0) throw value_error_from_literal("dim must be positive");
  if (!(support_prior_strength > 0.0 && std::isfinite(support_prior_strength))) {
    throw value_error_from_literal("support_prior_strength must be positive and finite");
  }
  EmbeddingFeaturesState state;
  state.fallback = parse_embedding_fallback(fallback, parent_resolution);
  state.random_state = random_state;
  state.backend = std::move(backend);
  state.dim = dim;
  state.support_prior_strength = support_prior_strength;
  state.parent_resolution = parent_resolution;
  return state;
}

// Ids and targets copied with the lock held, targets rounded to single precision as the trainer
// takes them (a value beyond its range becomes infinite, which the trainer refuses).
struct Samples {
  std::vector<std::uint64_t> ids;
  std::vector<float> target;
};

Samples copy_samples(const NumpyU64Vector& ids, const NumpyF64Vector& target) {
  Samples samples;
  samples.ids = ArrayView<std::uint64_t>(ids).take();
  const ArrayView<double> values(target);
  const std::span<const double> source = values.values();
  samples.target.resize(source.size());  // one pass the compiler can widen, no growth checks
  std::transform(source.begin(), source.end(), samples.target.begin(),
                 [](double value) { return static_cast<float>(value); });
  return samples;
}

engine::EmbeddingTable train(const EmbeddingFeaturesState& self, const Samples& samples) {
  const std::optional<std::uint64_t> seed =
      self.random_state ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*self.random_state)) : std::nullopt;
  return engine::train_embedding_table(samples.ids, samples.target, self.dim, self.fallback, seed,
                                       self.support_prior_strength, self.backend);
}

// One row per id, in id order (duplicates repeated): the id's vector or the fallback row.
engine::EmbeddingBlock lookup(const engine::EmbeddingTable& table, std::span<const std::uint64_t> ids) {
  const std::size_t dim = table.dim();
  if (dim != 0 && ids.size() > std::vector<float>().max_size() / dim) throw std::bad_alloc();
  std::vector<float> values(ids.size() * dim);
  run_in_worker_pool(std::nullopt, [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size()), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const std::span<const float> row = engine::embedding_table_vector(table, ids[i]);
        std::copy(row.begin(), row.end(), values.begin() + static_cast<std::ptrdiff_t>(i * dim));
      }
    });
  });
  return engine::new_embedding_block("neural_embedding", dim, std::move(values));
}

Ref rows_of(const engine::EmbeddingBlock& block) {
  return float_rows(block.values.data(), block.values.size() / block.dim, block.dim);
}

void fit(EmbeddingFeaturesState& self, NumpyU64Vector ids, NumpyF64Vector target) {
  const Samples samples = copy_samples(ids, target);
  engine::EmbeddingTable table = without_gil([&] { return train(self, samples); });
  self.table = std::move(table);
}

Ref fit_transform(EmbeddingFeaturesState& self, NumpyU64Vector ids, NumpyF64Vector target) {
  const Samples samples = copy_samples(ids, target);
  auto [table, block] = without_gil([&] {
    engine::EmbeddingTable trained = train(self, samples);
    engine::EmbeddingBlock rows = lookup(trained, samples.ids);
    return std::pair(std::move(trained), std::move(rows));
  });
  self.table = std::move(table);
  return rows_of(block);
}

Ref transform(const EmbeddingFeaturesState& self, NumpyU64Vector ids) {
  if (!self.table) throw runtime_error_from_literal("transform called before fit or load");
  const std::vector<std::uint64_t> values = ArrayView<std::uint64_t>(ids).take();
  const engine::EmbeddingBlock block = without_gil([&] { return lookup(*self.table, values); });
  return rows_of(block);
}

// Written atomically: a failed export leaves the old file.
void export_table(const EmbeddingFeaturesState& self, std::string path) {
  if (!self.table) throw runtime_error_from_literal("export called before fit or load");
  without_gil([&] {
    const engine::EmbeddingTableArtifact artifact = engine::build_embedding_table_artifact(
        self.dim, engine::embedding_table_rows(*self.table), self.table->fallback());
    engine::write_embedding_table_file(path, artifact);
  });
}

// The file is checked (type, version, widths, unique ids, checksum) before the table is used.
EmbeddingFeaturesState from_artifact(std::string path) {
  engine::EmbeddingTable table =
      without_gil([&] { return engine::load_embedding_table(engine::read_embedding_table_file(path)); });
  EmbeddingFeaturesState state;
  state.dim = table.dim();
  state.fallback = table.fallback();
  if (const auto* parent = std::get_if<engine::ParentCell>(&state.fallback)) {
    state.parent_resolution = parent->parent_resolution;
  }
  state.table = std::move(table);
  return state;
}

std::vector<std::tuple<std::uint64_t, std::vector<float>>> artifact_rows(const EmbeddingFeaturesState& self) {
  if (!self.table) throw runtime_error_from_literal("artifact_rows called before fit or load");
  std::vector<std::tuple<std::uint64_t, std::vector<float>>> rows;
  rows.reserve(self.table->row_count());
  for (std::size_t i = 0; i < self.table->row_count(); ++i) {
    const std::span<const float> values = self.table->row(i);
    rows.emplace_back(self.table->ids()[i], std::vector<float>(values.begin(), values.end()));
  }
  return rows;
}

std::string fallback_name(const EmbeddingFeaturesState& self) { return embedding_fallback_name(self.fallback); }
bool is_fitted(const EmbeddingFeaturesState& self) { return self.table.has_value(); }

using S = EmbeddingFeaturesState;
const Class<S> features_class =
    Class<S>("NeuralEmbeddingFeatures")
        .constructor<&make_features>({arg("dim"), arg("fallback") = "global_mean_vector", arg("random_state") = none,
                                      arg("parent_resolution") = none, arg("support_prior_strength") = 1.0,
                                      arg("backend") = "cpu"})
        .method<&fit>("fit", {arg("ids"), arg("target")})
        .method<&fit_transform>("fit_transform", {arg("ids"), arg("target")})
        .method<&transform>("transform", {arg("ids")})
        .method<&export_table>("export", {arg("path")})
        .class_method<&from_artifact>("from_artifact", {arg("path")})
        .method<&artifact_rows>("artifact_rows")
        .getter<&S::dim>("dim")
        .getter<&fallback_name>("fallback")
        .getter<&S::random_state>("random_state")
        .getter<&S::parent_resolution>("parent_resolution")
        .getter<&S::support_prior_strength>("support_prior_strength")
        .getter<&is_fitted>("is_fitted");

}  // namespace
}  // namespace embedding_features_binding

const ClassDef& neural_embedding_features = embedding_features_binding::features_class;

}  // namespace vantrel::py::neural
