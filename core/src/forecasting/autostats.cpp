#include "vantrel/forecasting/autostats.hpp"

#include "vantrel/forecasting/local/local_forecaster.hpp"

namespace vantrel::forecasting {

namespace {
constexpr std::string_view model_name = "autostats_bank";
}

AutoStatsBank::AutoStatsBank(std::uint64_t season_length, std::optional<std::uint64_t> validation_window,
                             ValidationObjective objective)
    : bank_(default_classical_experts(season_length), validation_window, objective), season_length_(season_length) {}

void AutoStatsBank::fit(const ForecastFrame& frame) {
  require_observed_targets(frame, model_name);
  require_regular_frame(frame, model_name);
  bank_.fit(frame);
}

ForecastResult AutoStatsBank::predict(std::uint64_t horizon) const {
  std::vector<ForecastPrediction> predictions = bank_.predict(horizon).take_predictions();
  for (ForecastPrediction& p : predictions) p.model = std::string(model_name);
  return forecast_result_from_predictions(std::move(predictions));
}

json::Value AutoStatsBank::metadata_json() const {
  json::Object out;
  out["model"] = json::Value(model_name);
  out["season_length"] = json::Value(season_length_);
  out["selected_expert"] = bank_.fitted() ? classical_expert_to_json(bank_.fitted()->selected_expert) : json::Value();
  out["classical_bank"] = bank_.metadata_json();
  return json::Value(std::move(out));
}

}  // namespace vantrel::forecasting
