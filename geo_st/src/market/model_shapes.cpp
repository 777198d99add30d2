#include "model_shapes.hpp"

#include <stdexcept>
#include <string_view>
#include <vector>

namespace vantrel::geo_st::market {

namespace {

std::string named(std::string_view field) { return "`" + std::string(field) + "`"; }

class ShapeCheck {
 public:
  explicit ShapeCheck(const MarketStructureForecaster& m) : m_(m), lanes_(m.lane_ids.size()) {}

  std::optional<std::string> run() {
    if (lanes_ == 0) {
      empty("origin_ids", m_.origin_ids.size());
      empty("destination_ids", m_.destination_ids.size());
      empty("coordinates", m_.coordinates.size());
      empty("hierarchy_groups", m_.hierarchy_groups.size());
      empty("timestamps", m_.timestamps.size());
      empty("relationships", m_.relationships.size());
      empty("primary_means", m_.primary_means.size());
      empty("secondary_means", m_.secondary_means.size());
      empty("primary_scales", m_.primary_scales.size());
      empty("primary_interval_radii", m_.primary_interval_radii.size());
      empty("secondary_scales", m_.secondary_scales.size());
      empty("weekly_primary", m_.weekly_primary.size());
      empty("weekly_secondary", m_.weekly_secondary.size());
      empty("primary_history", m_.primary_history.size());
      empty("primary_observed", m_.primary_observed.size());
      empty("secondary_history", m_.secondary_history.size());
      empty("mix_coefficients", m_.mix_coefficients.size());
      empty("cross_target_couplings", m_.cross_target_couplings.size());
      if (m_.last_mix) empty("last_mix", m_.last_mix->size());
      empty("neural_embeddings", m_.neural_embeddings.size());
    } else {
      at_most("origin_ids", m_.origin_ids.size());
      at_most("destination_ids", m_.destination_ids.size());
      at_most("coordinates", m_.coordinates.size());
      per_lane("hierarchy_groups", m_.hierarchy_groups.size());
      if (m_.timestamps.empty() && !problem_) {
        problem_ = "`timestamps` is empty, expected at least one time step for " + std::to_string(lanes_) + " lanes";
      }
      per_lane("relationships", m_.relationships.size());
      per_lane("primary_means", m_.primary_means.size());
      per_lane("secondary_means", m_.secondary_means.size());
      per_lane("primary_scales", m_.primary_scales.size());
      per_lane("primary_interval_radii", m_.primary_interval_radii.size());
      per_lane("secondary_scales", m_.secondary_scales.size());
      weekly("weekly_primary", m_.weekly_primary);
      weekly("weekly_secondary", m_.weekly_secondary);
      history("primary_history", m_.primary_history);
      history("primary_observed", m_.primary_observed);
      history("secondary_history", m_.secondary_history);
      per_lane("mix_coefficients", m_.mix_coefficients.size());
      per_lane("cross_target_couplings", m_.cross_target_couplings.size());
      if (m_.last_mix) per_lane("last_mix", m_.last_mix->size());
      embeddings();
    }
    heads();
    return problem_;
  }

 private:
  void fail(std::string text) {
    if (!problem_) problem_ = std::move(text);
  }
  void empty(std::string_view field, std::size_t n) {
    if (n != 0) fail(named(field) + " has " + std::to_string(n) + " entries, expected none in a model without lanes");
  }
  void at_most(std::string_view field, std::size_t n) {
    if (n > lanes_) {
      fail(named(field) + " has " + std::to_string(n) + " entries, expected at most " + std::to_string(lanes_) +
           ", one per lane");
    }
  }
  void per_lane(std::string_view field, std::size_t n) {
    if (n != lanes_) {
      fail(named(field) + " has " + std::to_string(n) + " entries, expected " + std::to_string(lanes_) +
           ", one per lane");
    }
  }
  template <class Row>
  void rows_of_lanes(std::string_view field, const std::vector<Row>& rows) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].size() != lanes_) {
        fail(named(field) + " row " + std::to_string(r) + " has " + std::to_string(rows[r].size()) +
             " entries, expected " + std::to_string(lanes_) + ", one per lane");
        return;
      }
    }
  }
  void weekly(std::string_view field, const std::vector<std::vector<double>>& rows) {
    if (rows.size() != 7) {
      fail(named(field) + " has " + std::to_string(rows.size()) + " rows, expected 7, one per weekly slot");
      return;
    }
    rows_of_lanes(field, rows);
  }
  template <class Row>
  void history(std::string_view field, const std::vector<Row>& rows) {
    const std::size_t steps = m_.timestamps.size();
    if (rows.size() != steps) {
      fail(named(field) + " has " + std::to_string(rows.size()) + " rows, expected " + std::to_string(steps) +
           ", one per timestamp");
      return;
    }
    rows_of_lanes(field, rows);
  }
  void embeddings() {
    const auto& rows = m_.neural_embeddings;
    if (rows.empty()) return;
    per_lane("neural_embeddings", rows.size());
    for (std::size_t r = 1; r < rows.size(); ++r) {
      if (rows[r].size() != rows[0].size()) {
        fail("`neural_embeddings` row " + std::to_string(r) + " has " + std::to_string(rows[r].size()) +
             " values, expected " + std::to_string(rows[0].size()) + " as row 0");
        return;
      }
    }
  }
  void heads() {
    if (!m_.joint_heads) return;
    const JointMarketHeads& h = *m_.joint_heads;
    const std::size_t width = h.primary_huber.size();
    const std::size_t levels = m_.config.quantile_levels.size();
    const auto same_width = [&](std::string_view list, std::size_t n) {
      if (n != width) {
        fail("`joint_heads` list `" + std::string(list) + "` has " + std::to_string(n) + " weights, expected " +
             std::to_string(width) + " as `primary_huber`");
      }
    };
    same_width("secondary_huber", h.secondary_huber.size());
    for (const auto* lists : {&h.primary_quantiles, &h.secondary_quantiles}) {
      const std::string_view name = lists == &h.primary_quantiles ? "primary_quantiles" : "secondary_quantiles";
      if (lists->size() != levels) {
        fail("`joint_heads` has " + std::to_string(lists->size()) + " `" + std::string(name) + "` lists, expected " +
             std::to_string(levels) + ", one per quantile level");
      }
      for (const auto& list : *lists) same_width(name, list.size());
    }
  }

  const MarketStructureForecaster& m_;
  std::size_t lanes_;
  std::optional<std::string> problem_;
};

}  // namespace

std::optional<std::string> model_shape_problem(const MarketStructureForecaster& model) {
  return ShapeCheck(model).run();
}

void require_model_shapes(const MarketStructureForecaster& model) {
  if (auto problem = model_shape_problem(model)) throw std::logic_error("market model out of shape: " + *problem);
}

}  // namespace vantrel::geo_st::market
