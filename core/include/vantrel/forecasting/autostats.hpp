#pragma once

// The automatic statistical forecaster: a classical expert bank over the default experts of a
// season length. Model identifier "autostats_bank". Failures throw core::ModelError (invalid input).

#include <cstdint>
#include <optional>

#include "vantrel/forecasting/classical_bank.hpp"

namespace vantrel::forecasting {

class AutoStatsBank {
 public:
  // The default experts of the season length (0 and 1 both give the non-seasonal thirteen); the
  // bank's window check.
  AutoStatsBank(std::uint64_t season_length, std::optional<std::uint64_t> validation_window,
                ValidationObjective objective);

  // "autostats_bank requires observed finite targets; ...", "autostats_bank requires a regular
  // ForecastFrame; ...", then the bank's fit.
  void fit(const ForecastFrame& frame);
  // The bank's forecast relabelled "autostats_bank".
  ForecastResult predict(std::uint64_t horizon) const;
  // {"classical_bank", "model": "autostats_bank", "season_length", "selected_expert"}.
  json::Value metadata_json() const;

  std::uint64_t season_length() const noexcept { return season_length_; }
  const ClassicalExpertBank& bank() const noexcept { return bank_; }

 private:
  ClassicalExpertBank bank_;
  std::uint64_t season_length_;
};

}  // namespace vantrel::forecasting
