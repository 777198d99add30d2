// NBeatsForecaster and NHiTSForecaster: one tanh hidden layer on a standardised window of past
// values (N-HiTS on a pooled window), forecasting recursively. The backend is resolved for both
// operations the networks use before any option is checked.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <vantrel/neural/forecasting/nbeats.hpp>
#include <vantrel/neural/forecasting/nhits.hpp>

#include "neural/conversions.h"
#include "neural/forecaster_methods.h"
#include "neural/neural.h"

namespace vantrel::py::neural {
namespace {

accel::BackendSelection block_backend(const std::optional<std::string>& backend) {
  static constexpr std::array<accel::AcceleratorOperation, 2> operations{
      accel::AcceleratorOperation::TanhMlpTraining, accel::AcceleratorOperation::Dense};
  return select_for(backend, operations);
}

engine::NBeatsForecaster make_nbeats(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs,
                                     double learning_rate, std::optional<std::string> backend) {
  return engine::NBeatsForecaster(
      engine::NBeatsConfig{block_backend(backend), input_size, hidden_size, epochs, learning_rate});
}

engine::NHiTSForecaster make_nhits(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs,
                                   double learning_rate, std::uint64_t pooling_size,
                                   std::optional<std::string> backend) {
  return engine::NHiTSForecaster(
      engine::NHiTSConfig{block_backend(backend), input_size, hidden_size, epochs, learning_rate, pooling_size});
}

using B = engine::NBeatsForecaster;
const Class<B> nbeats_class =
    Class<B>("NBeatsForecaster")
        .constructor<&make_nbeats>({arg("input_size") = 8, arg("hidden_size") = 16, arg("epochs") = 80,
                                    arg("learning_rate") = 0.01, arg("backend") = none})
        .method<&fit<B>>("fit", {arg("frame")})
        .method<&predict<B>>("predict", {arg("horizon")})
        .method<&metadata_json<B>>("metadata_json");

using H = engine::NHiTSForecaster;
const Class<H> nhits_class =
    Class<H>("NHiTSForecaster")
        .constructor<&make_nhits>({arg("input_size") = 12, arg("hidden_size") = 16, arg("epochs") = 80,
                                   arg("learning_rate") = 0.01, arg("pooling_size") = 2, arg("backend") = none})
        .method<&fit<H>>("fit", {arg("frame")})
        .method<&predict<H>>("predict", {arg("horizon")})
        .method<&metadata_json<H>>("metadata_json");

}  // namespace

const ClassDef& nbeats_forecaster = nbeats_class;
const ClassDef& nhits_forecaster = nhits_class;

}  // namespace vantrel::py::neural
