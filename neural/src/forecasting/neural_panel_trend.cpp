#include <algorithm>

#include "forecasting/neural_panel_internal.hpp"

namespace vantrel::neural {

namespace detail {

SeriesTrend::SeriesTrend(const NeuralPanelRecord& record, std::string_view series_id) {
  const std::string id(series_id);
  const auto length = record.series_lengths.find(id);
  length_ = length == record.series_lengths.end() ? 0 : length->second;
  const auto local = record.local_trend_coefficients.find(id);
  const std::vector<double>* own = local == record.local_trend_coefficients.end() ? nullptr : &local->second;
  if (record.config.trend == NeuralPanelTrend::PiecewiseLinear) {
    coefficients_ = record.global_trend_coefficients;
    if (own != nullptr && !own->empty()) {
      if (own->size() > coefficients_.size()) coefficients_.resize(own->size(), 0.0);
      for (std::size_t i = 0; i < own->size(); ++i) coefficients_[i] = coefficients_[i] + (*own)[i];
    }
    changepoints_ = &record.trend_changepoints;
    return;
  }
  piecewise_ = false;
  constant_ = record.global_trend_coefficients.empty() ? record.global_level : record.global_trend_coefficients[0];
  if (record.config.trend_mode != NeuralPanelSharing::Global && own != nullptr && !own->empty()) {
    constant_ = constant_ + (*own)[0];
  }
}

double SeriesTrend::at(std::uint64_t t) const {
  if (!piecewise_) return constant_;
  const double tn = length_ > 1 ? static_cast<double>(t) / static_cast<double>(length_ - 1) : 0.0;
  const std::size_t terms = std::min(coefficients_.size(), changepoints_->size() + 2);
  double value = 0.0;
  for (std::size_t i = 0; i < terms; ++i) {
    double regressor = 1.0;
    if (i == 1) {
      regressor = tn;
    } else if (i >= 2) {
      const double d = tn - (*changepoints_)[i - 2];
      regressor = d > 0.0 ? d : 0.0;
    }
    value += coefficients_[i] * regressor;
  }
  return value;
}

std::vector<double> effective_feature_weights(const NeuralPanelRecord& record, std::string_view series_id) {
  const std::string id(series_id);
  const auto local_values = record.local_feature_weight_values.find(id);
  const auto local_map = record.local_feature_weights.find(id);
  std::vector<double> out;
  out.reserve(record.future_feature_specs.size());
  for (std::size_t i = 0; i < record.future_feature_specs.size(); ++i) {
    const FutureFeatureSpec& spec = record.future_feature_specs[i];
    const std::string& name = feature_name(spec);
    double global = 0.0;
    if (i < record.feature_weight_values.size()) {
      global = record.feature_weight_values[i];
    } else if (const auto found = record.feature_weights.find(name); found != record.feature_weights.end()) {
      global = found->second;
    }
    double local = 0.0;
    if (local_values != record.local_feature_weight_values.end() && i < local_values->second.size()) {
      local = local_values->second[i];
    } else if (local_map != record.local_feature_weights.end()) {
      if (const auto found = local_map->second.find(name); found != local_map->second.end()) local = found->second;
    }
    switch (feature_sharing(spec)) {
      case NeuralPanelSharing::Global:
        out.push_back(global);
        break;
      case NeuralPanelSharing::Local:
        out.push_back(local);
        break;
      case NeuralPanelSharing::Glocal:
        out.push_back(global + local);
        break;
    }
  }
  return out;
}

std::vector<double> neural_panel_ar_input_row(const NeuralPanelRecord& record, const SeriesTrend& trend,
                                              const std::vector<double>& tail) {
  const std::size_t used = std::min<std::uint64_t>(record.config.n_lags, tail.size());
  const std::size_t first = tail.size() - used;
  // The tail ends with the series' last row, index L - 1.
  const std::uint64_t length = trend.length() >= used ? trend.length() : used;
  std::vector<double> out(used);
  for (std::size_t k = 0; k < used; ++k) out[k] = tail[first + k] - trend.at(length - used + k);
  return out;
}

}  // namespace detail

double neural_panel_trend_value(const NeuralPanelRecord& record, std::string_view series_id, std::uint64_t t) {
  return detail::SeriesTrend(record, series_id).at(t);
}

}  // namespace vantrel::neural
