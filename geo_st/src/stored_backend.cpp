#include "vantrel/geo_st/stored_backend.hpp"

#include "vantrel/accel/error.hpp"

namespace vantrel::geo_st {

namespace {

// Whether this machine runs the stored selected backend for every operation of the model.
bool serves(const accel::BackendSelection& stored, std::span<const accel::AcceleratorOperation> operations) {
  if (stored.selected.empty()) return false;
  try {
    return accel::select_backend_for_operations(stored.selected, operations).selected == stored.selected;
  } catch (const accel::AcceleratorError&) {
    return false;
  }
}

}  // namespace

accel::BackendSelection reresolve_stored_backend(const accel::BackendSelection& stored,
                                                 std::span<const accel::AcceleratorOperation> operations) {
  // A stored "auto" is chosen again here: a model fitted where "auto" found a GPU must not run on a
  // software adapter of this machine. It stays whole when the choice is the same.
  if (stored.requested.empty() || stored.requested == "auto") {
    try {
      const accel::BackendSelection here = accel::select_backend_for_operations("auto", operations);
      if (here.selected != stored.selected) return here;
    } catch (const accel::AcceleratorError&) {
      // no backend implements the set here: fall through to the CPU below
    }
  }
  // Kept whole, so that a model read and written again gives the same text, and a model keeps
  // the backend it was fitted on wherever that backend exists.
  if (serves(stored, operations)) return stored;
  accel::BackendSelection fallback = accel::resolve_backend_selection("cpu");
  fallback.requested = stored.requested.empty() ? "auto" : stored.requested;
  return fallback;
}

}  // namespace vantrel::geo_st
