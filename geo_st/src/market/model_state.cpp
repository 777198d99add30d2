#include "model_state.hpp"

namespace vantrel::geo_st::market {

std::optional<std::size_t> latest_observed_row(const MarketStructureForecaster& model, std::size_t lane) {
  for (std::size_t t = model.primary_observed.size(); t-- > 0;) {
    if (model.primary_observed[t][lane]) return t;
  }
  return std::nullopt;
}

std::vector<double> latest_primary_state(const MarketStructureForecaster& model) {
  const std::size_t lanes = model.primary_history.empty() ? 0 : model.primary_history.front().size();
  std::vector<double> state(lanes);
  for (std::size_t i = 0; i < lanes; ++i) {
    const auto t = latest_observed_row(model, i);
    state[i] = t ? model.primary_history[*t][i] : model.primary_means[i];
  }
  return state;
}

}  // namespace vantrel::geo_st::market
