#include "backend.hpp"

#include "vantrel/accel/error.hpp"
#include "vantrel/geo_st/error.hpp"

namespace vantrel::geo_st::market {

namespace {
GeoStError refusal(std::string_view prefix, const accel::AcceleratorError& error) {
  return GeoStError::invalid_frame(std::string(prefix) + error.message());
}
}  // namespace

accel::BackendSelection select_dense_backend(std::string_view name, std::string_view prefix) {
  try {
    return accel::select_backend_for_operation(name, accel::AcceleratorOperation::Dense);
  } catch (const accel::AcceleratorError& error) {
    throw refusal(prefix, error);
  }
}

accel::BackendSelection resolve_stored_dense_backend(std::string_view name, std::string_view prefix) {
  try {
    accel::parse_compute_backend(name);
  } catch (const accel::AcceleratorError& error) {
    throw refusal(prefix, error);
  }
  try {
    return accel::select_backend_for_operation(name, accel::AcceleratorOperation::Dense);
  } catch (const accel::AcceleratorError&) {
    return select_dense_backend("cpu", prefix);
  }
}

}  // namespace vantrel::geo_st::market
