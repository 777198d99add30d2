// Fixtures of option tables, member and JSON getters, jobs and array views.
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <vantrel/core/error.hpp>
#include <vantrel/json/record.hpp>

#include "testing/fixtures.h"

namespace vantrel::py::testing {

// A JSON record, read back by a JSON getter.
struct Point {
  double x = 0.0;
  std::optional<std::string> label;
  std::vector<std::int64_t> tags;
};

inline const auto& json_description(json::type_tag<Point>) {
  namespace js = vantrel::json;
  static const auto d = js::record<Point>("Point", js::required("x", &Point::x),
                                          js::optional("label", &Point::label).omit_if_absent(),
                                          js::defaulted("tags", &Point::tags));
  return d;
}

namespace {

// An option group that a state embeds.
struct Limits {
  std::uint64_t depth = 3;
  double rate = 0.5;
};

struct Settings {
  std::vector<double> levels;
  Limits limits;
  std::string mode_name = "fast";
  std::int64_t mode = 0;  // parsed from mode_name
  std::vector<std::uint64_t> columns{7};
  bool flag = false;
  std::optional<std::uint64_t> workers;
  std::optional<Point> point;
};

const Names<std::int64_t>& mode_names() {
  static const Names<std::int64_t> names("mode", "'fast' or 'slow'", {{"fast", 0}, {"quick", 0}, {"slow", 1}});
  return names;
}

const Options<Limits>& limit_options() {
  static const auto table = options<Limits>(
      option<&Limits::depth>("depth", 3).require(Stage::ranges, [](std::uint64_t d) { return d <= 10; },
                                                  "depth must be at most 10"),
      option<&Limits::rate>("rate", spelled("0.50", 0.5)));
  return table;
}

const Options<Settings>& settings_options() {
  using S = Settings;
  static const auto table = options<S>(
      option<&S::levels>("levels").require(Stage::ranges, [](const std::vector<double>& l) { return !l.empty(); },
                                           "levels must not be empty"),
      embed<&S::limits>(limit_options()),
      option<&S::mode_name>("mode", "fast")
          .parse_into<&S::mode>(Stage::names, mode_names()),
      option<&S::columns>("columns", none), option<Flag, &S::flag>("flag", Flag{false}),
      option<&S::workers>("workers", none)
          .require(Stage::early, [](const std::optional<std::uint64_t>& n) { return !n || *n != 0; },
                   "workers must be positive"));
  return table;
}

void place(Settings& s, double x, std::optional<std::string> label) { s.point = Point{x, std::move(label), {1, 2}}; }

// The sum of the values, computed in a worker pool of `n_threads`; a negative value fails there.
double pool_sum(std::vector<double> values, std::optional<std::uint64_t> n_threads) {
  return pool_job(n_threads, [&] {
    for (double v : values) {
      if (v < 0) core::throw_invalid_input("negative value");
    }
    return std::accumulate(values.begin(), values.end(), 0.0);
  });
}

// A component error of the given case raised inside a file job.
void file_failure(const std::string& kind) {
  file_job([&] {
    if (kind == "io") throw core::ModelError::io("disk gone");
    if (kind == "serialization") throw core::ModelError::serialization("bad text");
    throw core::ModelError::invalid_input("bad version");
  });
}

std::vector<double> vector_copy(NumpyF64Vector vector) { return ArrayView<double>(vector).take(); }
bool echo_flag(Flag flag) { return flag.value; }

using S = Settings;
const Class<S> settings =
    Class<S>("Settings")
        .constructor(settings_options())
        .method<&place>("place", {arg("x"), kw_only("label") = none})
        .option("levels")
        .option("depth")
        .option("rate")
        .option("mode")
        .getter<&S::mode>("mode_value")
        .option("columns")
        .option("flag")
        .option("workers")
        .getter<&S::point, &Point::x>("point_x")
        .getter<&S::point, &Point::label>("point_label")
        .getter<&S::point, &Point::tags>("point_tags")
        .json_getter<&S::point>("point_json")
        .json_getter<&S::point, &Point::tags>("point_tags_json");

const Function<&pool_sum> pool_sum_fn("pool_sum", {arg("values"), arg("n_threads") = none});
const Function<&file_failure> file_failure_fn("file_failure", {arg("kind")});
const Function<&vector_copy> vector_copy_fn("vector_copy", {arg("vector")});
const Function<&echo_flag> echo_flag_fn("echo_flag", {arg("flag") = Flag{true}}, "Echo a flag.");

}  // namespace

const ClassDef& settings_class = settings;
const std::vector<const FunctionDef*> job_functions = {&pool_sum_fn, &file_failure_fn, &vector_copy_fn, &echo_flag_fn};

}  // namespace vantrel::py::testing
