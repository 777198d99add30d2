#include "geo/overlay_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <vantrel/accel/interrupt.hpp>
#include <vantrel/geo_core/feature_rows.hpp>
#include <vantrel/json/json.hpp>

namespace vantrel::py::geo {
namespace {

using json::Value;

// Edges and vertices within this distance of a point count as its boundary; the bounding-box
// prefilter uses it too, so a point on an edge is never dropped before the edge test.
constexpr double kBoundaryTolerance = 1e-9;
constexpr double kMinimumRise = 1e-12;
constexpr std::size_t kDefaultBandwidthRank = 3;

struct OverlayPoint {
  const std::string* id = nullptr;
  double x = 0.0;  // longitude
  double y = 0.0;  // latitude
  const json::Object* properties = nullptr;  // absent: no properties
};

struct OverlayZone {
  const std::string* id = nullptr;
  std::vector<double> ring;  // x, y pairs in input order
  double priority = 1.0;
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
};

struct ScoredRow {
  const std::string* id = nullptr;
  const std::string* zone_id = nullptr;
  double boost_score = 0.0;
  double linear = 0.0;
  double priority = 0.0;
  double spatial_term = 0.0;
};

[[noreturn]] void fail(std::string message) { throw OverlayError(std::move(message)); }

// The shortest decimal text that reads back as the same double, without an exponent and without
// a fraction when whole (2 for 2.0, 0.0000001 for 1e-7).
std::string message_number(double value) {
  char buffer[512];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return json::format_double(value);
  return std::string(buffer, result.ptr);
}

Value parse_payload(std::string_view text, const char* what) {
  try {
    return json::parse(text);
  } catch (const json::JsonError& error) {
    fail(std::string("invalid ") + what + " payload: " + error.what());
  }
}

// The collection's "name", else its "type", else the fallback.
std::string scenario_label(const Value& collection, const char* fallback) {
  if (const Value* name = collection.find("name"); name != nullptr && name->is_string()) return name->as_string();
  if (const Value* type = collection.find("type"); type != nullptr && type->is_string()) return type->as_string();
  return fallback;
}

const Value& features_of(const Value& collection, const char* message) {
  const Value* features = collection.find("features");
  if (features == nullptr || !features->is_array()) fail(message);
  return *features;
}

const std::string& feature_id(const Value& feature, const char* message) {
  const Value* id = feature.find("id");
  if (id == nullptr || !id->is_string()) fail(message);
  return id->as_string();
}

// The feature's shape object after the key and type checks; "{kind} feature {id} ...".
const Value& feature_geometry(const Value& feature, const std::string& prefix, const char* shape_type) {
  const Value* geometry = feature.find("geometry");
  if (geometry == nullptr) fail(prefix + " is missing geometry");
  const Value* type = geometry->find("type");
  if (type == nullptr || !type->is_string()) fail(prefix + " geometry is missing type");
  if (type->as_string() != shape_type) fail(prefix + " must use " + shape_type + " geometry");
  return *geometry;
}

std::vector<OverlayPoint> read_points(const Value& collection) {
  const Value& features = features_of(collection, "points must contain a features array");
  std::vector<OverlayPoint> points;
  points.reserve(features.as_array().size());
  for (const Value& feature : features.as_array()) {
    OverlayPoint point;
    point.id = &feature_id(feature, "point features must provide an id");
    const std::string prefix = "point feature " + *point.id;
    const Value& geometry = feature_geometry(feature, prefix, "Point");
    const Value* coordinates = geometry.find("coordinates");
    if (coordinates == nullptr || !coordinates->is_array()) fail(prefix + " is missing coordinates");
    const json::Array& xy = coordinates->as_array();
    if (xy.size() < 2) fail(prefix + " must provide [x, y] coordinates");
    if (!xy[0].is_number()) fail(prefix + " x coordinate must be numeric");
    if (!xy[1].is_number()) fail(prefix + " y coordinate must be numeric");
    point.x = xy[0].as_number();
    point.y = xy[1].as_number();
    if (const Value* properties = feature.find("properties"); properties != nullptr && properties->is_object()) {
      point.properties = &properties->as_object();
    }
    points.push_back(point);
  }
  return points;
}

std::vector<OverlayZone> read_zones(const Value& collection) {
  const Value& features = features_of(collection, "zones must contain a features array");
  std::vector<OverlayZone> zones;
  zones.reserve(features.as_array().size());
  for (const Value& feature : features.as_array()) {
    OverlayZone zone;
    zone.id = &feature_id(feature, "zone features must provide an id");
    const std::string prefix = "zone feature " + *zone.id;
    const Value& geometry = feature_geometry(feature, prefix, "Polygon");
    const Value* coordinates = geometry.find("coordinates");
    if (coordinates == nullptr || !coordinates->is_array()) fail(prefix + " is missing polygon coordinates");
    const json::Array& rings = coordinates->as_array();
    if (rings.empty() || !rings.front().is_array()) fail(prefix + " is missing an outer ring");
    const json::Array& ring = rings.front().as_array();
    zone.ring.reserve(2 * ring.size());
    for (const Value& vertex : ring) {
      if (!vertex.is_array()) fail(prefix + " ring coordinates must be arrays");
      const json::Array& xy = vertex.as_array();
      if (xy.size() < 2) fail(prefix + " ring coordinates must have two values");
      if (!xy[0].is_number()) fail(prefix + " x coordinate must be numeric");
      if (!xy[1].is_number()) fail(prefix + " y coordinate must be numeric");
      zone.ring.push_back(xy[0].as_number());
      zone.ring.push_back(xy[1].as_number());
    }
    if (zone.ring.empty()) fail("polygon ring must not be empty");
    zone.min_x = zone.max_x = zone.ring[0];
    zone.min_y = zone.max_y = zone.ring[1];
    for (std::size_t k = 2; k < zone.ring.size(); k += 2) {
      zone.min_x = std::min(zone.min_x, zone.ring[k]);
      zone.max_x = std::max(zone.max_x, zone.ring[k]);
      zone.min_y = std::min(zone.min_y, zone.ring[k + 1]);
      zone.max_y = std::max(zone.max_y, zone.ring[k + 1]);
    }
    if (const Value* properties = feature.find("properties"); properties != nullptr) {
      if (const Value* priority = properties->find("priority"); priority != nullptr && priority->is_number()) {
        zone.priority = priority->as_number();
      }
    }
    zones.push_back(std::move(zone));
  }
  return zones;
}

// One edge of the even-odd walk: true when the point lies on it, else the inside flag flipped when
// the edge crosses the horizontal through the point at or to its right.
bool on_edge_or_cross(double ax, double ay, double bx, double by, double px, double py, bool& inside) {
  const double cross = (by - ay) * (px - ax) - (bx - ax) * (py - ay);
  if (std::fabs(cross) <= kBoundaryTolerance && std::min(ax, bx) - kBoundaryTolerance <= px &&
      px <= std::max(ax, bx) + kBoundaryTolerance && std::min(ay, by) - kBoundaryTolerance <= py &&
      py <= std::max(ay, by) + kBoundaryTolerance) {
    return true;
  }
  if ((py < ay) != (py < by)) {
    double rise = by - ay;
    if (std::fabs(rise) < kMinimumRise) rise = std::copysign(kMinimumRise, rise);
    if (px <= ax + (bx - ax) * (py - ay) / rise) inside = !inside;
  }
  return false;
}

// A ring that does not repeat its first vertex at the end is closed by the edge from its last
// vertex back to the first, as GeoJSON readers commonly accept: a point inside is inside.
bool zone_contains(const OverlayZone& zone, double px, double py) {
  if (px < zone.min_x - kBoundaryTolerance || px > zone.max_x + kBoundaryTolerance ||
      py < zone.min_y - kBoundaryTolerance || py > zone.max_y + kBoundaryTolerance) {
    return false;
  }
  const std::vector<double>& r = zone.ring;
  const std::size_t n = r.size() / 2;
  if (n < 2) return false;
  bool inside = false;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (on_edge_or_cross(r[2 * i], r[2 * i + 1], r[2 * i + 2], r[2 * i + 3], px, py, inside)) return true;
  }
  const double last_x = r[2 * n - 2];
  const double last_y = r[2 * n - 1];
  if ((last_x != r[0] || last_y != r[1]) && on_edge_or_cross(last_x, last_y, r[0], r[1], px, py, inside)) {
    return true;
  }
  return inside;
}

// 10^precision by repeated squaring; infinite once it overflows.
double power_of_ten(std::uint64_t precision) {
  double result = 1.0;
  double base = 10.0;
  while (precision != 0) {
    if ((precision & 1u) != 0) result *= base;
    precision >>= 1;
    if (precision != 0) base *= base;
  }
  return result;
}

// v is already multiplied by `scale`: rounded to an integer, a fraction within 1e-12 of one half
// going to the even neighbour, then divided by `scale` with the sign of v kept.
double round_half_even(double v, double scale) {
  const double a = std::fabs(v);
  const double f = std::floor(a);
  const double r = a - f;
  double magnitude = f;
  if (r > 0.500000000001) {
    magnitude = f + 1.0;
  } else if (r >= 0.499999999999) {
    magnitude = std::fmod(f, 2.0) != 0.0 ? f + 1.0 : f;
  }
  return std::copysign(magnitude, v) / scale;
}

// NaN distances order after every number.
bool distance_less(double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; }

// The per-point default bandwidth: the third-smallest great-circle distance to the other points
// (those at exactly its own coordinates skipped), fewer when there are fewer, at least 1 metre.
double default_bandwidth(const std::vector<OverlayPoint>& points, const OverlayPoint& point,
                         std::vector<double>& scratch) {
  scratch.clear();
  for (const OverlayPoint& other : points) {
    if (other.x == point.x && other.y == point.y) continue;
    scratch.push_back(geo_core::haversine_distance_meters(point.y, point.x, other.y, other.x));
  }
  if (scratch.empty()) return 1.0;
  const std::size_t k = std::min(kDefaultBandwidthRank, scratch.size());
  std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k - 1), scratch.end(),
                   distance_less);
  const double b = scratch[k - 1];
  if (std::isnan(b)) return 1.0;
  return std::max(b, 1.0);
}

double kernel_value(const std::string& kernel, double u) {
  if (kernel == "exponential") return std::exp(-u);
  if (kernel == "gaussian") return std::exp((u * -0.5) * u);
  if (kernel == "bisquare") {
    if (!(u < 1.0)) return 0.0;
    const double t = 1.0 - u * u;
    return t * t;
  }
  if (kernel == "none") return 0.0;
  fail("unknown kernel " + kernel);
}

Value number_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

std::string weighted_overlay_json(std::string_view points_text, std::string_view zones_text,
                                  std::string_view weights_text, const OverlayOptions& options) {
  const Value points_doc = parse_payload(points_text, "points");
  const Value zones_doc = parse_payload(zones_text, "zones");
  const Value weights_doc = parse_payload(weights_text, "weights");

  const std::vector<OverlayPoint> points = read_points(points_doc);
  const std::vector<OverlayZone> zones = read_zones(zones_doc);
  if (!weights_doc.is_object()) fail("weights must be a JSON object");
  const json::Object& weights = weights_doc.as_object();

  const bool distance_enabled =
      options.origin.has_value() && !(options.distance_alpha == 0.0) && options.kernel != "none";
  const double scale = power_of_ten(options.precision);

  std::vector<ScoredRow> rows;
  rows.reserve(points.size());
  std::vector<double> scratch;
  for (const OverlayPoint& point : points) {
    // Each point scans the zones' rings and, without a bandwidth, every other point.
    accel::check_interrupt();
    const OverlayZone* zone = nullptr;
    for (const OverlayZone& candidate : zones) {
      if (zone_contains(candidate, point.x, point.y)) {
        zone = &candidate;
        break;
      }
    }
    if (zone == nullptr) {
      fail("point (" + message_number(point.x) + ", " + message_number(point.y) + ") does not belong to any zone");
    }

    double linear = 0.0;
    for (const auto& [name, weight] : weights) {
      if (!weight.is_number()) fail("weight " + name + " must be numeric");
      double value = 0.0;
      if (point.properties != nullptr) {
        if (auto found = point.properties->find(name); found != point.properties->end() && found->second.is_number()) {
          value = found->second.as_number();
        }
      }
      linear = linear + weight.as_number() * value;
    }

    const double multiplier = options.zone_priority_multiplier ? zone->priority : 1.0;

    double spatial = 0.0;
    if (distance_enabled) {
      double bandwidth = 1.0;
      if (options.bandwidth_meters) {
        bandwidth = *options.bandwidth_meters;
        if (!std::isfinite(bandwidth) || !(bandwidth > 0.0)) fail("bandwidth_meters must be positive and finite");
      } else {
        bandwidth = default_bandwidth(points, point, scratch);
      }
      const double u =
          geo_core::haversine_distance_meters(options.origin->y, options.origin->x, point.y, point.x) / bandwidth;
      spatial = kernel_value(options.kernel, u) * options.distance_alpha;
    }

    ScoredRow row;
    row.id = point.id;
    row.zone_id = zone->id;
    row.boost_score = round_half_even(((1.0 + spatial) * (linear * multiplier)) * scale, scale);
    row.linear = round_half_even(linear * scale, scale);
    row.priority = round_half_even(multiplier * scale, scale);
    row.spatial_term = round_half_even(spatial * scale, scale);
    rows.push_back(row);
  }

  // Highest score first (a score that is not finite last), then ids in byte order; rows equal in
  // both keep their input order.
  std::stable_sort(rows.begin(), rows.end(), [](const ScoredRow& a, const ScoredRow& b) {
    const double ka = std::isfinite(a.boost_score) ? a.boost_score : -std::numeric_limits<double>::infinity();
    const double kb = std::isfinite(b.boost_score) ? b.boost_score : -std::numeric_limits<double>::infinity();
    if (ka != kb) return ka > kb;
    return *a.id < *b.id;
  });

  json::Array features;
  features.reserve(rows.size());
  for (std::size_t rank = 0; rank < rows.size(); ++rank) {
    const ScoredRow& row = rows[rank];
    json::Object entry{{"boost_score", number_or_null(row.boost_score)},
                       {"id", *row.id},
                       {"rank", rank + 1},
                       {"zone_id", *row.zone_id}};
    if (options.include_debug) {
      entry.emplace("debug", json::Object{{"linear", number_or_null(row.linear)},
                                          {"priority", number_or_null(row.priority)},
                                          {"spatial_term", number_or_null(row.spatial_term)}});
    }
    features.emplace_back(std::move(entry));
  }

  json::Object config{{"algorithm", "weighted_overlay"},
                      {"rounding", json::Object{{"mode", "half_even"}, {"places", options.precision}}},
                      {"weights", weights_doc},
                      {"zone_priority_multiplier", options.zone_priority_multiplier}};
  if (!(options.kernel == "none" && !options.origin && options.distance_alpha == 0.0)) {
    config.emplace("distance_term",
                   json::Object{{"bandwidth_meters", options.bandwidth_meters ? number_or_null(*options.bandwidth_meters)
                                                                              : Value(nullptr)},
                                {"distance_alpha", number_or_null(options.distance_alpha)},
                                {"enabled", distance_enabled},
                                {"kernel", options.kernel},
                                {"source", options.origin ? Value("origin") : Value(nullptr)}});
  }

  const Value document = json::Object{{"config", std::move(config)},
                                      {"features", std::move(features)},
                                      {"scenario", scenario_label(points_doc, "points") + "_x_" +
                                                       scenario_label(zones_doc, "zones")},
                                      {"schema_version", 1}};
  std::string text;
  json::Writer(text).write_value(document);
  return text;
}

}  // namespace vantrel::py::geo
