#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "accelerated.hpp"
#include "spillover_steps.hpp"
#include "vantrel/accel/operations.hpp"

namespace vantrel::geo_causal {

namespace detail {

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
// Twice the mean Earth radius of 6371.0088 km: a unit-sphere chord c spans 2R asin(c / 2).
constexpr double kEarthDiameterKm = 12742.0176;

struct Coordinates {
  double latitude = 0.0;
  double longitude = 0.0;
};

void append_unit_vector(std::vector<float>& out, const Coordinates& at) {
  const double phi = at.latitude * kRadiansPerDegree;
  const double lambda = at.longitude * kRadiansPerDegree;
  out.push_back(static_cast<float>(std::cos(phi) * std::cos(lambda)));
  out.push_back(static_cast<float>(std::cos(phi) * std::sin(lambda)));
  out.push_back(static_cast<float>(std::sin(phi)));
}

double chord_to_kilometres(float squared_chord) {
  double d2 = static_cast<double>(squared_chord);
  if (std::isnan(d2) || d2 < 0.0) d2 = 0.0;
  return kEarthDiameterKm * std::asin(std::min(1.0, 0.5 * std::sqrt(d2)));
}

// Great-circle distances between every treated and every control unit with coordinates, read
// treated-major.
std::vector<double> treated_control_distances(const PanelLayout& layout, std::span<const std::string_view> treated,
                                              const std::vector<bool>& is_control,
                                              const accel::BackendSelection& resolved) {
  std::vector<std::optional<Coordinates>> table(layout.units().size());
  const std::vector<GeoCausalRow>& rows = layout.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::optional<Coordinates>& entry = table[layout.row_unit(i)];
    // The first row of a unit that carries coordinates fixes them.
    if (!entry && rows[i].latitude) entry = Coordinates{*rows[i].latitude, *rows[i].longitude};
  }
  std::vector<float> left;
  for (std::string_view id : treated) {
    const std::optional<std::size_t> unit = layout.find_unit(id);
    if (unit && table[*unit]) append_unit_vector(left, *table[*unit]);
  }
  std::vector<float> right;
  for (std::size_t u = 0; u < table.size(); ++u) {
    if (is_control[u] && table[u]) append_unit_vector(right, *table[u]);
  }
  if (left.empty() || right.empty()) return {};
  const std::size_t left_rows = left.size() / 3;
  const std::size_t right_rows = right.size() / 3;
  const accel::BackendSelection selection = workload_selection(
      resolved, saturating_product(left_rows, right_rows), accel::AcceleratorOperation::PairwiseDistance);
  const accel::Matrix<float> squared = reporting_accelerator_errors([&] {
    return accel::accelerator_pairwise_squared_distances(selection, accel::MatrixView<float>{left, left_rows, 3},
                                                         accel::MatrixView<float>{right, right_rows, 3});
  });
  std::vector<double> distances;
  distances.reserve(squared.values.size());
  for (const float d2 : squared.values) distances.push_back(chord_to_kilometres(d2));
  return distances;
}

}  // namespace

SpilloverDiagnostics diagnose_spillovers_in(const PanelLayout& layout, std::span<const std::string_view> treated,
                                            std::optional<std::string_view> backend) {
  const std::vector<std::string_view> treated_set = sort_distinct({treated.begin(), treated.end()});
  const std::vector<std::string_view>& units = layout.units();
  std::vector<bool> is_control(units.size());
  for (std::size_t u = 0; u < units.size(); ++u) is_control[u] = !contains(treated_set, units[u]);
  auto in_treated = [&](std::string_view id) { return contains(treated_set, id); };
  auto in_control = [&](std::string_view id) {
    const std::optional<std::size_t> unit = layout.find_unit(id);
    return unit && is_control[*unit];
  };

  SpilloverDiagnostics result;
  const std::vector<GeoCausalSpatialWeight>& links = layout.panel().spatial_weights();
  for (const GeoCausalSpatialWeight& link : links) {
    const bool joins = (in_treated(link.from_unit) && in_control(link.to_unit)) ||
                       (in_treated(link.to_unit) && in_control(link.from_unit));
    if (joins) result.adjacent_treated_control_pairs.push_back({link.from_unit, link.to_unit, link.weight});
  }

  const accel::BackendSelection resolved = select_backend(backend, accel::AcceleratorOperation::PairwiseDistance);
  const std::vector<double> distances = treated_control_distances(layout, treated, is_control, resolved);

  double treated_exposure = -0.0;
  double control_exposure = -0.0;
  for (const GeoCausalSpatialWeight& link : links) {
    if (in_treated(link.from_unit) || in_treated(link.to_unit)) treated_exposure += link.weight;
    if (in_control(link.from_unit) && in_control(link.to_unit)) control_exposure += link.weight;
  }
  result.treated_weight_exposure = treated_exposure;
  result.control_weight_exposure = control_exposure;

  if (!result.adjacent_treated_control_pairs.empty()) result.warnings.emplace_back(spillover_adjacency_warning);

  if (!distances.empty()) {
    std::optional<double> minimum;
    double sum = 0.0;
    for (const double d : distances) {
      if (!std::isnan(d) && (!minimum || d < *minimum)) minimum = d;
      sum += d;
    }
    result.min_treated_control_distance = minimum;
    result.mean_treated_control_distance = sum / static_cast<double>(distances.size());
  }
  return result;
}

std::vector<std::string> spillover_warnings_cpu(const PanelLayout& layout, std::span<const std::string_view> treated) {
  return diagnose_spillovers_in(layout, treated, std::string_view("cpu")).warnings;
}

}  // namespace detail

SpilloverDiagnostics diagnose_spillovers(const GeoCausalPanel& panel, std::optional<std::string_view> backend) {
  const detail::PanelLayout layout(panel);
  const std::vector<std::string_view> treated = layout.flagged_treated_units();
  return detail::diagnose_spillovers_in(layout, treated, backend);
}

SpilloverDiagnostics diagnose_spillovers_for_treated(const GeoCausalPanel& panel,
                                                     std::span<const std::string> treated,
                                                     std::optional<std::string_view> backend) {
  const detail::PanelLayout layout(panel);
  const std::vector<std::string_view> ids(treated.begin(), treated.end());
  return detail::diagnose_spillovers_in(layout, ids, backend);
}

}  // namespace vantrel::geo_causal
