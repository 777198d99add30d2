#pragma once
// A filter or forecast failure of one series, reported as "{series}: {displayed error}" (the inner
// error keeps its own "invalid input: " prefix).

#include <string>
#include <string_view>

#include "vantrel/core/error.hpp"

namespace vantrel::forecasting::detail {

template <class Call>
auto with_series_prefix(std::string_view series_id, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const core::ModelError& error) {
    core::throw_invalid_input(std::string(series_id) + ": " + error.what());
  }
}

}  // namespace vantrel::forecasting::detail
