#include "frame/component_errors.h"

#include <vector>

namespace vantrel::py {
namespace {

// Filled at import and read at call boundaries, always under the interpreter lock.
std::vector<ErrorConversion>& error_conversions() {
  static std::vector<ErrorConversion> conversions;
  return conversions;
}

}  // namespace

void register_error_conversion(ErrorConversion conversion) {
  auto& conversions = error_conversions();
  for (ErrorConversion known : conversions) {
    if (known == conversion) return;
  }
  conversions.push_back(conversion);
}

std::optional<DeferredException> convert_registered_error(const std::exception& error, ErrorScope scope) {
  for (ErrorConversion conversion : error_conversions()) {
    if (std::optional<DeferredException> converted = conversion(error, scope)) return converted;
  }
  return std::nullopt;
}

DeferredException component_error_to_pyerr(const std::exception& error) {
  return value_error_from_string(error.what());
}

}  // namespace vantrel::py
