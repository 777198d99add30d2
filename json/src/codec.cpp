#include "vantrel/json/codec.hpp"

#include <cmath>

namespace vantrel::json {

std::string found_of(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return found::null();
    case Value::Kind::Bool:
      return found::boolean(value.as_bool());
    case Value::Kind::Unsigned:
      return found::integer(value.as_unsigned());
    case Value::Kind::Signed:
      return found::integer(value.as_signed());
    case Value::Kind::Double:
      return found::floating(value.as_double_exact());
    case Value::Kind::String:
      return found::string(value.as_string());
    case Value::Kind::Array:
      return found::sequence();
    case Value::Kind::Object:
      break;
  }
  return found::map();
}

bool bool_from_value(const Value& value) {
  if (!value.is_bool()) throw invalid_type(found_of(value), "a boolean");
  return value.as_bool();
}

double f64_from_value(const Value& value) {
  if (!value.is_number()) throw invalid_type(found_of(value), "f64");
  return value.as_number();
}

float f32_from_value(const Value& value) {
  if (!value.is_number()) throw invalid_type(found_of(value), "f32");
  float result = 0.0f;
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      result = static_cast<float>(value.as_unsigned());
      break;
    case Value::Kind::Signed:
      result = static_cast<float>(value.as_signed());
      break;
    default:
      result = static_cast<float>(value.as_double_exact());
  }
  // A finite number beyond single precision is refused rather than read as an infinity.
  if (std::isinf(result)) throw custom_error("number out of range");
  return result;
}

std::uint64_t unsigned_from_value(const Value& value, std::uint64_t max, std::string_view expected) {
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      if (value.as_unsigned() <= max) return value.as_unsigned();
      throw invalid_value(found::integer(value.as_unsigned()), expected);
    case Value::Kind::Signed:
      throw invalid_value(found::integer(value.as_signed()), expected);
    default:
      throw invalid_type(found_of(value), expected);
  }
}

std::int64_t signed_from_value(const Value& value, std::int64_t min, std::int64_t max, std::string_view expected) {
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      if (value.as_unsigned() <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(value.as_unsigned());
      throw invalid_value(found::integer(value.as_unsigned()), expected);
    case Value::Kind::Signed:
      if (value.as_signed() >= min) return value.as_signed();
      throw invalid_value(found::integer(value.as_signed()), expected);
    default:
      throw invalid_type(found_of(value), expected);
  }
}

const std::string& string_from_value(const Value& value, std::string_view expected) {
  if (!value.is_string()) throw invalid_type(found_of(value), expected);
  return value.as_string();
}

void unit_from_value(const Value& value, std::string_view expected) {
  if (!value.is_null()) throw invalid_type(found_of(value), expected);
}

namespace detail {

std::string tuple_expectation(std::size_t size) { return "a tuple of size " + std::to_string(size); }

std::string array_expectation(std::size_t size) { return "an array of length " + std::to_string(size); }

}  // namespace detail

}  // namespace vantrel::json
