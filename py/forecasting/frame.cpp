// ForecastFrame: the validated long-format panel every forecaster fits on, built once from Python
// rows and afterwards only reported on.
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vantrel/forecasting/frequency.hpp>
#include <vantrel/forecasting/schema.hpp>

#include "forecasting/conversions.h"
#include "forecasting/data.h"
#include "forecasting/forecasting.h"
#include "frame/frame.h"

namespace vantrel::py::forecasting {

namespace engine = ::vantrel::forecasting;

void check_prediction_interval_levels(std::span<const double> levels) {
  for (double level : levels) {
    if (!(std::isfinite(level) && level > 0.0 && level < 1.0)) {
      throw value_error_from_literal("prediction interval levels must be finite values between 0 and 1");
    }
  }
}

namespace frame_binding {
namespace {

using Frame = engine::ForecastFrame;
using Names = std::optional<std::vector<std::string>>;

Frame make_frame(engine::ForecastInputRows rows, std::string frequency, std::optional<std::string> timestamp_col,
                 std::optional<std::string> target_col, std::optional<std::string> series_id_col,
                 Names static_covariates, Names known_future_covariates, Names historical_covariates,
                 std::optional<std::vector<engine::Covariates>> row_covariates,
                 std::optional<std::vector<double>> sample_weights, std::optional<std::string> sample_weight_col,
                 Flag allow_irregular, bool allow_missing_targets, bool allow_missing_covariates) {
  // An unsupported frequency is reported before any row is looked at.
  engine::parse_forecast_frequency(frequency);

  engine::ForecastFrameArguments arguments;
  arguments.rows = std::move(rows);
  arguments.frequency = std::move(frequency);
  arguments.timestamp_col = std::move(timestamp_col);
  arguments.target_col = std::move(target_col);
  arguments.series_id_col = std::move(series_id_col);
  arguments.static_covariates = std::move(static_covariates).value_or(std::vector<std::string>{});
  arguments.known_future_covariates = std::move(known_future_covariates).value_or(std::vector<std::string>{});
  arguments.historical_covariates = std::move(historical_covariates).value_or(std::vector<std::string>{});
  arguments.row_covariates = std::move(row_covariates);
  arguments.sample_weights = std::move(sample_weights);
  arguments.sample_weight_col = std::move(sample_weight_col);
  arguments.allow_irregular = allow_irregular.value;
  arguments.allow_missing_targets = allow_missing_targets;
  arguments.allow_missing_covariates = allow_missing_covariates;

  return without_gil([&] { return engine::build_forecast_frame_from_arguments(std::move(arguments)); });
}

std::uint64_t row_count(const Frame& frame) { return frame.rows().size(); }

std::string frequency(const Frame& frame) { return std::string(engine::forecast_frequency_name(frame.frequency())); }

std::vector<std::string> series_ids(const Frame& frame) { return engine::forecast_frame_series_ids(frame); }

std::string metadata_json(const Frame& frame) { return engine::forecast_frame_metadata_json(frame); }

std::vector<FrameRowOut> rows(const Frame& frame) { return frame_row_tuples(frame.rows()); }

Ref row_covariates(const Frame& frame) {
  const auto& frame_rows = frame.rows();
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(frame_rows.size())));
  for (std::size_t i = 0; i < frame_rows.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), covariates_to_dict(frame_rows[i].covariates).release());
  }
  return list;
}

const Class<Frame> frame_class =
    Class<Frame>("ForecastFrame")
        .constructor<&make_frame>({arg("rows"), arg("frequency"), arg("timestamp_col") = none,
                                   arg("target_col") = none, arg("series_id_col") = none,
                                   arg("static_covariates") = none, arg("known_future_covariates") = none,
                                   arg("historical_covariates") = none, arg("row_covariates") = none,
                                   arg("sample_weights") = none, arg("sample_weight_col") = none,
                                   arg("allow_irregular") = Flag{false}, arg("allow_missing_targets") = false,
                                   arg("allow_missing_covariates") = false})
        .method<&row_count>("row_count")
        .method<&frequency>("frequency")
        .method<&series_ids>("series_ids")
        .method<&metadata_json>("metadata_json")
        .method<&rows>("rows")
        .method<&row_covariates>("row_covariates");

}  // namespace
}  // namespace frame_binding

const ClassDef& forecast_frame = frame_binding::frame_class;

}  // namespace vantrel::py::forecasting
