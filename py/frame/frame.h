// Everything a binding file needs: declaring classes, functions and option tables, conversions,
// errors, NumPy arrays, option names, and running jobs in the worker pools or on files.
#pragma once

#include "frame/binding.h"
#include "frame/component_errors.h"
#include "frame/errors.h"
#include "frame/handle.h"
#include "frame/jobs.h"
#include "frame/module.h"
#include "frame/names.h"
#include "frame/numpy.h"
#include "frame/options.h"
#include "frame/rows.h"
