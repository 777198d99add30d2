// Coordinate checks and the direction, route, anchor and local-frame features of points and
// origin-destination pairs. The one-pair and one-point forms are a handful of operations and keep
// the interpreter lock (they answer None, never an error, for a pair without a direction); the
// rows forms hand whole lists to the geo core with the lock released.
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <vantrel/geo_core/cell_ids.hpp>
#include <vantrel/geo_core/feature_rows.hpp>

#include "frame/frame.h"
#include "geo/arguments.h"
#include "geo/geo.h"

namespace vantrel::py::geo {
namespace {

using geo_core::PlanarPoint;
using Vector2 = std::tuple<double, double>;
using RouteVector = std::tuple<double, double, double, double, double>;

constexpr double kDegreesToRadians = 0.017453292519943295;

std::vector<PlanarPoint> planar_points(const std::vector<Point2>& points) {
  std::vector<PlanarPoint> out;
  out.reserve(points.size());
  for (const Point2& p : points) out.push_back(PlanarPoint{p.get<0>(), p.get<1>()});
  return out;
}

PlanarPoint planar_point(const Point2& p) { return PlanarPoint{p.get<0>(), p.get<1>()}; }

double normalize_coordinate(double value, std::string field_name) {
  return geo_core::geo_normalize_coordinate(value, field_name);
}

std::optional<Vector2> clockwise_bearing(double origin_x, double origin_y, double destination_x,
                                         double destination_y) {
  const double dx = destination_x - origin_x;
  const double dy = destination_y - origin_y;
  const double s = dy * dy + dx * dx;
  const double d = std::sqrt(s);
  if (s == 0.0 || !std::isfinite(d)) return std::nullopt;
  return Vector2{dx / d, dy / d};
}

std::optional<Vector2> initial_bearing_latlng(double origin_latitude, double origin_longitude,
                                              double destination_latitude, double destination_longitude) {
  const double phi1 = origin_latitude * kDegreesToRadians;
  const double phi2 = destination_latitude * kDegreesToRadians;
  const double delta = (destination_longitude - origin_longitude) * kDegreesToRadians;
  const double east = std::sin(delta) * std::cos(phi2);
  const double north = std::cos(phi1) * std::sin(phi2) - (std::sin(phi1) * std::cos(phi2)) * std::cos(delta);
  const double s = north * north + east * east;
  const double h = std::sqrt(s);
  if (s == 0.0 || !std::isfinite(h)) return std::nullopt;
  return Vector2{east / h, north / h};
}

std::optional<RouteVector> route_feature_vector(double origin_x, double origin_y, double destination_x,
                                                double destination_y) {
  const double dx = destination_x - origin_x;
  const double dy = destination_y - origin_y;
  const double s = dy * dy + dx * dx;
  const double d = std::sqrt(s);
  if (s == 0.0 || !std::isfinite(d)) return std::nullopt;
  const double ry = origin_y - destination_y;
  const double rx = origin_x - destination_x;
  return RouteVector{(origin_x + destination_x) * 0.5, (origin_y + destination_y) * 0.5, std::sqrt(ry * ry + rx * rx),
                     dx / d, dy / d};
}

std::vector<std::optional<RouteVector>> route_feature_rows(std::vector<Point2> origins,
                                                           std::vector<Point2> destinations, std::string backend) {
  const std::vector<PlanarPoint> from = planar_points(origins);
  const std::vector<PlanarPoint> to = planar_points(destinations);
  const auto rows = without_gil([&] { return geo_core::route_feature_rows(from, to, backend); });
  std::vector<std::optional<RouteVector>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (!row) {
      out.emplace_back();
    } else {
      out.emplace_back(RouteVector{row->midpoint_x, row->midpoint_y, row->length, row->direction_x, row->direction_y});
    }
  }
  return out;
}

std::vector<std::optional<Vector2>> bearing_rows(const std::vector<std::optional<geo_core::BearingVector>>& rows) {
  std::vector<std::optional<Vector2>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (!row) {
      out.emplace_back();
    } else {
      out.emplace_back(Vector2{row->x, row->y});
    }
  }
  return out;
}

std::vector<std::optional<Vector2>> clockwise_bearing_rows(std::vector<Point2> origins,
                                                           std::vector<Point2> destinations, std::string backend) {
  const std::vector<PlanarPoint> from = planar_points(origins);
  const std::vector<PlanarPoint> to = planar_points(destinations);
  return bearing_rows(without_gil([&] { return geo_core::clockwise_bearing_unit_vector_rows(from, to, backend); }));
}

std::vector<std::optional<Vector2>> initial_bearing_rows_latlng(std::vector<Point2> origins,
                                                                std::vector<Point2> destinations,
                                                                std::string backend) {
  auto latlng = [](const std::vector<Point2>& points) {
    std::vector<geo_core::LatLng> out;
    out.reserve(points.size());
    for (const Point2& p : points) out.push_back(geo_core::LatLng{p.get<0>(), p.get<1>()});
    return out;
  };
  const std::vector<geo_core::LatLng> from = latlng(origins);
  const std::vector<geo_core::LatLng> to = latlng(destinations);
  return bearing_rows(
      without_gil([&] { return geo_core::initial_bearing_unit_vector_rows_latlng(from, to, backend); }));
}

std::vector<std::vector<double>> anchor_rows(const geo_core::AnchorRows& rows) {
  std::vector<std::vector<double>> out(rows.rows);
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const std::span<const double> row = rows.row(r);
    out[r].assign(row.begin(), row.end());
  }
  return out;
}

std::vector<double> radial_anchor_distances(double point_x, double point_y, std::vector<Point2> anchors,
                                            std::string backend) {
  return geo_core::radial_anchor_distances(PlanarPoint{point_x, point_y}, planar_points(anchors), backend);
}

std::vector<double> rbf_anchor_features(double point_x, double point_y, std::vector<Point2> anchors,
                                        double length_scale, std::string backend) {
  return geo_core::rbf_anchor_features(PlanarPoint{point_x, point_y}, planar_points(anchors), length_scale, backend);
}

std::vector<std::vector<double>> radial_anchor_distance_rows(std::vector<Point2> points, std::vector<Point2> anchors,
                                                             std::string backend) {
  const std::vector<PlanarPoint> from = planar_points(points);
  const std::vector<PlanarPoint> to = planar_points(anchors);
  return anchor_rows(without_gil([&] { return geo_core::radial_anchor_distance_rows(from, to, backend); }));
}

std::vector<std::vector<double>> rbf_anchor_feature_rows(std::vector<Point2> points, std::vector<Point2> anchors,
                                                         double length_scale, std::string backend) {
  const std::vector<PlanarPoint> from = planar_points(points);
  const std::vector<PlanarPoint> to = planar_points(anchors);
  return anchor_rows(
      without_gil([&] { return geo_core::rbf_anchor_feature_rows(from, to, length_scale, backend); }));
}

// The point and the origin are not checked: a NaN there gives NaN components.
std::optional<Vector2> local_frame_features(double point_x, double point_y, double origin_x, double origin_y,
                                            double axis_east, double axis_north) {
  const double s = axis_north * axis_north + axis_east * axis_east;
  const double length = std::sqrt(s);
  if (s == 0.0 || !std::isfinite(length)) return std::nullopt;
  const double ue = axis_east / length;
  const double un = axis_north / length;
  const double gx = point_x - origin_x;
  const double gy = point_y - origin_y;
  return Vector2{ue * gx + un * gy, ue * gy - un * gx};
}

std::vector<Vector2> local_frame_feature_rows(std::vector<Point2> points, Point2 origin, Point2 axis,
                                              std::string backend) {
  const std::vector<PlanarPoint> from = planar_points(points);
  const auto rows = without_gil([&] {
    return geo_core::local_frame_feature_rows(from, planar_point(origin), planar_point(axis), backend);
  });
  std::vector<Vector2> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.emplace_back(row.along, row.across);
  return out;
}

const Function<&normalize_coordinate> normalize_coordinate_function("geo_normalize_coordinate_value",
                                                                    {arg("value"), arg("field_name")});
const Function<&clockwise_bearing> clockwise_bearing_function(
    "geo_clockwise_bearing_unit_vector_value",
    {arg("origin_x"), arg("origin_y"), arg("destination_x"), arg("destination_y")});
const Function<&initial_bearing_latlng> initial_bearing_function(
    "geo_initial_bearing_unit_vector_latlng_value",
    {arg("origin_latitude"), arg("origin_longitude"), arg("destination_latitude"), arg("destination_longitude")});
const Function<&route_feature_vector> route_vector_function(
    "geo_route_feature_vector_value", {arg("origin_x"), arg("origin_y"), arg("destination_x"), arg("destination_y")});
const Function<&radial_anchor_distances> anchor_distances_function(
    "geo_radial_anchor_distances_value", {arg("point_x"), arg("point_y"), arg("anchors"), arg("backend") = "cpu"});
const Function<&route_feature_rows> route_rows_function(
    "geo_route_feature_rows_value", {arg("origins"), arg("destinations"), arg("backend") = "cpu"});
const Function<&clockwise_bearing_rows> clockwise_rows_function(
    "geo_clockwise_bearing_unit_vector_rows_value", {arg("origins"), arg("destinations"), arg("backend") = "cpu"});
const Function<&initial_bearing_rows_latlng> initial_rows_function(
    "geo_initial_bearing_unit_vector_rows_latlng_value",
    {arg("origins"), arg("destinations"), arg("backend") = "cpu"});
const Function<&rbf_anchor_features> rbf_features_function(
    "geo_rbf_anchor_features_value",
    {arg("point_x"), arg("point_y"), arg("anchors"), arg("length_scale"), arg("backend") = "cpu"});
const Function<&radial_anchor_distance_rows> anchor_distance_rows_function(
    "geo_radial_anchor_distance_rows_value", {arg("points"), arg("anchors"), arg("backend") = "cpu"});
const Function<&rbf_anchor_feature_rows> rbf_rows_function(
    "geo_rbf_anchor_feature_rows_value", {arg("points"), arg("anchors"), arg("length_scale"), arg("backend") = "cpu"});
const Function<&local_frame_features> local_frame_function(
    "geo_local_frame_features_value",
    {arg("point_x"), arg("point_y"), arg("origin_x"), arg("origin_y"), arg("axis_east"), arg("axis_north")});
const Function<&local_frame_feature_rows> local_frame_rows_function(
    "geo_local_frame_feature_rows_value", {arg("points"), arg("origin"), arg("axis"), arg("backend") = "cpu"});

}  // namespace

const FunctionDef& geo_normalize_coordinate_value = normalize_coordinate_function;
const FunctionDef& geo_clockwise_bearing_unit_vector_value = clockwise_bearing_function;
const FunctionDef& geo_initial_bearing_unit_vector_latlng_value = initial_bearing_function;
const FunctionDef& geo_route_feature_vector_value = route_vector_function;
const FunctionDef& geo_radial_anchor_distances_value = anchor_distances_function;
const FunctionDef& geo_route_feature_rows_value = route_rows_function;
const FunctionDef& geo_clockwise_bearing_unit_vector_rows_value = clockwise_rows_function;
const FunctionDef& geo_initial_bearing_unit_vector_rows_latlng_value = initial_rows_function;
const FunctionDef& geo_rbf_anchor_features_value = rbf_features_function;
const FunctionDef& geo_radial_anchor_distance_rows_value = anchor_distance_rows_function;
const FunctionDef& geo_rbf_anchor_feature_rows_value = rbf_rows_function;
const FunctionDef& geo_local_frame_features_value = local_frame_function;
const FunctionDef& geo_local_frame_feature_rows_value = local_frame_rows_function;

}  // namespace vantrel::py::geo
