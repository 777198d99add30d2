#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "accelerated.hpp"
#include "spillover_steps.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/parallel.hpp"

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

double chord_to_kilometres(double squared_chord) {
  if (std::isnan(squared_chord) || squared_chord < 0.0) squared_chord = 0.0;
  return kEarthDiameterKm * std::asin(std::min(1.0, 0.5 * std::sqrt(squared_chord)));
}

// The smallest distance and the sum of all, taken in treated-major order.
struct DistanceSummary {
  std::size_t count = 0;
  double sum = 0.0;
  std::optional<double> minimum;

  void add(double d) {
    if (!std::isnan(d) && (!minimum || d < *minimum)) minimum = d;
    sum += d;
    ++count;
  }
};

// A unit's position for the double-precision chord: latitude and longitude in radians and the
// cosine of the latitude.
struct Place {
  double phi;
  double lambda;
  double cos_phi;
};

Place place_of(const Coordinates& at) {
  const double phi = at.latitude * kRadiansPerDegree;
  return Place{phi, at.longitude * kRadiansPerDegree, std::cos(phi)};
}

// The squared unit-sphere chord in double precision, by the haversine form: chord / 2 =
// sqrt(sin^2(dphi / 2) + cos phi1 cos phi2 sin^2(dlambda / 2)), which keeps metres apart as far
// apart as they are (the single-precision expansion |a|^2 + |b|^2 - 2ab loses them entirely).
double squared_chord(const Place& a, const Place& b) {
  const double half_dphi = std::sin((b.phi - a.phi) * 0.5);
  const double half_dlambda = std::sin((b.lambda - a.lambda) * 0.5);
  const double h = half_dphi * half_dphi + (a.cos_phi * b.cos_phi) * (half_dlambda * half_dlambda);
  return 4.0 * h;
}

// Treated rows whose distances are computed together before they are added in order.
constexpr std::size_t kDistancesPerBlock = std::size_t{1} << 20;

DistanceSummary distances_on_cpu(const std::vector<Coordinates>& treated, const std::vector<Coordinates>& controls) {
  std::vector<Place> left, right;
  for (const Coordinates& at : treated) left.push_back(place_of(at));
  for (const Coordinates& at : controls) right.push_back(place_of(at));
  DistanceSummary summary;
  const std::size_t rows_per_block = std::max<std::size_t>(1, kDistancesPerBlock / right.size());
  std::vector<double> block;
  for (std::size_t r0 = 0; r0 < left.size(); r0 += rows_per_block) {
    const std::size_t r1 = std::min(left.size(), r0 + rows_per_block);
    block.resize((r1 - r0) * right.size());
    accel::for_each_index(r1 - r0, 16, [&](std::size_t r) {
      double* out = block.data() + r * right.size();
      for (std::size_t c = 0; c < right.size(); ++c) out[c] = chord_to_kilometres(squared_chord(left[r0 + r], right[c]));
    });
    for (const double d : block) summary.add(d);
  }
  return summary;
}

// Great-circle distances between every treated and every control unit with coordinates, read
// treated-major. On the CPU the chords are computed in double precision; the accelerator takes
// single-precision unit vectors and returns squared chords.
DistanceSummary treated_control_distances(const PanelLayout& layout, std::span<const std::string_view> treated,
                                          const std::vector<bool>& is_control,
                                          const accel::BackendSelection& resolved) {
  std::vector<std::optional<Coordinates>> table(layout.units().size());
  const std::vector<GeoCausalRow>& rows = layout.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::optional<Coordinates>& entry = table[layout.row_unit(i)];
    // The first row of a unit that carries coordinates fixes them.
    if (!entry && rows[i].latitude) entry = Coordinates{*rows[i].latitude, *rows[i].longitude};
  }
  std::vector<Coordinates> left_places;
  for (std::string_view id : treated) {
    const std::optional<std::size_t> unit = layout.find_unit(id);
    if (unit && table[*unit]) left_places.push_back(*table[*unit]);
  }
  std::vector<Coordinates> right_places;
  for (std::size_t u = 0; u < table.size(); ++u) {
    if (is_control[u] && table[u]) right_places.push_back(*table[u]);
  }
  if (left_places.empty() || right_places.empty()) return {};
  const std::size_t left_rows = left_places.size();
  const std::size_t right_rows = right_places.size();
  const accel::BackendSelection selection = workload_selection(
      resolved, saturating_product(left_rows, right_rows), accel::AcceleratorOperation::PairwiseDistance);
  if (runs_on_cpu(selection)) return distances_on_cpu(left_places, right_places);
  std::vector<float> left, right;
  for (const Coordinates& at : left_places) append_unit_vector(left, at);
  for (const Coordinates& at : right_places) append_unit_vector(right, at);
  const accel::Matrix<float> squared = reporting_accelerator_errors([&] {
    return accel::accelerator_pairwise_squared_distances(selection, accel::MatrixView<float>{left, left_rows, 3},
                                                         accel::MatrixView<float>{right, right_rows, 3});
  });
  DistanceSummary summary;
  for (const float d2 : squared.values) summary.add(chord_to_kilometres(static_cast<double>(d2)));
  return summary;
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
  const DistanceSummary distances = treated_control_distances(layout, treated, is_control, resolved);

  double treated_exposure = -0.0;
  double control_exposure = -0.0;
  for (const GeoCausalSpatialWeight& link : links) {
    if (in_treated(link.from_unit) || in_treated(link.to_unit)) treated_exposure += link.weight;
    if (in_control(link.from_unit) && in_control(link.to_unit)) control_exposure += link.weight;
  }
  result.treated_weight_exposure = treated_exposure;
  result.control_weight_exposure = control_exposure;

  if (!result.adjacent_treated_control_pairs.empty()) result.warnings.emplace_back(spillover_adjacency_warning);

  if (distances.count != 0) {
    result.min_treated_control_distance = distances.minimum;
    result.mean_treated_control_distance = distances.sum / static_cast<double>(distances.count);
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
