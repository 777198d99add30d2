#include "vantrel/geo_st/market/nowcast.hpp"

#include <cmath>
#include <limits>

#include "joint_heads.hpp"
#include "model_shapes.hpp"
#include "model_state.hpp"
#include "panels.hpp"
#include "relationships.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace {

// The kind whose prototype lies nearest to the profile (squared distance, total order, ties to the
// earlier kind), or none when the calibration holds no prototype.
std::optional<ExpertShiftKind> nearest_prototype(const ExpertShiftCalibration& calibration,
                                                 const EvidenceProfile& profile) {
  const std::optional<EvidenceProfile>* prototypes[] = {&calibration.market, &calibration.local_or_mix,
                                                        &calibration.no_shift};
  std::optional<ExpertShiftKind> best;
  double best_distance = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    if (!*prototypes[k]) continue;
    double distance = 0.0;
    for (std::size_t c = 0; c < 3; ++c) {
      const double d = profile[c] - (**prototypes[k])[c];
      distance += d * d;
    }
    // Total order: a NaN distance sorts after every number.
    const auto less = [](double a, double b) {
      if (std::isnan(a)) return false;
      if (std::isnan(b)) return true;
      return a < b;
    };
    if (!best || less(distance, best_distance)) {
      best = static_cast<ExpertShiftKind>(k);
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

std::vector<MarketNowcastRow> build_market_nowcast_rows(const MarketStructureForecaster& model) {
  if (model.lane_ids.empty()) throw GeoStError::not_fit();
  market::require_model_shapes(model);
  if (model.primary_history.empty() || model.timestamps.empty()) throw GeoStError::not_fit();
  const std::size_t lanes = model.lane_ids.size();
  const std::vector<double> state = market::latest_primary_state(model);
  std::vector<double> adjusted = state;
  bool mix_active = false;
  if (model.last_mix) {
    for (std::size_t j = 0; j < lanes; ++j) {
      adjusted[j] = state[j] - model.mix_coefficients[j] * (*model.last_mix)[j];
      if (std::fabs((*model.last_mix)[j]) > 1e-12) mix_active = true;
    }
  }
  const double calendar = market::dot_shorter(model.primary_calendar_weights, model.last_calendar);
  const double g = model.config.graph_strength;
  const double z = model.config.shift_zscore;
  const market::RelationshipTerms terms(model.lane_ids, model.relationships);
  std::vector<double> deviations(lanes);
  market::lane_deviations(adjusted, model.primary_means, nullptr, deviations);
  const std::size_t last_row = model.primary_history.size() - 1;

  std::vector<MarketNowcastRow> rows;
  rows.reserve(lanes);
  for (std::size_t i = 0; i < lanes; ++i) {
    const std::optional<std::size_t> latest = market::latest_observed_row(model, i);
    const bool observed = latest.has_value();
    const std::int64_t tau = observed ? model.timestamps[*latest] : model.timestamps.back();
    const bool stale = observed && *latest != last_row;
    const std::size_t slot = market::weekly_slot(tau);
    const double weekly = model.weekly_primary[slot][i];
    const double related = terms.sum(i, deviations, slot);
    const double mix = model.last_mix ? model.mix_coefficients[i] * (*model.last_mix)[i] : 0.0;
    const double scale = model.primary_scales[i];
    const double sigma = std::isnan(scale) ? 1e-8 : std::max(scale, 1e-8);
    double jump = 0.0;
    if (observed) {
      for (std::size_t t = *latest; t-- > 0;) {
        if (model.primary_observed[t][i]) {
          jump = std::fabs(model.primary_history[*latest][i] - model.primary_history[t][i]);
          break;
        }
      }
    }
    const double smoothed = (model.primary_means[i] + weekly + calendar) + g * related;
    const double local = state[i] - smoothed;
    const double residual = local - mix;

    ExpertShiftKind shift = ExpertShiftKind::NoShift;
    if (observed && !stale && jump / sigma >= 1.0) {
      if (std::fabs(related) / sigma >= z && std::fabs(residual) / sigma < z && !mix_active) {
        shift = ExpertShiftKind::Market;
      } else if (std::fabs(local) / sigma >= z || std::fabs(mix) / sigma >= z) {
        shift = ExpertShiftKind::LocalOrMix;
      }
    }
    if (model.expert_shift_calibration) {
      const EvidenceProfile profile{std::fabs(related) / sigma, std::fabs(local) / sigma, std::fabs(mix) / sigma};
      if (const auto nearest = nearest_prototype(*model.expert_shift_calibration, profile)) shift = *nearest;
    }
    std::optional<ExpertEventLabel> label;
    for (const ExpertEventLabel& l : model.expert_labels) {
      if (l.lane_id == model.lane_ids[i] && l.timestamp == tau) {
        label = l;
        break;
      }
    }
    rows.push_back(MarketNowcastRow{
        model.lane_ids[i], tau, observed ? std::optional<double>(std::exp(state[i])) : std::nullopt,
        observed ? MarketSupportKind::Lane : MarketSupportKind::Hierarchy, std::exp(smoothed),
        std::exp(model.primary_means[i] + weekly + calendar), local, weekly + calendar, residual, sigma, shift,
        model.relationships[i], std::move(label)});
  }
  return rows;
}

}  // namespace vantrel::geo_st
