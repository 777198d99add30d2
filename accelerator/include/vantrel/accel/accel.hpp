#pragma once

// Everything a caller of the accelerator needs.
#include "vantrel/accel/backend.hpp"
#include "vantrel/accel/operations.hpp"
#include "vantrel/accel/workload.hpp"
