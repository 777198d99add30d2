#pragma once

// The geostatistics component.

#include "vantrel/geostats/error.hpp"
#include "vantrel/geostats/kernel.hpp"
#include "vantrel/geostats/neighbors.hpp"
#include "vantrel/geostats/nngp.hpp"
#include "vantrel/geostats/semivariogram.hpp"
#include "vantrel/geostats/variogram_fit.hpp"
