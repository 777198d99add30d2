#pragma once

// The spatial regression component.

#include "vantrel/spatial_econ/diagnostics.hpp"
#include "vantrel/spatial_econ/error.hpp"
#include "vantrel/spatial_econ/estimation.hpp"
#include "vantrel/spatial_econ/features.hpp"
#include "vantrel/spatial_econ/fit.hpp"
#include "vantrel/spatial_econ/linear_algebra.hpp"
#include "vantrel/spatial_econ/model.hpp"
#include "vantrel/spatial_econ/prediction.hpp"
#include "vantrel/spatial_econ/weights.hpp"
