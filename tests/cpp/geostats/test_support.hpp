#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "vantrel/geostats/error.hpp"

namespace vantrel::geostats::testing {

// The display text of the GeostatsError a call throws, or "<no error>".
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const GeostatsError& error) {
    return error.what();
  }
  return "<no error>";
}

}  // namespace vantrel::geostats::testing
