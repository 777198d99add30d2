// RollingOriginSplitter and ForecastFold: the rolling-origin design that cuts a forecast frame into
// training and validation folds, and the read-only folds it returns.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/forecasting/splitters.hpp>

#include "forecasting/conversions.h"
#include "forecasting/forecasting.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {
namespace {

namespace engine = ::vantrel::forecasting;
using engine::ForecastFold;
using engine::RollingOriginSplitter;

// Checked before the settings, and refused without the engine's prefix.
engine::RollingWindow window_of(const std::string& text) {
  if (text == "expanding") return engine::RollingWindow::Expanding;
  if (text == "sliding") return engine::RollingWindow::Sliding;
  throw value_error_from_literal("forecast window must be 'expanding' or 'sliding'");
}

RollingOriginSplitter make_splitter(std::uint64_t horizon, std::uint64_t step, std::uint64_t min_train_size,
                                    std::optional<std::uint64_t> max_train_size,
                                    std::optional<std::uint64_t> n_splits, std::string window) {
  const engine::RollingWindow parsed = window_of(window);
  return engine::rolling_origin_splitter_new(horizon, step, min_train_size, max_train_size, n_splits, parsed);
}

RollingOriginSplitter expanding(std::uint64_t horizon, std::uint64_t min_train_size) {
  return engine::rolling_origin_splitter_expanding(horizon, min_train_size);
}

RollingOriginSplitter sliding(std::uint64_t horizon, std::uint64_t min_train_size, std::uint64_t max_train_size) {
  return engine::rolling_origin_splitter_sliding(horizon, min_train_size, max_train_size);
}

std::string window(const RollingOriginSplitter& splitter) {
  return std::string(engine::rolling_window_name(splitter.window()));
}

std::vector<ForecastFold> split(const RollingOriginSplitter& splitter, const engine::ForecastFrame& frame) {
  return without_gil([&] { return engine::rolling_origin_split(splitter, frame); });
}

std::uint64_t n_splits_for_frame(const RollingOriginSplitter& splitter, const engine::ForecastFrame& frame) {
  return without_gil([&] { return engine::rolling_origin_split(splitter, frame).size(); });
}

const Class<RollingOriginSplitter> splitter_class =
    Class<RollingOriginSplitter>("RollingOriginSplitter")
        .constructor<&make_splitter>({arg("horizon"), arg("step") = 1, arg("min_train_size") = 1,
                                      arg("max_train_size") = none, arg("n_splits") = none,
                                      arg("window") = "expanding"})
        .static_method<&expanding>("expanding", {arg("horizon"), arg("min_train_size")})
        .static_method<&sliding>("sliding", {arg("horizon"), arg("min_train_size"), arg("max_train_size")})
        .method<&split>("split", {arg("frame")})
        .method<&n_splits_for_frame>("n_splits_for_frame", {arg("frame")})
        .getter<&RollingOriginSplitter::horizon>("horizon")
        .getter<&RollingOriginSplitter::step>("step")
        .getter<&RollingOriginSplitter::min_train_size>("min_train_size")
        .getter<&RollingOriginSplitter::max_train_size>("max_train_size")
        .getter<&RollingOriginSplitter::n_splits>("n_splits")
        .getter<&window>("window");

std::string train_start(const ForecastFold& fold) { return format_timestamp_iso(fold.train_start); }
std::string train_end(const ForecastFold& fold) { return format_timestamp_iso(fold.train_end); }
std::string validation_start(const ForecastFold& fold) { return format_timestamp_iso(fold.validation_start); }
std::string validation_end(const ForecastFold& fold) { return format_timestamp_iso(fold.validation_end); }

std::string fold_to_json(const ForecastFold& fold) { return engine::write_forecast_fold_json(fold); }

std::string fold_metadata_json(const ForecastFold& fold) {
  return engine::write_forecast_fold_metadata_json(fold.metadata);
}

const Class<ForecastFold> fold_class = Class<ForecastFold>("ForecastFold")
                                          .getter<&ForecastFold::fold_id>("fold_id")
                                          .getter<&ForecastFold::train_indices>("train_indices")
                                          .getter<&ForecastFold::validation_indices>("validation_indices")
                                          .getter<&train_start>("train_start")
                                          .getter<&train_end>("train_end")
                                          .getter<&validation_start>("validation_start")
                                          .getter<&validation_end>("validation_end")
                                          .getter<&ForecastFold::horizon>("horizon")
                                          .getter<&ForecastFold::step>("step")
                                          .method<&fold_to_json>("to_json")
                                          .method<&fold_metadata_json>("metadata_json");

}  // namespace

const ClassDef& rolling_origin_splitter = splitter_class;
const ClassDef& forecast_fold = fold_class;

}  // namespace vantrel::py::forecasting
