#pragma once

// Every Metal operation once, on small valid inputs, with the function a failure can be injected
// into and the failure texts of its kernel family.

#include <functional>
#include <string>
#include <vector>

namespace vantrel::accel::metal::testing {

struct MetalOperationCase {
  std::string name;
  std::function<void()> run;
  std::string compiled_function;  // compiled first: a compilation failure names it
  std::string loaded_function;    // where a missing function or failed pipeline is injected
  std::string compile_prefix;
  std::string load_prefix;
  std::string pipeline_prefix;
};

std::vector<MetalOperationCase> metal_operation_cases();

}  // namespace vantrel::accel::metal::testing
