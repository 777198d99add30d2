#include "testing/fixtures.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <vantrel/accel/interrupt.hpp>
#include <vantrel/core/error.hpp>

#include "frame/json_errors.h"

namespace vantrel::py::testing {
namespace {

// --- Counter: an ordinary class with shared and exclusive methods --------------------------------

struct Counter {
  std::int64_t value = 0;
};

struct Frozen {
  std::int64_t value = 0;
};

std::atomic<int> threads_holding{0};
std::atomic<bool> holds_released{false};

// Keeps the hold taken by the calling method, with the interpreter lock released, until
// release_holds(True) is called (or ten seconds pass, so a broken test cannot hang).
void hold_without_gil() {
  ++threads_holding;
  {
    GilRelease release;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds_released.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  --threads_holding;
}

// A computation that takes a stop request at its poll and carries on as if it had not (as a
// fallback that catches every failure would): polls until a request comes or ten seconds pass.
void carry_on_after_stop() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      accel::check_interrupt();
    } catch (const accel::Interrupted&) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Counter make_counter(std::int64_t start) { return Counter{start}; }
Counter counter_from_value(std::int64_t value) { return Counter{value}; }
Counter counter_zero() { return Counter{0}; }
std::int64_t counter_value(const Counter& counter) { return counter.value; }
void counter_add(Counter& counter, std::int64_t amount) { counter.value += amount; }
void counter_merge(Counter& counter, const Counter& other) { counter.value += other.value; }
Frozen counter_freeze(const Counter& counter) { return Frozen{counter.value}; }
std::vector<Frozen> counter_freeze_many(const Counter& counter, std::size_t count) {
  return std::vector<Frozen>(count, Frozen{counter.value});
}
Ref counter_call_shared(const Counter&, Ref callback) {
  return check(PyObject_CallNoArgs(callback.get()));
}
Ref counter_call_exclusive(Counter&, Ref callback) {
  return check(PyObject_CallNoArgs(callback.get()));
}
// Runs that computation, with the lock released or held, then adds `amount`.
void counter_add_after_stop(Counter& counter, std::int64_t amount, bool released) {
  if (released) {
    without_gil(carry_on_after_stop);
  } else {
    carry_on_after_stop();
  }
  counter.value += amount;
}
void counter_hold_shared(const Counter&) { hold_without_gil(); }
void counter_hold_exclusive(Counter&) { hold_without_gil(); }

// Fails the way `kind` names, after taking an exclusive hold.
void counter_fail(Counter&, const std::string& kind) {
  if (kind == "value") throw value_error_from_literal("bad value");
  if (kind == "runtime") throw runtime_error_from_string("bad state");
  if (kind == "os") throw os_error_from_string("disk gone");
  if (kind == "component") throw FixtureError("fixture failed: 7");
  if (kind == "logic") throw std::logic_error("index 9 out of range");
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "unknown") throw 42;
  if (kind == "without_gil") {
    without_gil([] { throw std::out_of_range("worker fault"); });
  }
}

std::int64_t frozen_value(const Frozen& frozen) { return frozen.value; }

const Class<Counter> counter =
    Class<Counter>("Counter")
        .constructor<&make_counter>({arg("start") = 0})
        .method<&counter_add>("add", {arg("amount")})
        .method<&counter_merge>("merge", {arg("other")})
        .method<&counter_freeze>("freeze")
        .method<&counter_freeze_many>("freeze_many", {arg("count")})
        .method<&counter_call_shared>("call_shared", {arg("callback")})
        .method<&counter_call_exclusive>("call_exclusive", {arg("callback")})
        .method<&counter_add_after_stop>("add_after_stop", {arg("amount"), arg("released")})
        .method<&counter_hold_shared>("hold_shared")
        .method<&counter_hold_exclusive>("hold_exclusive")
        .method<&counter_fail>("fail", {arg("kind")})
        .static_method<&counter_from_value>("from_value", {arg("value")})
        .class_method<&counter_zero>("zero")
        .getter<&counter_value>("value");

const Class<Frozen> frozen = Class<Frozen>("Frozen").getter<&frozen_value>("value");

// --- Bound: a thread-bound class whose live values are counted ---------------------------------

std::atomic<int> live_bound_values{0};

struct BoundValue {
  BoundValue() { ++live_bound_values; }
  BoundValue(const BoundValue&) { ++live_bound_values; }
  BoundValue(BoundValue&&) noexcept { ++live_bound_values; }
  ~BoundValue() { --live_bound_values; }
};

BoundValue make_bound() { return BoundValue(); }
std::int64_t bound_touch(const BoundValue&) { return 1; }

const Class<BoundValue> bound =
    Class<BoundValue>("Bound")
        .thread_bound("_frame_testing::NativeBound")
        .constructor<&make_bound>()
        .method<&bound_touch>("touch");

// --- Broken: a declaration fault, reported when its type is built ------------------------------

struct BrokenValue {
  std::int64_t value = 0;
};
BrokenValue make_broken(std::int64_t value) { return BrokenValue{value}; }

const Class<BrokenValue> broken =
    Class<BrokenValue>("Broken").constructor<&make_broken>({arg("value") = "not a number"});

// --- Functions ---------------------------------------------------------------------------------

void nothing() {}
std::tuple<Ref, Ref, Ref, std::int64_t, Ref, std::int64_t> shape(Ref a, Ref b, Ref c,
                                                                 std::int64_t d, Ref e,
                                                                 std::int64_t f) {
  return {a, b, c, d, e, f};
}
std::tuple<std::int64_t, std::int64_t> simple(std::int64_t x, std::int64_t y) { return {x, y}; }
std::int64_t echo_int(std::int64_t x) { return x; }
std::uint8_t echo_u8(std::uint8_t x) { return x; }
std::uint64_t echo_u64(std::uint64_t x) { return x; }
double echo_float(double x) { return x; }
bool echo_bool(bool x) { return x; }
std::string echo_str(const std::string& x) { return x; }
std::string echo_path(const std::filesystem::path& x) { return x.string(); }
std::vector<double> echo_floats(std::vector<double> x) { return x; }
std::vector<std::vector<double>> echo_rows(std::vector<std::vector<double>> x) { return x; }
std::vector<std::uint64_t> echo_u64s(std::vector<std::uint64_t> x) { return x; }
std::vector<float> echo_f32s(std::vector<float> x) { return x; }
// A row table as (count, width, values); ragged tables give their row widths as well.
std::tuple<std::size_t, std::size_t, std::vector<double>, std::vector<std::size_t>> echo_table(Rows<double> x) {
  return {x.count, x.width, std::move(x.values), std::move(x.offsets)};
}
std::tuple<std::size_t, std::size_t, std::vector<float>> echo_f32_table(Rows<float> x) {
  return {x.count, x.width, std::move(x.values)};
}
std::optional<std::int64_t> echo_optional(std::optional<std::int64_t> x) { return x; }
std::int64_t counter_total(const Counter& counter) { return counter.value; }
std::vector<std::vector<double>> f64_rows(NumpyF64Matrix matrix) {
  return numpy_f64_matrix_to_rows(std::move(matrix), "matrix");
}
std::vector<std::vector<bool>> bool_rows(NumpyBoolMatrix matrix) {
  return numpy_bool_matrix_to_rows(std::move(matrix), "matrix");
}
std::vector<std::vector<std::vector<double>>> f64_slices(NumpyF64Array3D array) {
  return numpy_f64_array3d_to_slices(std::move(array), "array");
}
std::string echo_text_path(TextPath x) { return x.string(); }
Ref f64_vector(std::size_t n) {
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i) + 0.5;
  return numpy_f64_vector(std::move(values));
}
Ref f64_matrix(std::size_t rows, std::size_t cols) {
  std::vector<double> values(rows * cols);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  return numpy_f64_matrix(std::move(values), rows, cols);
}
// A plain message of a routine, shown the way a component's invalid-argument case displays it.
void neural_invalid(const std::string& message) {
  throw value_error_from_string("invalid argument: " + message);
}
// A JSON reading error with a position (line 1 and up) or without one (line 0), thrown as it is or
// converted explicitly.
void json_error(std::size_t line, bool convert) {
  json::JsonError error(json::ErrorCategory::Syntax, "expected value", line, line == 0 ? 0 : 7);
  if (convert) throw json_error_to_pyerr(error);
  throw error;
}
// Lets the engine's error escape with the case `kind` names; the boundary converts it.
void model_error(const std::string& kind, const std::string& message) {
  if (kind == "invalid_input") throw core::ModelError::invalid_input(message);
  if (kind == "io") throw core::ModelError::io(message);
  if (kind == "serialization") throw core::ModelError::serialization(message);
}
std::int64_t holding() { return threads_holding.load(); }
void release_holds(bool released) { holds_released.store(released); }
std::int64_t live_bound() { return live_bound_values.load(); }

const FunctionNoArgs<&nothing> no_args_fn("no_args");
const Function<&shape> shape_fn("shape", {pos_only("a"), pos_only("b"), arg("c"), arg("d") = 4, kw_only("e"),
                                          kw_only("f") = 6});
const Function<&simple> simple_fn("simple", {arg("x"), arg("y") = 2});
const Function<&echo_int> echo_int_fn("echo_int", {arg("x")});
const Function<&echo_u8> echo_u8_fn("echo_u8", {arg("x")});
const Function<&echo_u64> echo_u64_fn("echo_u64", {arg("x")});
const Function<&echo_float> echo_float_fn("echo_float", {arg("x")});
const Function<&echo_bool> echo_bool_fn("echo_bool", {arg("x")});
const Function<&echo_str> echo_str_fn("echo_str", {arg("x")});
const Function<&echo_path> echo_path_fn("echo_path", {arg("x")});
const Function<&echo_floats> echo_floats_fn("echo_floats", {arg("x")});
const Function<&echo_rows> echo_rows_fn("echo_rows", {arg("x")});
const Function<&echo_u64s> echo_u64s_fn("echo_u64s", {arg("x")});
const Function<&echo_f32s> echo_f32s_fn("echo_f32s", {arg("x")});
const Function<&echo_table> echo_table_fn("echo_table", {arg("x")});
const Function<&echo_f32_table> echo_f32_table_fn("echo_f32_table", {arg("x")});
const Function<&echo_optional> echo_optional_fn("echo_optional", {arg("x") = none});
const Function<&counter_total> counter_total_fn("counter_total", {arg("counter")});
const Function<&f64_rows> f64_rows_fn("f64_rows", {arg("matrix")});
const Function<&bool_rows> bool_rows_fn("bool_rows", {arg("matrix")});
const Function<&f64_slices> f64_slices_fn("f64_slices", {arg("array")});
const Function<&echo_text_path> echo_text_path_fn("echo_text_path", {arg("x")});
const Function<&f64_vector> f64_vector_fn("f64_vector", {arg("n")});
const Function<&f64_matrix> f64_matrix_fn("f64_matrix", {arg("rows"), arg("cols")});
const Function<&neural_invalid> neural_invalid_fn("neural_invalid", {arg("message")});
const Function<&json_error> json_error_fn("json_error", {arg("line"), arg("convert")});
const Function<&model_error> model_error_fn("model_error", {arg("kind"), arg("message")});
// Binds echo_int a second time: registered only when an import is meant to fail.
const Function<&echo_int> echo_int_again_fn("echo_int_again", {arg("y")});
const FunctionNoArgs<&holding> holding_fn("holding");
const Function<&release_holds> release_holds_fn("release_holds", {arg("released")});
const FunctionNoArgs<&live_bound> live_bound_fn("live_bound");

}  // namespace

const FunctionDef& echo_int_again_function = echo_int_again_fn;
const ClassDef& counter_class = counter;
const ClassDef& frozen_class = frozen;
const ClassDef& bound_class = bound;
const ClassDef& broken_class = broken;

const std::vector<const FunctionDef*> fixture_functions = {
    &no_args_fn,       &shape_fn,       &simple_fn,          &echo_int_fn,       &echo_u8_fn,
    &echo_u64_fn,      &echo_float_fn,  &echo_bool_fn,       &echo_str_fn,       &echo_path_fn,
    &echo_floats_fn,   &echo_rows_fn,   &echo_optional_fn,   &counter_total_fn,  &f64_rows_fn,
    &bool_rows_fn,     &f64_vector_fn,  &f64_matrix_fn,      &neural_invalid_fn, &holding_fn,
    &release_holds_fn, &live_bound_fn,  &json_error_fn,      &model_error_fn,    &f64_slices_fn,
    &echo_text_path_fn, &echo_u64s_fn,  &echo_f32s_fn,       &echo_table_fn,     &echo_f32_table_fn,
};

}  // namespace vantrel::py::testing
