// Fixture classes and functions of the _frame_testing module.
#pragma once

#include <stdexcept>
#include <vector>

#include "frame/frame.h"

namespace vantrel::py::testing {

// Stands in for a component's error class.
class FixtureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern const ClassDef& counter_class;
extern const ClassDef& frozen_class;
extern const ClassDef& bound_class;
extern const ClassDef& broken_class;
// A class built from an option table, with member and JSON getters (option_fixtures.cpp).
extern const ClassDef& settings_class;
// Jobs in worker pools and on files, array views and flags (option_fixtures.cpp).
extern const std::vector<const FunctionDef*> job_functions;
extern const std::vector<const FunctionDef*> fixture_functions;
// A second binding of a fixture function's native function (a declaration fault).
extern const FunctionDef& echo_int_again_function;

}  // namespace vantrel::py::testing
