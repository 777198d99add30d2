// The methods every graph forecaster class shares, written once over the model record and the
// engine's operation: the long work (fit, forecast, score) runs without the interpreter lock;
// persistence keeps it, reading and writing through the engine's artifact functions, whose saves
// are atomic. Each class file instantiates these with its engine's functions, one line a method.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vantrel/geo_st/backend.hpp>
#include <vantrel/geo_st/frame.hpp>

#include "frame/frame.h"

namespace vantrel::py::geo_st {

using Rows = std::vector<std::vector<double>>;

// Replaces the fitted state in place; the engine leaves the model as it was when the fit fails.
template <class Model, void (*Fit)(Model&, const vantrel::geo_st::GraphTemporalFrame&)>
void fit(Model& model, const vantrel::geo_st::GraphTemporalFrame& frame) {
  without_gil([&] { Fit(model, frame); });
}

template <class Model, Rows (*Predict)(const Model&, std::uint64_t)>
Rows predict(const Model& model, std::uint64_t horizon) {
  return without_gil([&] { return Predict(model, horizon); });
}

template <class Model, double (*Score)(const Model&, const Rows&)>
double score(const Model& model, Rows actual) {
  return without_gil([&] { return Score(model, actual); });
}

template <class Model>
std::string backend(const Model& model) {
  return model.config.backend.selected;
}

template <class Model, void (*Save)(const Model&, const std::string&)>
void save(const Model& model, TextPath path) {
  Save(model, path.string());
}

template <class Model, Model (*Load)(const std::string&)>
Model load(TextPath path) {
  return Load(path.string());
}

template <class Model, Model (*Read)(std::string_view)>
Model from_json(std::string value) {
  return Read(value);
}

// The constructors' backend option: None and "cpu" select the CPU, other names are resolved for
// the model's operations before its options are checked.
template <std::size_t N>
vantrel::geo_st::ComputeBackendSelection resolve_backend(
    const std::optional<std::string>& backend, const std::array<accel::AcceleratorOperation, N>& operations) {
  std::optional<std::string_view> requested;
  if (backend) requested = *backend;
  return vantrel::geo_st::resolve_compute_backend(requested, operations);
}

}  // namespace vantrel::py::geo_st
