#pragma once

// Reading and writing the geo core's JSON documents. Every reader or writer failure becomes the
// JSON case of GeoCoreError with the JSON layer's display text.

#include <cmath>
#include <string>
#include <string_view>

#include "vantrel/geo_core/error.hpp"
#include "vantrel/json/json.hpp"

namespace vantrel::geo_core::json_support {

template <class T>
T read_document(std::string_view text) {
  try {
    return json::from_text<T>(text);
  } catch (const json::JsonError& error) {
    throw GeoCoreError::json(error.what());
  }
}

template <class T>
std::string write_document(const T& value) {
  return json::to_string(value);
}

// A record assembled without its validating constructor may hold a number the writer would turn
// into null, which no reader takes back: such a record is refused before anything is written.
template <class Values>
void require_finite_field(const Values& values, std::string_view field) {
  for (const double v : values) {
    if (!std::isfinite(v)) {
      throw GeoCoreError::json("cannot write a non-finite number in field `" + std::string(field) + "`");
    }
  }
}

}  // namespace vantrel::geo_core::json_support
