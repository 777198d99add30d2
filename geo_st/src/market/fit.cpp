#include "vantrel/geo_st/market/fit.hpp"

#include <utility>

#include "config_check.hpp"
#include "fit_core.hpp"
#include "graph_kernel.hpp"
#include "joint_heads.hpp"
#include "panels.hpp"
#include "relationships.hpp"
#include "shift_calibration.hpp"
#include "statistics.hpp"
#include "terms.hpp"
#include "vantrel/forecasting/engine_support.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st {

namespace market {

MarketStructureForecaster fit_model(const FrameView& frame, const MarketStructureConfig& config) {
  validate_frame(frame);
  const accel::BackendSelection selection = check_stored_config(config);
  Panels panels = build_panels(frame);
  MarketStructureForecaster m = fit_fields(frame, panels, config, selection);
  m.primary_observed.resize(panels.rows);
  for (std::size_t t = 0; t < panels.rows; ++t) {
    const auto row = panels.observed_row(t);
    m.primary_observed[t].assign(row.begin(), row.end());
  }
  m.primary_history = std::move(panels.owned_primary);
  m.secondary_history = std::move(panels.owned_secondary);
  return m;
}

MarketStructureForecaster fit_fields(const FrameView& frame, const Panels& panels, const MarketStructureConfig& config,
                                     const accel::BackendSelection& selection) {
  MarketStructureForecaster m;
  m.config = config;
  m.primary_means = pooled_primary_means(frame, panels);
  m.secondary_means = secondary_means(panels);
  m.primary_scales = pooled_primary_scales(frame, panels, m.primary_means);
  m.primary_interval_radii = primary_interval_radii(panels, m.primary_means, m.primary_scales);
  // Everything after the lane statistics but the interval multiplier: the multiplier's refits read
  // only the frame, so they run beside these steps; of two failures the multiplier's, the earlier
  // step, is reported.
  const auto remaining_steps = [&] {
    m.secondary_scales = secondary_scales(panels, m.secondary_means);
    m.weekly_primary = weekly_primary_terms(frame, panels, m.primary_means);
    m.weekly_secondary = weekly_secondary_terms(frame, panels, m.secondary_means);
    m.primary_calendar_weights = primary_calendar_weights(frame, panels, m.primary_means);
    m.secondary_calendar_weights = secondary_calendar_weights(frame, panels, m.secondary_means);
    m.mix_coefficients = mix_coefficients(frame, panels, m.primary_means);
    m.cross_target_couplings = cross_target_couplings(panels, m.primary_means, m.secondary_means);

    m.relationships = find_market_relationships(frame, panels, m.primary_means, config.correlation_floor,
                                                config.top_k, std::nullopt);
    if (config.neural_epochs > 0) {
      m.neural_embeddings = fit_market_graph_kernel(frame, m.primary_means, m.secondary_means, m.relationships,
                                                    config.neural_hidden_dim, config.neural_epochs, selection.selected);
    }
    // The first search only gives the kernel its lane graph; with a kernel, the second replaces it.
    if (!m.neural_embeddings.empty()) {
      m.relationships.clear();
      m.relationships = find_market_relationships(frame, panels, m.primary_means, config.correlation_floor,
                                                  config.top_k, KernelRows(m.neural_embeddings));
    }

    const RelationshipTerms terms(frame.lane_ids, m.relationships);
    const FeatureContext context{terms, m.neural_embeddings};
    const BaseTerms base{m.weekly_primary, m.weekly_secondary, m.primary_calendar_weights,
                         m.secondary_calendar_weights, m.cross_target_couplings};
    m.joint_heads = fit_joint_market_heads(frame, panels, context, m.primary_means, m.secondary_means, base, config);
    m.expert_shift_calibration = calibrate_expert_shifts(
        frame, panels,
        ShiftInputs{config.graph_strength, m.primary_means, m.primary_scales, m.weekly_primary,
                    m.primary_calendar_weights, m.mix_coefficients, terms});
  };
  if (config.calibrate_intervals) {
    // The refits run on the backend this fit runs on, named as this machine names it.
    MarketStructureConfig refit_config = config;
    refit_config.backend = selection.selected;
    double multiplier = 1.0;
    forecasting::run_indexed_tasks(2, [&](std::size_t task) {
      if (task == 0) {
        multiplier = calibrate_market_intervals(frame, panels, refit_config);
      } else {
        remaining_steps();
      }
    });
    m.interval_calibration_multiplier = multiplier;
  } else {
    remaining_steps();
  }
  if (m.relationships.size() != frame.lanes()) {
    throw GeoStError::invalid_frame("failed to learn a relationship set for every lane");
  }

  m.lane_ids.assign(frame.lane_ids.begin(), frame.lane_ids.end());
  m.origin_ids.assign(frame.origin_ids.begin(), frame.origin_ids.end());
  m.destination_ids.assign(frame.destination_ids.begin(), frame.destination_ids.end());
  m.coordinates.assign(frame.coordinates.begin(), frame.coordinates.end());
  m.hierarchy_groups.assign(frame.hierarchy_groups.begin(), frame.hierarchy_groups.end());
  m.timestamps.assign(frame.timestamps.begin(), frame.timestamps.end());
  m.frequency = std::string(frame.frequency);
  m.target_names.assign(frame.target_names.begin(), frame.target_names.end());
  m.expert_labels.assign(frame.expert_labels.begin(), frame.expert_labels.end());
  m.calendar_width = frame.calendar.empty() ? 0 : frame.calendar.front().size();
  m.last_calendar = frame.calendar.empty() ? std::vector<double>{} : frame.calendar.back();
  if (frame.mix) {
    std::vector<double> last(frame.lanes());
    for (std::size_t l = 0; l < frame.lanes(); ++l) last[l] = frame.mix_first(frame.rows() - 1, l);
    m.last_mix = std::move(last);
  }
  return m;
}

}  // namespace market

void fit_market_structure(MarketStructureForecaster& model, const MarketPanelFrame& frame) {
  MarketStructureForecaster fitted = market::fit_model(market::view_of(frame), model.config);
  model = std::move(fitted);
}

}  // namespace vantrel::geo_st
