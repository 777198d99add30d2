// Conversion of the JSON layer's error: its display text (with " at line {} column {}" when the
// reader knows the position) as ValueError.
#pragma once

#include <vantrel/json/error.hpp>

#include "frame/errors.h"

namespace vantrel::py {

inline DeferredException json_error_to_pyerr(const json::JsonError& error) {
  return value_error_from_string(error.what());
}

}  // namespace vantrel::py
