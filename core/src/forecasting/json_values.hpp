#pragma once

// JSON values the forecasters' descriptions and components are written with.

#include <cmath>
#include <cstdint>
#include <optional>

#include "vantrel/json/json.hpp"

namespace vantrel::forecasting::detail {

// Non-finite numbers have no JSON form: they are written as null.
inline json::Value finite_number(double value) { return std::isfinite(value) ? json::Value(value) : json::Value(); }

inline json::Value optional_number(const std::optional<double>& value) {
  return value ? json::Value(*value) : json::Value();
}

inline json::Value optional_count(const std::optional<std::uint64_t>& value) {
  return value ? json::Value(*value) : json::Value();
}

}  // namespace vantrel::forecasting::detail
