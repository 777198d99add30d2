// Everything a binding file needs: declaring classes and functions, conversions, errors, NumPy.
#pragma once

#include "frame/binding.h"
#include "frame/component_errors.h"
#include "frame/errors.h"
#include "frame/handle.h"
#include "frame/module.h"
#include "frame/numpy.h"
