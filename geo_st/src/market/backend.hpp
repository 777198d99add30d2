#pragma once

// The market model keeps only the name of its backend. These turn the name into the selection of
// the dense operation, every accelerator refusal becoming InvalidFrame "<prefix><its message>".

#include <string>
#include <string_view>

#include "vantrel/accel/backend.hpp"

namespace vantrel::geo_st::market {

// As the options were given: a backend this machine lacks is refused.
accel::BackendSelection select_dense_backend(std::string_view name, std::string_view prefix);

// As a model holds it, possibly written on another machine: a known backend this machine lacks
// runs on the CPU; an unknown name is still refused.
accel::BackendSelection resolve_stored_dense_backend(std::string_view name, std::string_view prefix);

}  // namespace vantrel::geo_st::market
