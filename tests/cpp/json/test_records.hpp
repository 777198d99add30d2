#pragma once

// Small records and enums declared the way the engines declare theirs, used across the tests.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/json/json.hpp"

namespace sample {

namespace js = vantrel::json;

struct Point {
  double x = 0.0;
  double y = 1.5;
  std::optional<std::string> label;
  std::vector<std::uint32_t> tags;
  bool operator==(const Point&) const = default;
};

inline const auto& json_description(js::type_tag<Point>) {
  static const auto d = js::record<Point>("Point",                                      //
                                          js::required("x", &Point::x),                 //
                                          js::defaulted("y", &Point::y),                //
                                          js::optional("label", &Point::label).omit_if_absent(),
                                          js::defaulted("tags", &Point::tags).omit_if_empty());
  return d;
}

// A one-field record (its length text says "1 element") with an explicit default.
struct Offset {
  double offset = 0.0;
  bool operator==(const Offset&) const = default;
};

inline const auto& json_description(js::type_tag<Offset>) {
  static const auto d = js::record<Offset>("LogL2LossConfig", js::defaulted("offset", &Offset::offset, 1.0));
  return d;
}

struct Huber {
  double delta = 0.0;
  bool operator==(const Huber&) const = default;
};

inline const auto& json_description(js::type_tag<Huber>) {
  static const auto d = js::record<Huber>("HuberLossConfig", js::required("delta", &Huber::delta));
  return d;
}

struct Bins {
  std::uint64_t bins = 0;
  bool operator==(const Bins&) const = default;
};

inline const auto& json_description(js::type_tag<Bins>) {
  static const auto d = js::record<Bins>("Bins", js::required("bins", &Bins::bins));
  return d;
}

struct L2 {
  bool operator==(const L2&) const = default;
};
struct L1 {
  bool operator==(const L1&) const = default;
};

using Loss = std::variant<L2, L1, Huber, Offset, Bins>;

inline const auto& json_description(js::type_tag<Loss>) {
  static const auto d = js::variant_enum<Loss>("LossConfig",                    //
                                               js::unit_variant<L2>("L2"),      //
                                               js::unit_variant<L1>("L1"),      //
                                               js::newtype_variant<Huber>("Huber"),
                                               js::newtype_variant<Offset>("LogL2"),
                                               js::struct_variant<Bins>("AxisHistogram"));
  return d;
}

enum class Kernel { Linear, Gaussian, Tricube };

inline const auto& json_description(js::type_tag<Kernel>) {
  static const auto d = js::unit_enum<Kernel>("FuzzyKernel", {{"Linear", Kernel::Linear},
                                                              {"triangular", Kernel::Linear, true},
                                                              {"Gaussian", Kernel::Gaussian},
                                                              {"Tricube", Kernel::Tricube}});
  return d;
}

// A record with one field of every kind of type the engines store.
struct Model {
  std::string name;
  Loss loss;
  Kernel kernel = Kernel::Linear;
  std::vector<Point> points;
  std::size_t feature = 0;
  std::int32_t shift = 0;
  float weight = 0.0f;
  std::optional<std::uint64_t> seed;
  std::map<std::string, double> scores;
  js::Value metadata;
  bool operator==(const Model&) const = default;
};

inline const auto& json_description(js::type_tag<Model>) {
  static const auto d = js::record<Model>("Model",                                    //
                                          js::required("name", &Model::name),         //
                                          js::required("loss", &Model::loss),         //
                                          js::defaulted("kernel", &Model::kernel),    //
                                          js::required("points", &Model::points),     //
                                          js::required<js::codec::Usize>("feature", &Model::feature),
                                          js::defaulted("shift", &Model::shift),      //
                                          js::defaulted("weight", &Model::weight),    //
                                          js::optional("seed", &Model::seed),         //
                                          js::defaulted("scores", &Model::scores),    //
                                          js::defaulted("metadata", &Model::metadata));
  return d;
}

}  // namespace sample
